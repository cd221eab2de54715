#!/usr/bin/env python3
"""Pages in headless Chromium as a kiosk's pages meet `comid serve`: a page of an allowed
origin gets every card that `comid sim` sends, in order, by Server-Sent Events, WebSocket and
JSON lines alike; a page of another origin gets nothing and is refused in the log.

  cards_test.py BIN_DIR      (exit 77, a skip, where no Chromium is installed)
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CARDS = 20
FIRST = 5000
KINDS = ("sse", "ws", "lines")
SKIP = 77


def main():
    chromium = harness.find_chromium()
    if chromium is None:
        print("skipped: no Chromium (Debian's package chromium; or set COMID_CHROMIUM)")
        return SKIP
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="comid-browser-")
    pages = harness.Pages()
    serve = harness.Serve(sys.argv[1], work, ["--allow-origin", pages.origin(0)])
    browser = None
    try:
        frames, allowed, foreign = [], [], []
        for which, names in ((0, allowed), (1, foreign)):
            for kind in KINDS:
                name = "%s-%s" % ("allowed" if which == 0 else "foreign", kind)
                names.append(name)
                frames.append(pages.frame_url(which, kind=kind, port=serve.port, count=CARDS,
                                              name=name))
        browser = harness.Chromium(chromium, pages.index_url(frames),
                                   os.path.join(work, "chromium.log"))
        if not pages.wait(pages.ready, allowed + foreign, 60):
            return fail("not every page connected (or was refused): %s" % sorted(pages.ready),
                        serve, work)
        serve.send_cards(FIRST, CARDS, 20)
        if not pages.wait(pages.results, allowed + foreign, 30):
            return fail("not every page reported: %s" % sorted(pages.results), serve, work)
        expected = ["%010d" % (FIRST + n) for n in range(CARDS)]
        failed = False
        for name in allowed:
            result = pages.results[name]
            if result["got"] != expected:
                print("FAILED: %s got %s, not %s" % (name, result["got"], expected))
                failed = True
        for name in foreign:
            result = pages.results[name]
            if result["opened"] or result["got"]:
                print("FAILED: %s of another origin got through: %s" % (name, result))
                failed = True
        refusals = serve.stderr().count('the origin "%s" is not allowed' % pages.origin(1))
        if refusals < len(KINDS):
            print("FAILED: %d refusals of the other origin logged, not %d" % (refusals, len(KINDS)))
            failed = True
        if failed:
            return fail("", serve, work)
        print("%d cards to %d pages of the allowed origin, in order; %d pages of another origin "
              "refused (%.1f s)" % (CARDS, len(allowed), len(foreign), time.monotonic() - started))
        return 0
    finally:
        if browser is not None:
            browser.close()
        serve.close()
        pages.close()
        shutil.rmtree(work, ignore_errors=True)


def fail(why, serve, work):
    if why:
        print("FAILED: " + why)
    print("comid serve said:\n" + serve.stderr())
    log = os.path.join(work, "chromium.log")
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            print("chromium said:\n" + f.read()[-4000:])
    return 1


if __name__ == "__main__":
    sys.exit(main())
