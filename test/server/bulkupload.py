"""Bulk upload: one POST to /remote.php/dav/bulk carries many files as the parts of a
multipart/related body. Each part names its file in "X-File-Path" (below the user's root, as
the client sent it), its length in "Content-Length", its time in "X-File-Mtime" and its
checksums in "TW-Checksum" and, for servers before version 32, "X-File-MD5". "If-Match" and
"If-None-Match" of a part speak of that part's file. Every file is stored or refused on its
own; the answer (200, JSON) has one object per "X-File-Path": {"error": false, "etag",
"fileid", "permissions", "X-TW-MTime"} or {"error": true, "message"}.

The endpoint exists only while the capabilities announce "dav"/"bulkupload" (else 404, as on
a server without it). Tests make single files fail or leave them out of the answer and read
the files of each request through the control endpoint (PUT/GET /control/bulkupload)."""

import hashlib
import json
import os
import re
import threading

import checksums
import e2efolders
import locks
import names
import permissions
import serverstate
import shares
import termsofservice
import uploads
from httpcore import HttpError, Response

PATH = "/remote.php/dav/bulk"
MAX_BODY = 1024 * 1024 * 1024
_BOUNDARY = re.compile(r'boundary=(?:"([^"]+)"|([^;\s]+))', re.IGNORECASE)


class BulkState:
    """Per server instance: the files of each bulk request and the faults tests set."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.fail = {}
        self.omit = set()
        self.no_etag = set()

    def reset(self):
        with self.lock:
            self.requests = []
            self.fail = {}
            self.omit = set()
            self.no_etag = set()


def bulk_of(state):
    with state._lock:
        if not hasattr(state, "bulk"):
            state.bulk = BulkState()
        return state.bulk


def announced(state):
    """Whether the capabilities offer bulk upload ("dav"/"bulkupload" of at least 1.0)."""
    dav = state.capabilities_document()["capabilities"].get("dav")
    value = dav.get("bulkupload") if isinstance(dav, dict) else None
    try:
        return value is not None and int(str(value).split(".")[0]) >= 1
    except ValueError:
        return False


class _Part:
    """One part: its headers (names in lower case) and body; header() as a request has it."""

    def __init__(self, headers, body):
        self.headers = headers
        self.body = body

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)


def parse_multipart(content_type, body):
    """The parts of a multipart body; HttpError 400 when it is not one."""
    match = _BOUNDARY.search(content_type or "")
    if not (content_type or "").lower().startswith("multipart/") or not match:
        raise HttpError(400, "The body must be multipart with a boundary", "BadRequest")
    delimiter = b"--" + (match.group(1) or match.group(2)).encode("latin-1")
    parts = []
    pos = body.find(delimiter)
    if pos < 0:
        raise HttpError(400, "The body holds no boundary", "BadRequest")
    pos += len(delimiter)
    while True:
        if body.startswith(b"--", pos):
            return parts
        if not body.startswith(b"\r\n", pos):
            raise HttpError(400, "A boundary line is malformed", "BadRequest")
        head_end = body.find(b"\r\n\r\n", pos + 2)
        if head_end < 0:
            raise HttpError(400, "A part's headers do not end", "BadRequest")
        headers = {}
        for line in body[pos + 2:head_end].split(b"\r\n"):
            name, colon, value = line.partition(b":")
            if not colon:
                raise HttpError(400, "A part header is malformed", "BadRequest")
            headers[name.strip().decode("latin-1").lower()] = value.strip().decode(
                "utf-8", "surrogateescape")
        start = head_end + 4
        length = headers.get("content-length")
        if length is not None:
            if not length.isdigit():
                raise HttpError(400, "A part's Content-Length is not a number", "BadRequest")
            end = start + int(length)
            if not body.startswith(b"\r\n" + delimiter, end):
                raise HttpError(400, "A part is not as long as its Content-Length says",
                                "BadRequest")
        else:
            end = body.find(b"\r\n" + delimiter, start)
            if end < 0:
                raise HttpError(400, "A part does not end", "BadRequest")
        parts.append(_Part(headers, body[start:end]))
        pos = end + 2 + len(delimiter)


def _segments(file_path):
    """The segments of "X-File-Path", each a safe name; HttpError 400 otherwise."""
    segments = [s for s in file_path.split("/") if s != ""]
    if not segments:
        raise HttpError(400, "X-File-Path names no file", "BadRequest")
    for segment in segments:
        if segment in (".", "..") or "\0" in segment or "\\" in segment:
            raise HttpError(400, "X-File-Path holds an invalid name", "BadRequest")
    return segments


def _check_md5(state, part):
    declared = part.header("X-File-MD5")
    if declared is None:
        if serverstate.VERSION < (32,):
            raise HttpError(400, "X-File-MD5 header missing", "BadRequest")
        return
    if declared.strip().lower() != hashlib.md5(part.body).hexdigest():
        raise HttpError(400, "Computed md5 hash is incorrect.", "BadRequest")


def _store(dav, user, part, segments):
    """Stores one part's file; its answer object."""
    state, storage = dav.state, dav.storage

    def check():
        with storage.lock:
            parent = storage.lookup(user.name, segments[:-1])
            if parent is None or not parent.is_dir:
                raise HttpError(409, "The parent folder does not exist", "Conflict")
            node = storage.lookup(user.name, segments)
            if node is not None and node.is_dir:
                raise HttpError(409, "A folder of that name exists", "Conflict")
            dav._check_preconditions(part, node)
            if node is None:
                names.check_new(state, segments[-1])
            permissions.check_put(storage, user, parent, node)
            e2efolders.check_change(storage, user.name, segments,
                                    part.header(e2efolders.TOKEN_HEADER))
            locks.check_unlocked(storage, user, segments, {})

    check()
    _check_md5(state, part)
    f, tmp_path = storage.new_upload_file()
    try:
        with f:
            f.write(part.body)
        declared = part.header("TW-Checksum")
        parsed = checksums.parse_header(declared) if declared else None
        uploads.verify_checksum(parsed, tmp_path)
        mtime = uploads.parse_mtime(_MtimeHeader(part))
        with storage.lock:
            check()
            node, _ = storage.write_file(user.name, segments, tmp_path, mtime,
                                         "%s:%s" % parsed if parsed else None)
            answer = {"error": False, "etag": node.etag, "fileid": storage.file_id(node),
                      "permissions": shares.permission_letters(node) or ""}
        if mtime is not None:
            answer["X-TW-MTime"] = "accepted"
        return answer
    finally:
        if os.path.exists(tmp_path):
            os.unlink(tmp_path)


