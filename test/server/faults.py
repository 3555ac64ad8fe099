"""Faults injected by tests: for the next N requests that match a method and a path (and, when
given, a Depth header; after letting the first "skip" of them through), answer with a given
status (possibly with the body cut off), wait first, or close the connection without an
answer. With "error" the status comes as the serving area's own error answer (WebDAV: the
XML error body with exception and message), as the server would send it for a real failure.
A request served normally can still have its answer spoiled on the way: headers replaced,
the body cut off after some bytes, or the body sent slowly, or compressed with gzip for a
client that accepts it (optionally padded with blanks first: a small answer that unpacks to
a huge one). On the request's side, a fault may read its body slowly (bodyBytesPerSecond) or
close the connection once some of the body arrived (dropAfterBytes): an upload cut off in
transit. A held fault keeps its requests waiting until the test releases it ("hold"), so that
what the client does meanwhile happens before the answer however slow the machine is."""

import re
import threading
import zlib

# A held request that nobody releases still ends, so that a failed test leaves no thread waiting.
HOLD_LIMIT_S = 120.0

# Padding is compressed piecewise, so that a huge inflated answer never exists unpacked here.
_PAD_PIECE = 1 << 20


class FaultError(ValueError):
    pass


class Fault:
    MODES = ("prefix", "exact", "regex")

    def __init__(self, fault_id, spec):
        if not isinstance(spec, dict):
            raise FaultError("a fault is a JSON object")
        self.id = fault_id
        self.method = str(spec.get("method") or "*").upper()
        self.path = spec.get("path", "")
        if not isinstance(self.path, str):
            raise FaultError("path must be a string")
        self.mode = spec.get("match", "prefix")
        if self.mode not in self.MODES:
            raise FaultError("match must be one of " + ", ".join(self.MODES))
        self._regex = None
        if self.mode == "regex":
            try:
                self._regex = re.compile(self.path)
            except re.error as e:
                raise FaultError("bad regular expression: %s" % e)
        # Only requests with this Depth header (a missing one counts as "1", as the WebDAV
        # area reads it): a folder's listing can fail while its depth-0 ETag request works.
        self.depth = spec.get("depth")
        if self.depth is not None and self.depth not in ("0", "1", "infinity"):
            raise FaultError("depth must be \"0\", \"1\" or \"infinity\"")
        self.remaining = _int(spec.get("count", 1), "count")
        if self.remaining == 0 or self.remaining < -1:
            raise FaultError("count must be positive, or -1 for every request")
        self.skip = _int(spec.get("skip", 0), "skip")
        if self.skip < 0:
            raise FaultError("skip must not be negative")
        self.status = _int(spec.get("status", 0), "status")
        if self.status and not 100 <= self.status <= 599:
            raise FaultError("status must lie between 100 and 599")
        body = spec.get("body", "")
        if not isinstance(body, str):
            raise FaultError("body must be a string")
        self.body = body.encode("utf-8")
        headers = spec.get("headers", {})
        if isinstance(headers, dict):
            headers = list(headers.items())
        if not isinstance(headers, list) or not all(
                isinstance(h, (list, tuple)) and len(h) == 2 and all(isinstance(x, str) for x in h)
                and "\r" not in h[0] + h[1] and "\n" not in h[0] + h[1]
                for h in headers):
            raise FaultError("headers must be an object or a list of [name, value] strings")
        self.headers = [tuple(h) for h in headers]
        self.delay_ms = _int(spec.get("delayMs", 0), "delayMs")
        if self.delay_ms < 0:
            raise FaultError("delayMs must not be negative")
        self.drop = bool(spec.get("drop", False))
        self.hold = bool(spec.get("hold", False))
        self.released = threading.Event()
        self.truncate_at = spec.get("truncateAt")
        if self.truncate_at is not None:
            self.truncate_at = _int(self.truncate_at, "truncateAt")
            if self.truncate_at < 0 or not self.status:
                raise FaultError("truncateAt needs a status and must not be negative")
        # Faults on the answer the server gives anyway.
        self.cut_after = spec.get("cutAfter")
        if self.cut_after is not None:
            self.cut_after = _int(self.cut_after, "cutAfter")
            if self.cut_after < 0:
                raise FaultError("cutAfter must not be negative")
        self.bytes_per_second = _int(spec.get("bytesPerSecond", 0), "bytesPerSecond")
        if self.bytes_per_second < 0:
            raise FaultError("bytesPerSecond must not be negative")
        set_headers = spec.get("setHeaders", {})
        if isinstance(set_headers, dict):
            set_headers = list(set_headers.items())
        if not isinstance(set_headers, list) or not all(
                isinstance(h, (list, tuple)) and len(h) == 2 and isinstance(h[0], str)
                and (h[1] is None or isinstance(h[1], str))
                and "\r" not in h[0] + (h[1] or "") and "\n" not in h[0] + (h[1] or "")
                for h in set_headers):
            raise FaultError("setHeaders must map names to strings (null removes the header)")
        self.set_headers = [tuple(h) for h in set_headers]
        self.drop_after_bytes = spec.get("dropAfterBytes")
        if self.drop_after_bytes is not None:
            self.drop_after_bytes = _int(self.drop_after_bytes, "dropAfterBytes")
            if self.drop_after_bytes < 0 or self.status or self.drop:
                raise FaultError("dropAfterBytes must not be negative and goes without status "
                                 "or drop")
        self.body_rate = _int(spec.get("bodyBytesPerSecond", 0), "bodyBytesPerSecond")
        if self.body_rate < 0:
            raise FaultError("bodyBytesPerSecond must not be negative")
        self.gzip = bool(spec.get("gzip", False))
        self.inflate = _int(spec.get("inflate", 0), "inflate")
        if self.inflate < 0 or (self.inflate and not self.gzip):
            raise FaultError("inflate must not be negative and needs gzip")
        spoils = (self.cut_after is not None or self.bytes_per_second or self.set_headers
                  or self.gzip)
        if spoils and (self.status or self.drop):
            raise FaultError("cutAfter, bytesPerSecond, setHeaders and gzip act on the served "
                             "answer")
        if not (self.status or self.delay_ms or self.hold or self.drop or spoils or self.body_rate
                or self.drop_after_bytes is not None):
            raise FaultError("a fault needs a status, a delay, hold, drop, a change of the "
                             "answer, dropAfterBytes or bodyBytesPerSecond")
        self.error = bool(spec.get("error", False))
        self.message = spec.get("message", "")
        self.exception = spec.get("exception") or None
        if not isinstance(self.message, str) or not isinstance(self.exception or "", str):
            raise FaultError("message and exception must be strings")
        if self.error and (not self.status or self.status < 400 or self.body
                           or self.truncate_at is not None):
            raise FaultError("error needs a status of 400 or more, and no body")
        if self.drop and self.status:
            raise FaultError("a fault either drops the connection or answers with a status")

    def matches(self, method, path, depth=None):
        if self.method != "*" and self.method != method:
            return False
        if self.depth is not None and self.depth != (depth or "1").strip().lower():
            return False
        if self.mode == "prefix":
            return path.startswith(self.path)
        if self.mode == "exact":
            return path == self.path
        return self._regex.search(path) is not None

    def to_json(self):
        return {
            "id": self.id, "method": self.method, "path": self.path, "match": self.mode,
            "count": self.remaining, "skip": self.skip, "status": self.status,
            "body": self.body.decode("utf-8"), "headers": [list(h) for h in self.headers],
            "delayMs": self.delay_ms, "hold": self.hold, "drop": self.drop, "truncateAt": self.truncate_at,
            "cutAfter": self.cut_after, "bytesPerSecond": self.bytes_per_second,
            "setHeaders": [list(h) for h in self.set_headers],
            "depth": self.depth, "error": self.error, "message": self.message,
            "exception": self.exception, "dropAfterBytes": self.drop_after_bytes,
            "bodyBytesPerSecond": self.body_rate, "gzip": self.gzip, "inflate": self.inflate,
        }

    def spoil(self, response, request=None):
        """Applies the faults on a served answer."""
        if self.gzip and request is not None and _accepts_gzip(request):
            _compress(response, self.inflate)
        for name, value in self.set_headers:
            if name.lower() == "content-length" and value is None:
                response.close_delimited = True
                continue
            response.headers = [h for h in response.headers if h[0].lower() != name.lower()]
            if value is not None:
                response.headers.append((name, value))
        if self.cut_after is not None:
            response.truncate_at = self.cut_after
        if self.bytes_per_second:
            response.bytes_per_second = self.bytes_per_second


