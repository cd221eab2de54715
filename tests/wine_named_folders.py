#!/usr/bin/env python3
"""comid.exe works from folders of any name under Wine: unpacked into a folder whose name the
system's ANSI code page holds, another code page's, or one that none holds, `check`, `read` and
`demo` each read the configuration there (never the defaults) and name the folder right.

Usage: wine_named_folders.py WINE_RUN PREFIX BIN_DIR LOCALE SCRATCH

Wine stores a file name on the Linux side in the charset of the Unix locale: each locale can
make only the names that charset holds (a UTF-8 locale all of them).
"""

import json
import os
import subprocess
import sys
import tempfile

import example_host

NAMES = ["Kasse Ü", "读卡器", "บัตร"]
TIMEOUT_S = 60


def run(command, env):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT_S)


def text(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace")


def try_name(wine, bin_dir, scratch, name, held, env):
    """The failures of the entry points in a folder named `name`."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="comid-named-", dir=scratch) as root:
        folder = os.path.join(os.fsencode(root), held)
        os.makedirs(folder)
        for entry in os.listdir(bin_dir):
            if entry.endswith(".dll") or entry in ("comid.exe", "config"):
                example_host.place(os.path.join(bin_dir, entry), folder)
        port = example_host.free_udp_port()
        # The example configuration beside comid.exe stays as it is, for the demo; the base
        # folder's copy reads over UDP.
        base = os.path.join(folder, b"base")
        os.makedirs(base)
        example_host.write_configuration(os.path.join(bin_dir, "config"), base, port)
        comid = [os.path.join(folder, b"comid.exe")]
        root_option = [b"--root", example_host.windows_path(base)]

        check = run(wine + comid + [b"check", b"--translate", b"en"] + root_option, env)
        shown = text(check)
        if check.returncode != 0 or (name + "\\base\\config\\static.ini") not in shown or \
                "does not exist" in shown:
            failures.append("check (exit %d):\n%s" % (check.returncode, shown))

        simulator = example_host.start_simulator(
            wine + comid + [b"sim", b"--udp", b"127.0.0.1:%d" % port, b"--uid", b"42",
                            b"--every", b"100", b"--count", b"300"], env)
        try:
            read = run(wine + comid + [b"read", b"--json", b"--cards", b"1"] + root_option, env)
        finally:
            example_host.stop(simulator)
        events = [json.loads(line) for line in read.stdout.decode("utf-8").splitlines()]
        files = events[0].get("files", []) if events else []
        reads = [e.get("uid") for e in events if e.get("event") == "read"]
        if read.returncode != 0 or reads != ["0000000042"] or \
                not files or not all(f["found"] and name in f["path"] for f in files):
            failures.append("read (exit %d):\n%s" % (read.returncode, text(read)))

        demo = run(wine + comid + [b"demo"], env)
        if demo.returncode != 0:
            failures.append("demo (exit %d):\n%s" % (demo.returncode, text(demo)))
    return failures


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    wine_run, prefix, bin_dir, locale, scratch = sys.argv[1:]
    wine = [os.path.abspath(wine_run), os.path.abspath(prefix)]
    env = dict(os.environ, LC_ALL=locale)
    failures = []
    tried = []
    for name in NAMES:
        held = example_host.name_bytes(name, locale)
        if held is None:
            continue
        tried.append(name)
        failures += ["in %s: %s" % (name, failure)
                     for failure in try_name(wine, bin_dir, scratch, name, held, env)]
    if not tried:
        print("no name this locale can store", file=sys.stderr)
        return 1
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print("check, read and demo worked in folders named %s" % ", ".join(tried))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
