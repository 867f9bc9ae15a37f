#!/usr/bin/env python3
"""A stand-in for the remote configuration service, for the tests only.

Listens on 127.0.0.1 only. Prints one JSON line with its pid and ports:
  https        answers every request with STATE/response.json
               ({"status": N, "body": "text"}) and appends the request to
               STATE/requests.jsonl
  silent_tcp   accepts connections and never says anything
  silent_https completes the TLS handshake, reads the request, never answers
Ends when its parent process is gone, so a crashed test leaves nothing behind.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--state", required=True)
    args = ap.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            entry = {"method": "POST", "path": self.path,
                     "headers": {k.lower(): v for k, v in self.headers.items()},
                     "body": body}
            with lock:
                with open(os.path.join(args.state, "requests.jsonl"), "a") as f:
                    f.write(json.dumps(entry) + "\n")
                try:
                    with open(os.path.join(args.state, "response.json")) as f:
                        response = json.load(f)
                except OSError:
                    response = {"status": 500, "body": "no response set"}
            data = response["body"].encode("utf-8")
            self.send_response(response["status"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    held = []

    def silent_tcp(listener):
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    def silent_https(listener):
        def serve(conn):
            try:
                tls = ctx.wrap_socket(conn, server_side=True)
                held.append(tls)
                tls.recv(65536)
            except (OSError, ssl.SSLError):
                pass
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    ports = {"pid": os.getpid(), "https": server.server_address[1]}
    for name, fn in (("silent_tcp", silent_tcp), ("silent_https", silent_https)):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        ports[name] = s.getsockname()[1]
        threading.Thread(target=fn, args=(s,), daemon=True).start()

    print(json.dumps(ports), flush=True)
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    sys.exit(0)


if __name__ == "__main__":
    main()
