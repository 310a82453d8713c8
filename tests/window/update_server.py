#!/usr/bin/env python3
"""A local update feed for the updater's tests: serves the files of ROOT on
127.0.0.1 over HTTPS (or plain HTTP without a certificate). Paths under
/stall/ answer their headers and then never send the body; paths under
/slow/ send the file at 2 bytes a second; paths under /hold/ send half of
the file and the rest once a file named "release" appears in ROOT;
/redirect/HOST/FILE answers a redirect to https://HOST:PORT/FILE on this
server's port. Each request's path is added to ROOT/requests.log.

Usage: update_server.py ROOT PORT_FILE [CERT KEY]
The chosen port is written to PORT_FILE once the server listens.
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/redirect/"):
            host, name = self.path[len("/redirect/"):].split("/", 1)
            self.send_response(302)
            self.send_header("Location", f"https://{host}:{self.server.server_address[1]}/{name}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/stall/"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.flush()
            time.sleep(120)
            return
        slow = self.path.startswith("/slow/")
        hold = self.path.startswith("/hold/")
        path = os.path.join(ROOT, os.path.basename(self.path.split("?")[0]))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if hold:
            half = len(data) // 2
            self.wfile.write(data[:half])
            self.wfile.flush()
            release = os.path.join(ROOT, "release")
            for _ in range(1200):
                if os.path.exists(release):
                    break
                time.sleep(0.05)
            self.wfile.write(data[half:])
            return
        if not slow:
            self.wfile.write(data)
            return
        try:
            for i in range(0, len(data), 2):
                self.wfile.write(data[i:i + 2])
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass  # the client gave up


ROOT = sys.argv[1]
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = sys.argv[2] + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, sys.argv[2])
server.serve_forever()
