#!/usr/bin/env python3
"""A local stand-in for the Velmora update service, for tests and demonstrations.

    python3 service/standin.py --state-dir DIR [--host velmora.com.br]

Makes a throw-away CA (DIR/ca.pem, DIR/ca.der), starts every listener on 127.0.0.1
with ephemeral ports, writes DIR/endpoints.json, prints "ready" and serves until
SIGTERM or SIGINT. See service/README.md for the listeners and the control API.
Python 3 standard library only (plus the openssl command for the certificates).
"""

import argparse
import base64
import gzip
import json
import os
import random
import select
import signal
import socket
import socketserver
import ssl
import threading
import struct
import time
import warnings
import zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote_to_bytes, urlsplit

import certs

STALL_LIMIT = 120  # seconds a stalled answer waits for the client to give up

DEFAULT_BEHAVIOUR = {"status": 200, "body": "ok01"}


class State:
    """What the listeners record and how the service is told to answer."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = []
            self.counts = {"connections": 0, "handshakes": 0, "requests": 0, "connects": 0,
                           "silent_open": 0}
            self.behaviours = {}
            self.proxy_auth = None  # "user:password" that the proxy demands, or None
            self.mix = None  # the random mix of answers and tunnels, see Mix
            self.down = False  # the service taken down: no tunnel, no connection
            self.per_listener = {}  # requests by listener

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            if entry["listener"] != "proxy":
                self.counts["requests"] += 1
            self.per_listener[entry["listener"]] = self.per_listener.get(entry["listener"], 0) + 1

    def behaviour(self, path):
        with self.lock:
            b = self.behaviours.get(path)
        if b is None and path == "/atz.php":
            b = DEFAULT_BEHAVIOUR
        return b

    def snapshot(self):
        with self.lock:
            return list(self.requests), dict(self.counts)


class Mix:
    """A random mix of answers for /atz.php and of tunnel ends for the proxy, drawn from
    one random start value, with a tally of what each client (by User-Agent) met.

    Each draw is one exchange's fate. An answer either ends ("answered"), stalls until
    the client gives up ("stalled", with its length kept), or is reset; a tunnel to
    another listener ends when the client closes it. "at" times are time.monotonic()."""

    def __init__(self, config):
        self.random = random.Random(config.get("random_state", 0))
        self.answers = [dict(e) for e in config.get("answers") or []]
        self.tunnels = [dict(e) for e in config.get("tunnels") or []]
        self.tally = {}  # client -> {outcome name -> {"answered"|"stalled"|"reset"|... -> n}}
        self.stalls = []  # {"client", "name", "kind", "began", "lasted" (None while open)}
        self.times = {}  # client -> monotonic times of its /atz.php requests
        self.last = {}  # client -> the outcome noted last: {"name", "how", "at"}
        self.keep_records = bool(config.get("keep_records", True))
        self.fixed = None  # while set: the one answer, every tunnel to https; see "fixed"

    def _draw(self, entries):
        if not entries:
            return None
        total = sum(float(e.get("weight", 1)) for e in entries)
        x = self.random.uniform(0, total)
        for e in entries:
            x -= float(e.get("weight", 1))
            if x <= 0:
                return e
        return entries[-1]

    def answer(self, client):
        """The behaviour of the next /atz.php answer (under STATE.lock)."""
        self.times.setdefault(client, []).append(time.monotonic())
        e = self.fixed if self.fixed is not None else self._draw(self.answers)
        if e is None:
            return "default", DEFAULT_BEHAVIOUR
        b = {k: v for k, v in e.items() if k not in ("weight", "name")}
        return e.get("name", "answer"), b

    def tunnel(self):
        """The listener the next tunnel leads to, and its name (under STATE.lock)."""
        e = self._draw(self.tunnels) if self.fixed is None else None
        return (e or {}).get("listener", "https")

    def note(self, client, name, how):
        per = self.tally.setdefault(client, {}).setdefault(name, {})
        per[how] = per.get(how, 0) + 1
        self.last[client] = {"name": name, "how": how, "at": time.monotonic()}

    def summary(self):
        return {"tally": self.tally, "stalls": self.stalls, "times": self.times, "last": self.last}


def mixed(client, name, how):
    with STATE.lock:
        if STATE.mix is not None:
            STATE.mix.note(client, name, how)


class Stall:
    """Records a stall's length in the mix while a connection is held open."""

    def __init__(self, client, name, kind):
        self.record = {"client": client, "name": name, "kind": kind,
                       "began": time.monotonic(), "lasted": None}
        with STATE.lock:
            self.mix = STATE.mix
            if self.mix is not None:
                self.mix.stalls.append(self.record)

    def ended(self):
        with STATE.lock:
            self.record["lasted"] = time.monotonic() - self.record["began"]
            if self.mix is not None:
                self.mix.note(self.record["client"], self.record["name"], "stalled")


