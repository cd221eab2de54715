"""Pages served from origins of their own, opened in headless Chromium, that listen to
`comid serve` and report what they got; used by the browser test and the browser benchmark.

Each page (frame.html?kind=sse|ws|lines&port=P&count=N&name=NAME) connects to comid serve on
127.0.0.1:P as a page of its origin would: EventSource, WebSocket or a streaming fetch of the
JSON lines. It posts /ready once connected (or once refused) and /result once it has N cards
(or was refused), with each card's UID and the time it arrived (performance.timeOrigin +
performance.now(), milliseconds since the epoch).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlencode

FRAME = """<!DOCTYPE html><meta charset="utf-8"><title>card listener</title><script>
"use strict";
const p = new URLSearchParams(location.search);
const kind = p.get("kind"), port = p.get("port"), want = Number(p.get("count")), name = p.get("name");
const got = [], times = [];
let opened = false, refused = false, readySent = false, reported = false;
const post = (path, body) => fetch(path, {method: "POST", body: JSON.stringify(body)});
const ready = () => { if (!readySent) { readySent = true; post("/ready", {name, opened}); } };
const report = () => {
  if (!reported) { reported = true; post("/result", {name, kind, opened, refused, got, times}); }
};
const refuse = () => { refused = !opened; ready(); if (!opened) report(); };
const card = (text) => {
  const now = performance.timeOrigin + performance.now();
  const e = JSON.parse(text);
  if (e.event !== "read") return;
  got.push(e.uid); times.push(now);
  if (got.length === want) report();
};
const base = "127.0.0.1:" + port;
if (kind === "sse") {
  const events = new EventSource("http://" + base + "/events");
  events.onopen = () => { opened = true; ready(); };
  events.onmessage = (m) => card(m.data);
  events.onerror = () => { if (!opened) { events.close(); refuse(); } };
} else if (kind === "ws") {
  const ws = new WebSocket("ws://" + base + "/ws");
  ws.onopen = () => { opened = true; ready(); };
  ws.onmessage = (m) => card(m.data);
  ws.onclose = () => { if (!opened) refuse(); };
} else if (kind === "lines") {
  fetch("http://" + base + "/lines", {cache: "no-store"}).then(async (response) => {
    if (!response.ok) throw new Error(String(response.status));
    opened = true; ready();
    const reader = response.body.getReader(), decoder = new TextDecoder();
    let rest = "";
    for (;;) {
      const {value, done} = await reader.read();
      if (done) break;
      rest += decoder.decode(value, {stream: true});
      let end;
      while ((end = rest.indexOf("\\n")) >= 0) { card(rest.slice(0, end)); rest = rest.slice(end + 1); }
    }
  }).catch(refuse);
}
</script>"""


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Pages:
    """Two page servers (two origins) on 127.0.0.1 and what their pages reported."""

    def __init__(self):
        self.lock = threading.Condition()
        self.ready = {}
        self.results = {}
        self.servers = [self._serve() for _ in range(2)]

    def origin(self, which):
        return "http://127.0.0.1:%d" % self.servers[which].server_address[1]

    def frame_url(self, which, **query):
        return self.origin(which) + "/frame.html?" + urlencode(query)

    def index_url(self, frames):
        """A page of the first origin holding each frame URL in an iframe."""
        with self.lock:
            self.index = "".join('<iframe src="%s"></iframe>' % url for url in frames)
        return self.origin(0) + "/index.html"

    def wait(self, table, names, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not all(name in table for name in names):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
        return True

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def _serve(self):
        pages = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/frame.html"):
                    body = FRAME
                elif self.path == "/index.html":
                    body = "<!DOCTYPE html><meta charset=utf-8>" + pages.index
                else:
                    self.send_error(404)
                    return
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                report = json.loads(self.rfile.read(length) or b"{}")
                table = {"/ready": pages.ready, "/result": pages.results}.get(self.path)
                if table is None:
                    self.send_error(404)
                    return
                with pages.lock:
                    table[report.get("name")] = report
                    pages.lock.notify_all()
                self.send_response(204)
                self.end_headers()

        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server


def find_chromium():
    """Chromium from $COMID_CHROMIUM or PATH; None when there is none."""
    named = os.environ.get("COMID_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Chromium:
    """Headless Chromium on one URL, in a profile of its own, ended with its processes."""

    def __init__(self, executable, url, log_path):
        self.profile = tempfile.mkdtemp(prefix="comid-chromium-")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium will not start as root without it
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([executable] + flags + [url], stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True)

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Serve:
    """`comid serve` on a free port, reading a UDP reader that `comid sim` sends to."""

    def __init__(self, bin_dir, work, options=()):
        self.bin = os.path.join(bin_dir, "comid")
        self.reader_port = free_port(socket.SOCK_DGRAM)
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "config", "devices"), exist_ok=True)
        with open(os.path.join(root, "config", "static.ini"), "w") as f:
            f.write("[udp]\ntype=udp\nport=127.0.0.1:%d\nparam=127.0.0.1\ntimeouts=200\n"
                    % self.reader_port)
        with open(os.path.join(root, "config", "devices", "hardware_COMID.ini"), "w") as f:
            f.write("[common]\nsection=udp\n")
        self.errors_path = os.path.join(work, "serve.err")
        self.errors = open(self.errors_path, "wb")
        self.process = subprocess.Popen(
            [self.bin, "serve", "--root", root, "--listen", "127.0.0.1:0"] + list(options),
            stdout=subprocess.DEVNULL, stderr=self.errors, stdin=subprocess.DEVNULL)
        self.port = self._wait_for_port()

    def _wait_for_port(self):
        said = "serving the card events on http://127.0.0.1:"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            text = self.stderr()
            if said in text and "hardware_COMID: section [udp]" in text:
                return int(text.split(said, 1)[1].split("/", 1)[0])
            time.sleep(0.02)
        raise RuntimeError("comid serve did not start:\n" + self.stderr())

    def stderr(self):
        with open(self.errors_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def send_cards(self, first, count, every_ms, json_out=None):
        """comid sim sends `count` numbered cards; with `json_out`, its report of each."""
        command = [self.bin, "sim", "--udp", "127.0.0.1:%d" % self.reader_port, "--format", "line",
                   "--sequence", str(first), "--count", str(count), "--every", str(every_ms)]
        if json_out is not None:
            command.append("--json")
        return subprocess.run(command, stdout=json_out or subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60, check=True)

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.errors.close()
