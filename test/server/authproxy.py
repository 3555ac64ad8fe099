#!/usr/bin/env python3
"""A small HTTP proxy in front of the loopback test server that asks for proxy
authentication: a request without the right "Proxy-Authorization: Basic ..." gets 407 with
"Proxy-Authenticate: Basic"; an accepted one is passed on to the test server and its answer
passed back. It forwards only to 127.0.0.1 on the port given with --target-port (absolute-form
http requests; no CONNECT), one request per connection.

It prints one line
    PORT <port> TOKEN <control token>
once it listens on 127.0.0.1 and ends at the end of its stdin (or on SIGTERM). The accepted
login comes in the environment variable TWC_AUTHPROXY_LOGIN ("user:password"), off the
command line; with --no-login it asks for none and passes every request on (still naming the
login a request brought).

Control (origin-form requests to the proxy itself, with the token in X-Control-Token):
  GET    /control/log   {"events": [{"method", "url", "user" (the login it was sent, null
                         without one), "accepted": bool, "status": the answer's status}]}
  DELETE /control/log   empties the log
"""

import argparse
import base64
import hmac
import json
import os
import secrets
import signal
import socket
import socketserver
import sys
import threading
import urllib.parse

LOGIN_ENV = "TWC_AUTHPROXY_LOGIN"
TOKEN_HEADER = "x-control-token"
MAX_HEAD = 64 * 1024
MAX_BODY = 64 * 1024 * 1024
REALM = "twc-authproxy"


class ProxyState:
    def __init__(self, user, password, target_port, token):
        self.user = user
        self.password = password
        self.target_port = target_port
        self.token = token
        self.lock = threading.Lock()
        self.events = []

    def record(self, event):
        with self.lock:
            self.events.append(event)

    def snapshot(self):
        with self.lock:
            return list(self.events)

    def clear(self):
        with self.lock:
            self.events = []

    def check_login(self, header):
        """(user name or None, accepted) for a Proxy-Authorization value."""
        if self.user is None:
            return self._user_named(header), True
        if not header:
            return None, False
        scheme, _, value = header.partition(" ")
        if scheme.lower() != "basic":
            return None, False
        try:
            decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return None, False
        user, sep, password = decoded.partition(":")
        if not sep:
            return user, False
        accepted = hmac.compare_digest(user.encode("utf-8"), self.user.encode("utf-8")) and \
            hmac.compare_digest(password.encode("utf-8"), self.password.encode("utf-8"))
        return user, accepted


    @staticmethod
    def _user_named(header):
        scheme, _, value = (header or "").partition(" ")
        try:
            decoded = base64.b64decode(value.strip(), validate=True).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return None
        return decoded.partition(":")[0] if scheme.lower() == "basic" else None


class BadRequest(Exception):
    pass


def read_head(stream):
    """The request line and the headers (a list of (name, value)), or None at end of input."""
    line = stream.readline(MAX_HEAD)
    if not line:
        return None
    request_line = line.decode("latin-1").rstrip("\r\n")
    headers = []
    total = len(line)
    while True:
        line = stream.readline(MAX_HEAD)
        total += len(line)
        if not line or total > MAX_HEAD:
            raise BadRequest("incomplete or oversized head")
        text = line.decode("latin-1").rstrip("\r\n")
        if not text:
            break
        name, sep, value = text.partition(":")
        if not sep:
            raise BadRequest("malformed header")
        headers.append((name.strip(), value.strip()))
    return request_line, headers


