#!/usr/bin/env python3
"""A stand-in for the remote configuration service, for the tests only.

Listens on 127.0.0.1 only. Prints one JSON line with its pid and ports:
  https        answers every request with STATE/response.json
               ({"status": N, "body": "text"}, "send_length": false to leave
               out Content-Length, "delay": seconds before answering,
               "drip": seconds between the octets of the body, or of the
               whole answer with "drip_headers": true) and appends the
               request to STATE/requests.jsonl
  silent_tcp   accepts connections and never says anything
  silent_https completes the TLS handshake, reads the request, never answers
  https_expired the same service as https, with an expired certificate
  proxy        an HTTP proxy that tunnels CONNECT requests and appends each
               request line to STATE/proxy.log
  tls10        the service speaking TLS 1.0 only (what an old server offers)
  proxy_auth   an HTTP proxy that answers every request with 407, asking for
               Basic credentials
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
import warnings

# TLS 1.0 is deprecated in Python too; the old server is on purpose.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--expired-cert", required=True)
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
            time.sleep(response.get("delay", 0))
            data = response["body"].encode("utf-8")
            drip = response.get("drip", 0)
            if drip and response.get("drip_headers", False):
                head = ("HTTP/1.1 %d OK\r\nContent-Type: application/json\r\n"
                        "Content-Length: %d\r\n\r\n" % (response["status"], len(data)))
                self.close_connection = True
                for octet in head.encode("ascii") + data:
                    self.wfile.write(bytes([octet]))
                    time.sleep(drip)
                return
            self.send_response(response["status"])
            self.send_header("Content-Type", "application/json")
            if response.get("send_length", True):
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if drip:
                for octet in data:
                    self.wfile.write(bytes([octet]))
                    time.sleep(drip)
            else:
                self.wfile.write(data)

        do_GET = do_POST

        def log_message(self, *a):
            pass

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that hangs up early (an answer it refused)

    def serve_with(context):
        server = Server(("127.0.0.1", 0), Handler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server.server_address[1]

    expired_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    expired_ctx.load_cert_chain(args.expired_cert, args.key)

    held = []

    # TLS 1.0 and nothing else; OpenSSL 3 allows it only at security level 0.
    tls10_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls10_ctx.load_cert_chain(args.cert, args.key)
    tls10_ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    tls10_ctx.minimum_version = ssl.TLSVersion.TLSv1
    tls10_ctx.maximum_version = ssl.TLSVersion.TLSv1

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

    def pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def request_head(conn):
        """A proxy request's line and headers; None when the client left first."""
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return None
            head += data
        return head

    def proxy(listener):
        def serve(conn):
            try:
                head = request_head(conn)
                if head is None:
                    return
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                with lock:
                    with open(os.path.join(args.state, "proxy.log"), "a") as f:
                        f.write(line + "\n")
                method, target, _ = line.split(" ", 2)
                if method != "CONNECT":
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
                    return
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)))
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
                pipe(conn, upstream)
            except (OSError, ValueError):
                pass
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    def proxy_auth(listener):
        def serve(conn):
            try:
                if request_head(conn) is None:
                    return
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"office\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
                # Keeps the connection open, as proxies do, for the credentials.
                held.append(conn)
            except OSError:
                pass
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    ports = {"pid": os.getpid(), "https": serve_with(ctx),
             "https_expired": serve_with(expired_ctx), "tls10": serve_with(tls10_ctx)}
    for name, fn in (("silent_tcp", silent_tcp), ("silent_https", silent_https),
                     ("proxy", proxy), ("proxy_auth", proxy_auth)):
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