def reset_connection(sock):
    """Ends a connection with a TCP reset rather than a close."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    except OSError:
        pass


STATE = State()


def wait_for_close(sock, limit=STALL_LIMIT):
    """Holds a connection open, reading and dropping whatever arrives, until the peer
    closes it or `limit` seconds pass."""
    end = time.monotonic() + limit
    try:
        while time.monotonic() < end:
            r, _, _ = select.select([sock], [], [], 0.5)
            if r and not sock.recv(4096):
                return
    except (OSError, ValueError):
        return


class ServiceHandler(BaseHTTPRequestHandler):
    """The service's own HTTP(S) listeners."""

    protocol_version = "HTTP/1.1"
    server_version = "VelmoraStandIn/1"

    def log_message(self, fmt, *args):  # quiet: the records are the log
        pass

    def setup(self):
        STATE.count("connections")
        with STATE.lock:
            down = STATE.down
        self.down = down
        if down:  # taken down: the connection ends before a word is said
            reset_connection(self.request)
            return
        # The head and the body go out in separate writes: no Nagle delay between them.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.handshake_ok = True
        ctx = self.server.tls_context
        if ctx is not None:
            self.request.settimeout(30)
            try:
                tls = ctx.wrap_socket(self.request, server_side=True,
                                      do_handshake_on_connect=False)
                tls.do_handshake()
                STATE.count("handshakes")
                self.request = tls
            except (ssl.SSLError, OSError):
                self.handshake_ok = False
        self.request.settimeout(60)
        super().setup()

    def finish(self):
        if not self.down:
            super().finish()

    def handle(self):
        if not self.down and self.handshake_ok:
            try:
                super().handle()
            except (ssl.SSLError, OSError, ValueError):
                pass

    def do_GET(self):
        target = self.path
        parts = urlsplit(target)
        # Inside a proxy tunnel some clients send the absolute form (GET https://h/p).
        path = parts.path or "/"
        query = parts.query if "?" in target else None
        entry = {
            "listener": self.server.name,
            "method": self.command,
            "target": target,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "version": self.request_version,
            "at": time.time(),
        }
        STATE.record(entry)
        if self.server.name == "http":
            self.answer(DEFAULT_BEHAVIOUR, entry)
            return
        self.client = self.headers.get("User-Agent") or ""
        self.drawn = None
        with STATE.lock:
            if STATE.mix is not None and path == "/atz.php":
                self.drawn, b = STATE.mix.answer(self.client)
            else:
                b = None
        if b is None:
            b = STATE.behaviour(path)
        if b is None and path.startswith("/hop/") and path[5:].isdigit():
            b = hop(int(path[5:]))
        if b is None:
            b = {"status": 404, "body": "not found"}
        self.answer(b, entry)
        if self.drawn is not None and b.get("stall") is None and not b.get("reset"):
            mixed(self.client, self.drawn, "answered")

    do_HEAD = do_GET

    def stall(self, kind):
        record = Stall(self.client, self.drawn, kind) if self.drawn is not None else None
        wait_for_close(self.connection)
        if record:
            record.ended()

    def answer(self, b, entry):
        if b.get("hops"):
            b = dict(b, **hop(int(b["hops"])))
        if b.get("reset"):
            self.close_connection = True
            if self.drawn is not None:
                mixed(self.client, self.drawn, "reset")
            reset_connection(self.connection)
            return
        if b.get("stall") == "before-head":
            self.close_connection = True
            self.stall("before-head")
            return
        echo = b.get("echo")
        if echo == "query":
            body = (entry["query"] or "").encode("latin-1", "replace")
        elif echo == "decoded-query":
            # Each key with its value decoded to raw bytes, in hex: "I=6162&V=..".
            pairs = [p.split("=", 1) + [""] for p in (entry["query"] or "").split("&") if p]
            body = "&".join(unquote_to_bytes(k).decode("latin-1") + "=" +
                            unquote_to_bytes(v).hex().upper() for k, v, *_ in pairs).encode()
        elif echo == "cookie":
            body = (self.headers.get("Cookie") or "").encode()
        elif echo == "headers":
            body = json.dumps(entry["headers"]).encode()
        else:
            body = b.get("body", "").encode("utf-8")
        # A plain body repeated is sent piece by piece, never held whole: hundreds of
        # megabytes cost the stand-in one piece.
        parts = Parts(body, int(b.get("repeat", 1)))
        encoding = b.get("gzip")
        if b.get("zeros"):
            encoding = "sound"
            parts = Parts(zeros_bomb(int(b["zeros"])), 1)
        elif encoding:
            body = parts.whole()
            if encoding == "damaged":
                # The body, flushed to a byte boundary, then a block of the reserved
                # type: a decoder yields the body and then reports the damage.
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                packed = z.compress(body) + z.flush(zlib.Z_FULL_FLUSH) + b"\x07" + b"\0" * 8
            else:
                packed = gzip.compress(body)
            parts = Parts(packed, 1)
        self.send_response(int(b.get("status", 200)))
        headers = b.get("headers", [])
        if isinstance(headers, dict):
            headers = list(headers.items())
        for name, value in headers:
            self.send_header(name, value)
        if encoding:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Type", b.get("type", "text/plain"))
        if b.get("stall") == "mid-body":
            # Promise more than is sent, send a part, and never finish.
            self.send_header("Content-Length", str(parts.size + 1000))
            self.end_headers()
            parts.write(self.wfile)
            self.wfile.flush()
            self.close_connection = True
            self.stall("mid-body")
            return
        self.send_header("Content-Length", str(parts.size))
        if b.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            parts.write(self.wfile)


