"""The log of requests the server received, read by tests through the control endpoint."""

import base64
import threading
import time

import tlscert


# Bodies are kept (each up to the reader's capture limit) until they add up to this much;
# later entries only carry their length, so long runs cannot eat the memory.
BODY_BUDGET = 64 * 1024 * 1024


def _parameters(request, reader):
    """The request's parameters as the server reads them: the query and, for a form POST, the
    body's fields (Qt sends the query of a POST without a body as the form)."""
    content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
    if request.method != "POST" or content_type != "application/x-www-form-urlencoded" \
            or reader is None or not reader.finished or not reader.capture_complete or not reader.captured:
        return request.query
    form = bytes(reader.captured).decode("utf-8", "replace")
    return request.query + "&" + form if request.query else form


class RequestRecorder:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []
        self._next_id = 1
        self._kept_bytes = 0

    def start(self, request):
        """Records a request as it arrives; finish() completes the entry before the answer
        goes out, so a client that has its answer finds the entry complete."""
        with self._lock:
            entry = {
                "id": self._next_id,
                "time": time.time(),
                "method": request.method,
                "path": request.path,
                "rawPath": request.raw_path,
                "query": request.query,
                "headers": [[n, v] for n, v in request.headers],
                "bodyLength": 0,
                "body": None,
                "status": 0,
                "user": None,
                # The common name of the client certificate the connection presented.
                "clientCertificate": tlscert.peer_name(request.handler.connection),
            }
            self._next_id += 1
            self._entries.append(entry)
            return entry

    def finish(self, entry, request, status):
        """status 0 means the connection was dropped without an answer."""
        reader = request._body_reader
        with self._lock:
            entry["status"] = status
            entry["user"] = request.user
            if reader is not None:
                entry["bodyLength"] = reader.bytes_read
                if reader.finished and reader.capture_complete and \
                        self._kept_bytes + len(reader.captured) <= BODY_BUDGET:
                    self._kept_bytes += len(reader.captured)
                    entry["body"] = base64.b64encode(bytes(reader.captured)).decode("ascii")
            else:
                entry["body"] = ""
            entry["parameters"] = _parameters(request, reader)

    MATCHES = ("prefix", "exact")

    def snapshot(self, method=None, path=None, match="prefix"):
        """The entries in arrival order; with a method and/or a path only those that have it
        (the decoded path, without the query: equal to it, or starting with it)."""
        if match not in self.MATCHES:
            raise ValueError("match must be one of " + ", ".join(self.MATCHES))
        with self._lock:
            return [dict(e) for e in self._entries
                    if (not method or e["method"] == method)
                    and (path is None or (e["path"] == path if match == "exact"
                                          else e["path"].startswith(path)))]

    def mark(self):
        """The id of the latest request so far (0 before the first): count(since=mark) then
        takes only what arrives afterwards, also across clear()."""
        with self._lock:
            return self._next_id - 1

    def count(self, method=None, path=None, match="prefix", since=0):
        """How many logged requests after the mark `since` have the method and path, as
        snapshot() selects them, without copying the entries."""
        if match not in self.MATCHES:
            raise ValueError("match must be one of " + ", ".join(self.MATCHES))
        with self._lock:
            return sum(1 for e in self._entries
                       if e["id"] > since
                       and (not method or e["method"] == method)
                       and (path is None or (e["path"] == path if match == "exact"
                                             else e["path"].startswith(path))))

    def clear(self):
        with self._lock:
            self._entries = []
            self._kept_bytes = 0
