"""A small threaded HTTP/1.1 server: persistent connections, request parsing (with chunked
request bodies), response writing and dropped connections.

The application is one object with a method handle(request) that returns a Response or the
marker DROP (close the connection without an answer). Handlers may raise HttpError.
"""

import socket
import socketserver
import ssl
import sys
import threading
import time
import traceback
import urllib.parse

MAX_HEADER_LINE = 65536
MAX_HEADERS = 200
# Bodies that a handler left unread are drained up to this size to keep the connection usable;
# larger ones close the connection instead.
MAX_DRAIN = 64 * 1024 * 1024
IDLE_TIMEOUT = 300.0
SEND_CHUNK = 256 * 1024

REASONS = {
    100: "Continue", 101: "Switching Protocols", 200: "OK", 201: "Created", 202: "Accepted", 204: "No Content",
    206: "Partial Content", 207: "Multi-Status", 301: "Moved Permanently", 302: "Found", 303: "See Other",
    304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 401: "Unauthorized", 402: "Payment Required", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 406: "Not Acceptable",
    407: "Proxy Authentication Required", 408: "Request Timeout", 409: "Conflict", 410: "Gone",
    411: "Length Required", 412: "Precondition Failed", 413: "Payload Too Large",
    414: "URI Too Long", 415: "Unsupported Media Type", 416: "Range Not Satisfiable",
    417: "Expectation Failed", 418: "I'm a teapot", 422: "Unprocessable Entity", 423: "Locked",
    424: "Failed Dependency", 425: "Too Early", 428: "Precondition Required",
    429: "Too Many Requests", 431: "Request Header Fields Too Large",
    500: "Internal Server Error", 501: "Not Implemented",
    502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
    505: "HTTP Version Not Supported", 507: "Insufficient Storage",
    511: "Network Authentication Required",
}

_WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def http_date(timestamp=None):
    """RFC 1123 date in GMT, as HTTP headers and getlastmodified write it."""
    t = time.gmtime(time.time() if timestamp is None else timestamp)
    return "%s, %02d %s %04d %02d:%02d:%02d GMT" % (
        _WEEKDAYS[t.tm_wday], t.tm_mday, _MONTHS[t.tm_mon - 1], t.tm_year,
        t.tm_hour, t.tm_min, t.tm_sec)


def _header_bytes(text):
    """Header octets: Latin-1, so that a value a test gave as bytes goes out unchanged (the
    control calls pass header bytes as Latin-1 text); UTF-8 for anything beyond it."""
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        return text.encode("utf-8")