def _accepts_gzip(request):
    codings = (request.header("Accept-Encoding") or "").lower().split(",")
    return any(c.split(";")[0].strip() == "gzip" for c in codings)


def _compress(response, inflate):
    """The body gzip-compressed, with `inflate` blanks before its last tag (after it when it
    has none), where an XML document stays well-formed."""
    if response.file is not None:
        f, offset, length = response.file
        f.seek(offset)
        response.body = f.read(length)
        f.close()
        response.file = None
    body = response.body
    cut = body.rfind(b"<")
    if cut < 0:
        cut = len(body)
    compressor = zlib.compressobj(1, zlib.DEFLATED, 31)
    parts = [compressor.compress(body[:cut])]
    piece = b" " * _PAD_PIECE
    remaining = inflate
    while remaining > 0:
        parts.append(compressor.compress(piece[:min(remaining, _PAD_PIECE)]))
        remaining -= _PAD_PIECE
    parts.append(compressor.compress(body[cut:]))
    parts.append(compressor.flush())
    response.body = b"".join(parts)
    response.headers = [h for h in response.headers if h[0].lower() != "content-encoding"]
    response.headers.append(("Content-Encoding", "gzip"))


def _int(value, name):
    if isinstance(value, bool) or not isinstance(value, int):
        raise FaultError("%s must be an integer" % name)
    return value


class FaultInjector:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        # Held faults stay here after their last request, until released or reset.
        self._held = {}
        self._next_id = 1

    def add(self, spec):
        with self._lock:
            fault = Fault(self._next_id, spec)
            self._next_id += 1
            self._faults.append(fault)
            if fault.hold:
                self._held[fault.id] = fault
            return fault.id

    def release(self, fault_id):
        """Lets the requests the fault holds, and those it will hold, go on; False for an
        unknown or unheld fault."""
        with self._lock:
            fault = self._held.get(fault_id)
        if fault is None:
            return False
        fault.released.set()
        return True

    def reset(self):
        with self._lock:
            self._faults = []
            held, self._held = self._held, {}
        for fault in held.values():
            fault.released.set()

    def list(self):
        with self._lock:
            return [f.to_json() for f in self._faults]

    def take(self, method, path, depth=None):
        """The first fault that matches, counted as used; None when no fault applies."""
        with self._lock:
            for fault in self._faults:
                if fault.matches(method, path, depth):
                    if fault.skip > 0:
                        fault.skip -= 1
                        return None
                    if fault.remaining > 0:
                        fault.remaining -= 1
                        if fault.remaining == 0:
                            self._faults.remove(fault)
                    return fault
            return None