def header_of(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def simple_answer(status, reason, extra=(), body=b""):
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    lines += ["%s: %s" % h for h in extra]
    lines += ["Content-Length: %d" % len(body), "Connection: close", "", ""]
    return "\r\n".join(lines).encode("latin-1") + body


# Hop-by-hop headers and the proxy's own login never reach the server.
DROPPED = {"proxy-authorization", "proxy-connection", "connection", "keep-alive", "te",
           "trailer", "upgrade", "transfer-encoding"}


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        state = self.server.state
        try:
            head = read_head(self.rfile)
        except BadRequest:
            self.wfile.write(simple_answer(400, "Bad Request"))
            return
        if head is None:
            return
        request_line, headers = head
        parts = request_line.split(" ")
        if len(parts) != 3:
            self.wfile.write(simple_answer(400, "Bad Request"))
            return
        method, target, _version = parts
        if header_of(headers, "transfer-encoding"):
            self.wfile.write(simple_answer(411, "Length Required"))
            return
        try:
            length = int(header_of(headers, "content-length") or "0")
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.wfile.write(simple_answer(400, "Bad Request"))
            return
        body = self.rfile.read(length) if length else b""

        if target.startswith("/"):
            self.control(state, method, target, headers)
            return
        url = urllib.parse.urlsplit(target)
        if method == "CONNECT" or url.scheme != "http" or url.hostname not in ("127.0.0.1", "localhost") \
                or url.port != state.target_port:
            state.record({"method": method, "url": target, "user": None, "accepted": False,
                          "status": 403})
            self.wfile.write(simple_answer(403, "Forbidden"))
            return
        user, accepted = state.check_login(header_of(headers, "proxy-authorization"))
        if not accepted:
            state.record({"method": method, "url": target, "user": user, "accepted": False,
                          "status": 407})
            self.wfile.write(simple_answer(
                407, "Proxy Authentication Required",
                [("Proxy-Authenticate", 'Basic realm="%s"' % REALM)]))
            return
        self.forward(state, method, url, headers, body,
                     lambda status: state.record({"method": method, "url": target, "user": user,
                                                  "accepted": True, "status": status}))

    def forward(self, state, method, url, headers, body, record):
        """Sends the request to the server and relays its whole answer. The answer's status
        (502 when the server could not be reached) is recorded before the client gets any of
        it: a client may be done with the answer before the server closes the connection."""
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        out = ["%s %s HTTP/1.1" % (method, path)]
        out += ["%s: %s" % (n, v) for n, v in headers if n.lower() not in DROPPED and
                n.lower() != "content-length"]
        out += ["Content-Length: %d" % len(body), "Connection: close", "", ""]
        try:
            upstream = socket.create_connection(("127.0.0.1", state.target_port), timeout=30)
        except OSError:
            record(502)
            self.wfile.write(simple_answer(502, "Bad Gateway"))
            return
        status = 0
        with upstream:
            upstream.sendall("\r\n".join(out).encode("latin-1") + body)
            first = True
            while True:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                if first:
                    first = False
                    try:
                        status = int(chunk.split(b" ", 2)[1])
                    except (IndexError, ValueError):
                        status = 0
                    record(status)
                self.wfile.write(chunk)
        if first:
            record(status)

    def control(self, state, method, target, headers):
        token = header_of(headers, TOKEN_HEADER) or ""
        if not hmac.compare_digest(token.encode("utf-8"), state.token.encode("utf-8")):
            self.wfile.write(simple_answer(403, "Forbidden"))
            return
        if target == "/control/log" and method == "GET":
            body = json.dumps({"events": state.snapshot()}).encode("utf-8")
            self.wfile.write(simple_answer(200, "OK", [("Content-Type", "application/json")], body))
        elif target == "/control/log" and method == "DELETE":
            state.clear()
            self.wfile.write(simple_answer(204, "No Content"))
        else:
            self.wfile.write(simple_answer(404, "Not Found"))


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-request is no fault of the proxy.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--target-port", type=int, required=True,
                   help="the test server's port on 127.0.0.1")
    p.add_argument("--ignore-stdin", action="store_true",
                   help="do not end at the end of stdin (for manual runs in the background)")
    p.add_argument("--no-login", action="store_true",
                   help="ask for no login: pass every request on")
    args = p.parse_args(argv)
    user, sep, password = os.environ.get(LOGIN_ENV, "").partition(":")
    if args.no_login:
        user, password = None, None
    elif not user or not sep:
        sys.stderr.write("authproxy: %s must hold user:password\n" % LOGIN_ENV)
        return 2
    state = ProxyState(user, password, args.target_port, secrets.token_hex(16))
    server = ProxyServer(("127.0.0.1", 0), Handler)
    server.state = state
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    sys.stdout.write("PORT %d TOKEN %s\n" % (server.server_address[1], state.token))
    sys.stdout.flush()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    if args.ignore_stdin:
        stop.wait()
    else:
        watcher = threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True)
        watcher.start()
        stop.wait()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
