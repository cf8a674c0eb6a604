#!/usr/bin/env python3
"""A small HTTPS server for the update tests.

Serves the files of --root, and answers a few special paths that misbehave
on purpose:

  /slow/<ms>/<path>       waits, then answers <path>
  /trickle/<ms>/<path>    answers <path> in 1 KiB pieces, <ms> apart
  /cut/<path>             announces the whole of <path>, sends half, closes
  /status/<code>/<text>   answers <code> with <text> as the body
  /redirect/<n>/<path>    <n> redirects to itself, then answers <path>
  /to-http/<path>         redirects to the same server over plain http
  /zeros/<bytes>          that many zero bytes, no length announced
  /silent                 never answers

A served file <path> with a file <path>.cut beside it is cut in the middle
like /cut/<path>; with <path>.slow beside it, it trickles like /trickle/50/.

Every request's path is appended to --log as one line. The port it listens
on (127.0.0.1, chosen by the system) is written to --port-file once it
accepts connections.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that hang up or refuse the certificate are part of the tests.
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        # The handshake runs here, on the request's own thread, so a client
        # that never speaks holds up nobody else.
        self.request.settimeout(30)
        self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def record(self):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(self.path + "\n")

    def file_bytes(self, rel):
        rel = urllib.parse.unquote(rel).lstrip("/")
        path = os.path.normpath(os.path.join(self.server.root, rel))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def send_body(self, body, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        return body

    def do_GET(self):
        self.record()
        parts = self.path.split("/", 3)
        kind = parts[1] if len(parts) > 1 else ""
        try:
            if kind == "silent":
                time.sleep(120)
                return
            if kind == "slow":
                time.sleep(int(parts[2]) / 1000.0)
                return self.serve(parts[3] if len(parts) > 3 else "")
            if kind == "trickle":
                data = self.file_bytes(parts[3])
                if data is None:
                    return self.status(404, b"Not Found")
                self.send_body(b"", len(data))
                for i in range(0, len(data), 1024):
                    self.wfile.write(data[i:i + 1024])
                    self.wfile.flush()
                    time.sleep(int(parts[2]) / 1000.0)
                return
            if kind == "cut":
                data = self.file_bytes(self.path[len("/cut/"):])
                if data is None:
                    return self.status(404, b"Not Found")
                self.send_body(b"", len(data))
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if kind == "status":
                return self.status(int(parts[2]), (parts[3] if len(parts) > 3 else "").encode())
            if kind == "redirect":
                n = int(parts[2])
                rest = parts[3] if len(parts) > 3 else ""
                target = "/redirect/%d/%s" % (n - 1, rest) if n > 0 else "/" + rest
                return self.redirect("https://127.0.0.1:%d%s" % (self.server.port, target))
            if kind == "to-http":
                return self.redirect("http://127.0.0.1:%d/%s" % (self.server.port, self.path[len("/to-http/"):]))
            if kind == "zeros":
                total = int(parts[2])
                self.send_body(b"")
                chunk = b"\0" * 65536
                while total > 0:
                    n = min(total, len(chunk))
                    self.wfile.write(chunk[:n])
                    total -= n
                return
            return self.serve(self.path)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return

    def serve(self, rel):
        data = self.file_bytes(rel)
        if data is None:
            return self.status(404, b"Not Found")
        self.send_body(b"", len(data))
        if self.file_bytes(rel + ".slow") is not None:
            # Marked slow: 1 KiB every 50 ms.
            for i in range(0, len(data), 1024):
                self.wfile.write(data[i:i + 1024])
                self.wfile.flush()
                time.sleep(0.05)
            return
        if self.file_bytes(rel + ".cut") is not None:
            # Marked to be cut: half of it, then the connection goes.
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            return
        self.wfile.write(data)

    def status(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    a = ap.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(a.root)
    server.log_path = a.log
    server.log_lock = threading.Lock()
    server.port = server.server_address[1]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.port))
    os.rename(tmp, a.port_file)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