class Parts:
    """A body that is `unit` `count` times over, written a piece of about a megabyte at a
    time."""

    def __init__(self, unit, count):
        self.unit, self.count = unit, max(count, 0)
        self.size = len(unit) * self.count

    def whole(self):
        return self.unit * self.count

    def write(self, out):
        per = max(1, (1 << 20) // max(len(self.unit), 1))
        piece = self.unit * min(per, self.count)
        left = self.count
        while left > 0 and self.unit:
            n = min(per, left)
            out.write(piece if n == per else self.unit * n)
            left -= n


_BOMBS = {}
_BOMBS_LOCK = threading.Lock()


def zeros_bomb(mebibytes):
    """`mebibytes` MiB of zeros, gzip-encoded: a size bomb of about 1 KiB per MiB, made
    by streaming zeros through zlib (each MiB with a full flush, so that its compressed
    form is the same every time and is made once), kept for later requests."""
    with _BOMBS_LOCK:
        if mebibytes not in _BOMBS:
            mib = bytes(1 << 20)
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            block = z.compress(mib) + z.flush(zlib.Z_FULL_FLUSH)
            crc = 0
            for _ in range(mebibytes):
                crc = zlib.crc32(mib, crc)
            header = b"\x1f\x8b\x08\0\0\0\0\0\x02\xff"
            end = b"\x03\0"  # an empty final fixed-Huffman block
            trailer = struct.pack("<II", crc, (mebibytes << 20) & 0xFFFFFFFF)
            _BOMBS[mebibytes] = header + block * mebibytes + end + trailer
        return _BOMBS[mebibytes]


def hop(n):
    """A redirect chain's link: /hop/N sends on to /hop/N-1, /hop/0 answers ok01."""
    if n <= 0:
        return dict(DEFAULT_BEHAVIOUR)
    return {"status": 302, "headers": [["Location", f"/hop/{n - 1}"]], "body": ""}


class ControlHandler(BaseHTTPRequestHandler):
    """Plain-HTTP control API on 127.0.0.1 for the tests."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, obj, status=200):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = urlsplit(self.path)
        requests, counts = STATE.snapshot()
        if parts.path == "/requests":
            want = dict(p.split("=", 1) for p in parts.query.split("&") if "=" in p)
            if "path" in want:
                requests = [r for r in requests if r["path"] == want["path"]]
            if "listener" in want:
                requests = [r for r in requests if r["listener"] == want["listener"]]
            self.reply(requests)
        elif parts.path == "/stats":
            self.reply(counts)
        elif parts.path == "/endpoints":
            self.reply(self.server.endpoints)
        elif parts.path == "/mix":
            with STATE.lock:
                out = {"per_listener": dict(STATE.per_listener), "down": STATE.down,
                       "mix": None if STATE.mix is None else json.loads(json.dumps(STATE.mix.summary()))}
            self.reply(out)
        else:
            self.reply({"error": "unknown"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            data = json.loads(raw or b"{}")
        except ValueError:
            self.reply({"error": "bad json"}, 400)
            return
        if self.path == "/behaviour":
            items = data if isinstance(data, list) else [data]
            with STATE.lock:
                for item in items:
                    item = dict(item)
                    STATE.behaviours[item.pop("path", "/atz.php")] = item
            self.reply({"ok": True})
        elif self.path == "/proxy":
            with STATE.lock:
                STATE.proxy_auth = data.get("auth")
            self.reply({"ok": True})
        elif self.path == "/reset":
            STATE.reset()
            self.reply({"ok": True})
        elif self.path == "/mix":
            with STATE.lock:
                if "fixed" in data and STATE.mix is not None:
                    STATE.mix.fixed = data["fixed"]  # the mix and its tally go on
                else:
                    STATE.mix = Mix(data) if data.get("answers") or data.get("tunnels") else None
            self.reply({"ok": True})
        elif self.path == "/service":
            with STATE.lock:
                STATE.down = bool(data.get("down"))
            self.reply({"ok": True})
        else:
            self.reply({"error": "unknown"}, 404)


class ProxyHandler(socketserver.BaseRequestHandler):
    """A small HTTP CONNECT proxy: every tunnel, whatever host it names, leads to the
    main HTTPS listener."""

    def handle(self):
        sock = self.request
        sock.settimeout(30)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                head += chunk
        except OSError:
            return
        text = head.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = text.split("\r\n")
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        headers = [line.split(":", 1) for line in lines[1:] if ":" in line]
        headers = [[k.strip(), v.strip()] for k, v in headers]
        entry = {"listener": "proxy", "method": method, "target": target, "path": "",
                 "query": None, "headers": headers, "at": time.time()}
        STATE.record(entry)
        if method != "CONNECT":
            sock.sendall(b"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n")
            return
        client = next((v for k, v in headers if k.lower() == "user-agent"), "")
        with STATE.lock:
            STATE.counts["connects"] += 1
            need = STATE.proxy_auth
            down = STATE.down
            mix = STATE.mix
            listener = mix.tunnel() if mix is not None else "https"
            if mix is not None:
                mix.times.setdefault(client, []).append(time.monotonic())
        if down:
            mixed(client, "down", "refused")
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        if need is not None:
            expect = "Basic " + base64.b64encode(need.encode()).decode()
            given = [v for k, v in headers if k.lower() == "proxy-authorization"]
            if expect not in given:
                sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"stand-in\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
                return
        port = self.server.tunnel_ports.get(listener, self.server.tunnel_port)
        try:
            upstream = socket.create_connection(("127.0.0.1", port))
        except OSError:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if listener == "https":
            pump(sock, upstream)
            return
        # A tunnel to a refusing listener is one exchange's fate: its end is tallied,
        # and the length of a silent one is kept as a stall.
        record = Stall(client, "tunnel-" + listener, "handshake") if listener == "nohandshake" else None
        pump(sock, upstream)
        if record:
            record.ended()
        else:
            mixed(client, "tunnel-" + listener, "refused")


def pump(a, b):
    socks = [a, b]
    idle = time.monotonic()
    try:
        while True:
            r, _, _ = select.select(socks, [], [], 0.5)
            with STATE.lock:
                down = STATE.down
            if down:  # taken down: open tunnels end too
                return
            if not r:
                if time.monotonic() - idle > STALL_LIMIT:
                    return
                continue
            idle = time.monotonic()
            for s in r:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        for s in socks:
            try:
                s.close()
            except OSError:
                pass


class SilentHandler(socketserver.BaseRequestHandler):
    """Accepts the connection and never says a word: a handshake that never ends."""

    def handle(self):
        STATE.count("connections")
        STATE.count("silent_open")
        try:
            wait_for_close(self.request)
        finally:
            with STATE.lock:
                STATE.counts["silent_open"] -= 1


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The kernel's queue of connections not yet accepted. socketserver's 5 overflows when
    # a dozen clients connect at once on a busy machine: the kernel then drops their
    # opening packets, and the clients send them again after 1, 2, 4 and 8 s, which
    # outlasts an exchange's 15 s limit.
    request_queue_size = 128

    def __init__(self, name, handler, tls_context=None):
        self.name = name
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), handler)

    @property
    def port(self):
        return self.server_address[1]


def tls_context(cert, key, tls11_only=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if tls11_only:
        warnings.simplefilter("ignore", DeprecationWarning)
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def closed_port():
    """A port on which nothing listens (for refused connections)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--host", default="velmora.com.br")
    args = parser.parse_args()
    os.makedirs(args.state_dir, exist_ok=True)

    made = certs.make_all(args.state_dir, args.host)
    servers = {
        "https": Server("https", ServiceHandler, tls_context(*made["https"])),
        "expired": Server("expired", ServiceHandler, tls_context(*made["expired"])),
        "selfsigned": Server("selfsigned", ServiceHandler, tls_context(*made["selfsigned"])),
        "wrongname": Server("wrongname", ServiceHandler, tls_context(*made["wrongname"])),
        "tls11": Server("tls11", ServiceHandler, tls_context(*made["https"], tls11_only=True)),
        "http": Server("http", ServiceHandler),
        "nohandshake": Server("nohandshake", SilentHandler),
        "proxy": Server("proxy", ProxyHandler),
        "control": Server("control", ControlHandler),
    }
    servers["proxy"].tunnel_port = servers["https"].port
    servers["proxy"].tunnel_ports = {name: servers[name].port for name in
                                     ("https", "expired", "selfsigned", "wrongname", "tls11",
                                      "nohandshake")}
    endpoints = {name: s.port for name, s in servers.items()}
    endpoints["refused"] = closed_port()
    endpoints["host"] = args.host
    servers["control"].endpoints = endpoints

    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()

    tmp = os.path.join(args.state_dir, "endpoints.json.tmp")
    with open(tmp, "w") as f:
        json.dump(endpoints, f, indent=1)
    os.replace(tmp, os.path.join(args.state_dir, "endpoints.json"))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("ready", flush=True)
    while not stop.wait(1):
        pass
    for s in servers.values():
        s.shutdown()
        s.server_close()


if __name__ == "__main__":
    main()