class _MtimeHeader:
    """A part's "X-File-Mtime" where uploads.parse_mtime() reads "X-TW-Mtime"."""

    def __init__(self, part):
        self._part = part

    def header(self, name, default=None):
        return self._part.header("X-File-Mtime", default)


class BulkUpload:
    def __init__(self, state, dav):
        self.state = state
        self.dav = dav

    @staticmethod
    def matches(path):
        return path == PATH or path == PATH + "/"

    def error_response(self, request, error):
        return self.dav.error_response(request, error)

    def handle(self, request):
        user = self.state.authenticate(request)
        termsofservice.terms_of(self.state).check_webdav(user)
        if not announced(self.state):
            raise HttpError(404, "Nothing lives at %s" % request.path, "NotFound")
        if request.method != "POST":
            raise HttpError(405, "Only POST is allowed here", "MethodNotAllowed")
        parts = parse_multipart(request.header("Content-Type"), request.read_body(MAX_BODY))
        bulk = bulk_of(self.state)
        paths = []
        for part in parts:
            if part.header("X-File-Path") is None:
                raise HttpError(400, "X-File-Path header missing", "BadRequest")
            paths.append(part.header("X-File-Path"))
        with bulk.lock:
            bulk.requests.append(paths)
            fail, omit, no_etag = dict(bulk.fail), set(bulk.omit), set(bulk.no_etag)
        answers = {}
        for part, path in zip(parts, paths):
            if path in fail:
                answer = {"error": True, "message": fail[path]}
            else:
                try:
                    answer = _store(self.dav, user, part, _segments(path))
                except HttpError as error:
                    answer = {"error": True, "message": error.message}
            if path in no_etag:
                answer.pop("etag", None)
            if path not in omit:
                answers[path] = answer
        return Response(200, json.dumps(answers).encode("utf-8"),
                        content_type="application/json; charset=utf-8")


# -- control calls (control.py) ------------------------------------------------------------

def control_get(state):
    bulk = bulk_of(state)
    with bulk.lock:
        return {"announced": announced(state), "requests": [list(r) for r in bulk.requests]}


def control_set(state, data):
    """{"announce": bool, "fail": {X-File-Path: message}, "omit": [X-File-Path],
    "noEtag": [X-File-Path]}: each given key replaces what was set before."""
    if "announce" in data:
        if not isinstance(data["announce"], bool):
            raise HttpError(400, "announce is true or false")
        capabilities = state.capabilities_document()["capabilities"]
        capabilities.get("core", {}).pop("status", None)
        dav = capabilities.setdefault("dav", {})
        if data["announce"]:
            dav["bulkupload"] = "1.0"
        else:
            dav.pop("bulkupload", None)
        state.set_capabilities(capabilities)
    fail = data.get("fail", {})
    if not isinstance(fail, dict) or not all(isinstance(v, str) for v in fail.values()):
        raise HttpError(400, "fail maps paths to messages")
    lists = {}
    for key in ("omit", "noEtag"):
        value = data.get(key, [])
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise HttpError(400, "%s is a list of paths" % key)
        lists[key] = set(value)
    bulk = bulk_of(state)
    with bulk.lock:
        if "fail" in data:
            bulk.fail = dict(fail)
        if "omit" in data:
            bulk.omit = lists["omit"]
        if "noEtag" in data:
            bulk.no_etag = lists["noEtag"]