class HttpError(Exception):
    """Raised by handlers; the application turns it into an error answer."""

    def __init__(self, status, message="", exception=None, headers=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.exception = exception
        self.headers = list(headers or [])


class BodyError(Exception):
    """The request body could not be read (connection lost, bad chunk framing)."""


DROP = object()


class Response:
    def __init__(self, status=200, body=b"", headers=None, content_type=None):
        self.status = status
        self.headers = list(headers or [])
        self.body = body
        # A file to stream instead of body: (file object, offset, length); closed after use.
        self.file = None
        self.close = False
        # Send only this many bytes of the body (the head still announces all of it), then
        # close the connection: a body cut off in transit.
        self.truncate_at = None
        # A slow peer: the body goes out at about this rate (0: as fast as possible).
        self.bytes_per_second = 0
        # A body without Content-Length, ended by closing the connection (HTTP/1.1 allows it).
        self.close_delimited = False
        # A protocol switch (101): called with the handler once the head is out, it keeps
        # the connection until it returns.
        self.takeover = None
        if content_type:
            self.headers.append(("Content-Type", content_type))

    def add_header(self, name, value):
        self.headers.append((name, str(value)))

    def header(self, name):
        lname = name.lower()
        for n, v in self.headers:
            if n.lower() == lname:
                return v
        return None

    def body_length(self):
        if self.file is not None:
            return self.file[2]
        return len(self.body)


class Request:
    def __init__(self, handler, method, target, version, headers):
        self.handler = handler
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # list of (name, value) in arrival order
        raw_path, _, query = target.partition("?")
        self.raw_path = raw_path
        self.query = query
        self.query_params = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.path = urllib.parse.unquote(raw_path, errors="replace")
        self.client_address = handler.client_address
        self._body_reader = None
        self.user = None  # set by authentication

    def header(self, name, default=None):
        """All values of a header, joined by ", " (case-insensitive name)."""
        lname = name.lower()
        values = [v for n, v in self.headers if n.lower() == lname]
        if not values:
            return default
        return ", ".join(values)

    def query_value(self, name, default=None):
        values = self.query_params.get(name)
        return values[0] if values else default

    @property
    def body_reader(self):
        if self._body_reader is None:
            self._body_reader = BodyReader(self)
        return self._body_reader

    def has_body(self):
        return self.body_reader.has_body()

    def read_body(self, limit=None):
        """The whole body as bytes; HttpError 413 when it exceeds limit."""
        return self.body_reader.read_all(limit)

    def iter_body(self):
        return self.body_reader.iter_chunks()


class BodyReader:
    """Reads a request body once, from Content-Length or chunked framing; counts its length
    and keeps the first bytes for the request log."""

    CAPTURE_LIMIT = 64 * 1024

    def __init__(self, request):
        self._request = request
        self._rfile = request.handler.rfile
        te = (request.header("Transfer-Encoding") or "").lower()
        self.chunked = "chunked" in te
        self.length = None
        if not self.chunked:
            cl = request.header("Content-Length")
            if cl is not None:
                try:
                    self.length = int(cl.strip())
                    if self.length < 0:
                        raise ValueError
                except ValueError:
                    raise HttpError(400, "Invalid Content-Length")
        self.expect_continue = (request.header("Expect") or "").lower() == "100-continue"
        self.started = False
        self.finished = not self.chunked and not self.length
        self.bytes_read = 0
        self.captured = bytearray()
        self.capture_complete = True
        # Set by faults: read no faster than this, for uploads that take their time.
        self.bytes_per_second = 0
        self._rate_start = None

    def cut_off(self, limit):
        """Reads up to limit bytes of the body, then fails as a connection lost in transit."""
        for _ in self.iter_chunks(limit_total=limit):
            pass
        raise BodyError("request body cut off after %d bytes" % self.bytes_read)

    def _pace(self):
        if not self.bytes_per_second:
            return
        now = time.monotonic()
        if self._rate_start is None:
            self._rate_start = now
        ahead = self.bytes_read / self.bytes_per_second - (now - self._rate_start)
        if ahead > 0:
            time.sleep(ahead)

    def _read_size(self, size):
        if self.bytes_per_second:
            return max(1, min(size, self.bytes_per_second // 20))
        return size

    def has_body(self):
        return self.chunked or bool(self.length)

    def _start(self):
        if not self.started:
            self.started = True
            if self.expect_continue and not self.finished:
                self._request.handler.send_raw(b"HTTP/1.1 100 Continue\r\n\r\n")

    def _account(self, data):
        self.bytes_read += len(data)
        room = self.CAPTURE_LIMIT - len(self.captured)
        if room > 0:
            self.captured += data[:room]
        if len(data) > room:
            self.capture_complete = False

    def iter_chunks(self, size=SEND_CHUNK, limit_total=None):
        self._start()
        if self.finished:
            return
        size = self._read_size(size)
        if not self.chunked:
            remaining = self.length - self.bytes_read
            while remaining > 0:
                if limit_total is not None:
                    if self.bytes_read >= limit_total:
                        return
                    want = min(size, remaining, limit_total - self.bytes_read)
                else:
                    want = min(size, remaining)
                data = self._rfile.read(want)
                if not data:
                    raise BodyError("connection closed inside the request body")
                remaining -= len(data)
                self._account(data)
                yield data
                self._pace()
            self.finished = True
            return
        while True:
            line = self._rfile.readline(MAX_HEADER_LINE)
            if not line:
                raise BodyError("connection closed inside a chunked body")
            try:
                chunk_size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BodyError("bad chunk size line")
            if chunk_size == 0:
                # trailers up to the empty line
                while True:
                    trailer = self._rfile.readline(MAX_HEADER_LINE)
                    if not trailer or trailer in (b"\r\n", b"\n"):
                        break
                self.finished = True
                return
            remaining = chunk_size
            while remaining > 0:
                data = self._rfile.read(min(size, remaining))
                if not data:
                    raise BodyError("connection closed inside a chunk")
                remaining -= len(data)
                self._account(data)
                yield data
                self._pace()
                if limit_total is not None and self.bytes_read >= limit_total:
                    return
            if self._rfile.readline(MAX_HEADER_LINE) not in (b"\r\n", b"\n"):
                raise BodyError("missing line end after a chunk")

    def read_all(self, limit=None):
        parts = []
        total = 0
        for data in self.iter_chunks():
            total += len(data)
            if limit is not None and total > limit:
                raise HttpError(413, "Request body too large")
            parts.append(data)
        return b"".join(parts)

    def drain(self):
        """Reads what the handler left; False when the connection cannot be reused."""
        if self.finished:
            return True
        if self.expect_continue and not self.started:
            return False  # the client waits for our answer before it sends the body
        if not self.chunked and self.length - self.bytes_read > MAX_DRAIN:
            return False
        try:
            total = 0
            for data in self.iter_chunks():
                total += len(data)
                if total > MAX_DRAIN:
                    return False
        except BodyError:
            return False
        return True


class _Handler(socketserver.StreamRequestHandler):
    # Set by Server before use.
    app = None
    verbose = False

    def setup(self):
        context = getattr(self.server, "ssl_context", None)
        if context is not None:
            # The handshake runs here, in the connection's own thread, so that a slow or
            # refused one does not hold up other connections.
            self.request.settimeout(IDLE_TIMEOUT)
            self.request = context.wrap_socket(self.request, server_side=True)
        super().setup()
        self.connection.settimeout(IDLE_TIMEOUT)
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        self._send_lock = threading.Lock()

    def send_raw(self, data):
        with self._send_lock:
            self.connection.sendall(data)

    def handle(self):
        try:
            while self._handle_one():
                pass
        except (ConnectionError, socket.timeout, OSError):
            pass

    def _read_request(self):
        line = self.rfile.readline(MAX_HEADER_LINE + 1)
        while line in (b"\r\n", b"\n"):  # tolerate stray empty lines between requests
            line = self.rfile.readline(MAX_HEADER_LINE + 1)
        if not line:
            return None
        if len(line) > MAX_HEADER_LINE:
            self._send_simple(414)
            return None
        try:
            text = line.decode("iso-8859-1").rstrip("\r\n")
            method, target, version = text.split(" ")
        except ValueError:
            self._send_simple(400)
            return None
        if not version.startswith("HTTP/1."):
            self._send_simple(505)
            return None
        headers = []
        while True:
            hline = self.rfile.readline(MAX_HEADER_LINE + 1)
            if not hline:
                return None
            if hline in (b"\r\n", b"\n"):
                break
            if len(hline) > MAX_HEADER_LINE or len(headers) >= MAX_HEADERS:
                self._send_simple(431 if len(headers) >= MAX_HEADERS else 400)
                return None
            htext = hline.decode("iso-8859-1").rstrip("\r\n")
            if htext[:1] in (" ", "\t") and headers:  # obsolete line folding
                name, value = headers[-1]
                headers[-1] = (name, value + " " + htext.strip())
                continue
            name, sep, value = htext.partition(":")
            if not sep or not name or name != name.strip():
                self._send_simple(400)
                return None
            headers.append((name, value.strip()))
        return Request(self, method, target, version, headers)

    def _send_simple(self, status):
        body = (REASONS.get(status, "Error") + "\n").encode()
        self.send_raw(("HTTP/1.1 %d %s\r\nDate: %s\r\nContent-Length: %d\r\nConnection: close\r\n"
                       "Content-Type: text/plain\r\n\r\n" % (status, REASONS.get(status, "Error"),
                                                              http_date(), len(body))).encode()
                      + body)

    def _handle_one(self):
        request = self._read_request()
        if request is None:
            return False
        try:
            response = self.app.handle(request)
        except BodyError:
            return False
        except Exception:  # a fault of the server itself: answer 500 and keep serving
            traceback.print_exc(file=sys.stderr)
            response = Response(500, b"Internal Server Error\n", content_type="text/plain")
            response.close = True
        if response is DROP:
            # Let the client finish sending first, so that it sees a closed connection
            # rather than a failed write.
            try:
                request.body_reader.drain()
            except (HttpError, BodyError, OSError):
                pass
            self._drop()
            return False
        keep = self._keep_alive(request) and not response.close
        if request._body_reader is not None or request.header("Content-Length") or \
                request.header("Transfer-Encoding"):
            try:
                if not request.body_reader.drain():
                    keep = False
            except HttpError:
                keep = False
        self._write_response(request, response, keep)
        if response.takeover is not None:
            response.takeover(self)
            return False
        if response.truncate_at is not None or response.close_delimited:
            self._drop()
            return False
        return keep

    @staticmethod
    def _keep_alive(request):
        conn = (request.header("Connection") or "").lower()
        if request.version == "HTTP/1.0":
            return "keep-alive" in conn
        return "close" not in conn

    def _drop(self):
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _write_response(self, request, response, keep):
        status = response.status
        reason = REASONS.get(status, "Unknown")
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        names = {n.lower() for n, _ in response.headers}
        if "date" not in names:
            lines.append("Date: " + http_date())
        if "server" not in names:
            lines.append("Server: twc-testserver")
        for name, value in response.headers:
            if name.lower() in ("content-length", "connection"):
                continue
            lines.append("%s: %s" % (name, value))
        no_body = status in (204, 304) or 100 <= status < 200
        if response.close_delimited:
            keep = False
        elif not no_body:
            lines.append("Content-Length: %d" % response.body_length())
        if response.takeover is not None:
            lines.append("Connection: Upgrade")
        elif not keep:
            lines.append("Connection: close")
        head = _header_bytes("\r\n".join(lines) + "\r\n\r\n")
        send_body = not no_body and request.method != "HEAD"
        try:
            if response.file is None:
                body = response.body if send_body else b""
                if response.truncate_at is not None:
                    body = body[:response.truncate_at]
                self.send_raw(head + body)
            else:
                f, offset, length = response.file
                self.send_raw(head)
                if send_body:
                    f.seek(offset)
                    remaining = length
                    if response.truncate_at is not None:
                        remaining = min(remaining, response.truncate_at)
                    piece = SEND_CHUNK
                    if response.bytes_per_second:
                        piece = max(1, min(SEND_CHUNK, response.bytes_per_second // 10))
                    while remaining > 0:
                        data = f.read(min(piece, remaining))
                        if not data:
                            break  # the file shrank under us; the client sees a short body
                        self.send_raw(data)
                        remaining -= len(data)
                        if response.bytes_per_second:
                            time.sleep(len(data) / response.bytes_per_second)
        finally:
            if response.file is not None:
                response.file[0].close()
        if self.verbose:
            sys.stderr.write("%s %s -> %d\n" % (request.method, request.target, status))


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, app, verbose=False, ssl_context=None):
        handler = type("Handler", (_Handler,), {"app": app, "verbose": verbose})
        self.ssl_context = ssl_context
        super().__init__(address, handler)

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or goes away mid-handshake is no fault of
        # the server.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, OSError)):
            return
        super().handle_error(request, client_address)

    @property
    def port(self):
        return self.server_address[1]
