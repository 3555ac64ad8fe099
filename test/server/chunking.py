"""Chunked uploads through an upload folder below /remote.php/dav/uploads/<user>/: MKCOL of
the folder (with "TW-Total-Length" and "Destination"), one PUT per chunk (any name), PROPFIND
of the folder (the chunks with their sizes, so that a client can resume), DELETE of a chunk or
of the whole folder, and MOVE of the folder's ".file" to the file's place: the chunks are
joined in the order of their names, checked against "TW-Total-Length" and the declared
checksum and stored like a whole upload (ETag, file id, mtime; "If" with the ETag of the
destination, "Overwrite: F" for a destination that must still be free). Folders live in the
server's upload area and survive client runs."""

import hashlib
import os
import re
import shutil
import threading
import urllib.parse
from xml.sax.saxutils import escape

import locks
import uploads
from httpcore import HttpError, Response

PREFIX = "/remote.php/dav/uploads/"
_lock = threading.Lock()
_ETAG_CONDITION = re.compile(r'(Not\s+)?\[\s*(?:W/)?"?([^"\]]*)"?\s*\]')
_TAGGED_LIST = re.compile(r"<([^>]*)>\s*\(([^)]*)\)")


def matches(request):
    return request.raw_path.startswith(PREFIX)


def _folder_dir(storage, user, transfer):
    key = hashlib.sha1(("\0".join([user, transfer])).encode("utf-8", "surrogatepass")).hexdigest()
    return os.path.join(storage.upload_dir, "chunks-ng", key)


def _parse(request, user):
    owner, _, rest = request.raw_path[len(PREFIX):].partition("/")
    if urllib.parse.unquote(owner, errors="replace") != user.name:
        raise HttpError(403, "Access to the uploads of another user is not allowed", "Forbidden")
    parts = [urllib.parse.unquote(p, errors="replace") for p in rest.split("/") if p]
    for part in parts:
        if part in (".", "..") or "\0" in part or os.sep in part:
            raise HttpError(400, "Invalid name in the upload path", "BadRequest")
    if not parts or len(parts) > 2:
        raise HttpError(404, "Nothing lives at %s" % request.path, "NotFound")
    return parts[0], (parts[1] if len(parts) == 2 else None)


def _chunks(directory):
    names = [n for n in os.listdir(directory) if not n.startswith(".")]
    return sorted(names, key=lambda n: (0, int(n), n) if n.isdigit() else (1, 0, n))


def _make_folder(directory, user, transfer):
    os.makedirs(directory, exist_ok=True)
    # Names the folder's owner and transfer id for the control calls below.
    with open(os.path.join(directory, ".transfer"), "w", encoding="utf-8") as f:
        f.write(user + "\0" + transfer)


def handle(dav, request, user):
    transfer, member = _parse(request, user)
    directory = _folder_dir(dav.storage, user.name, transfer)
    method = request.method
    if method == "MKCOL":
        if member is not None:
            raise HttpError(409, "Upload folders hold no folders", "Conflict")
        with _lock:
            if os.path.isdir(directory):
                raise HttpError(405, "The upload folder already exists", "MethodNotAllowed")
            _make_folder(directory, user.name, transfer)
        return Response(201)
    if not os.path.isdir(directory):
        raise HttpError(404, "Upload folder %s not found" % transfer, "NotFound")
    if method == "PUT" and member is not None and member != ".file":
        tmp_path = uploads.receive_body(dav.storage, request)
        with _lock:
            if not os.path.isdir(directory):
                os.unlink(tmp_path)
                raise HttpError(404, "Upload folder %s not found" % transfer, "NotFound")
            os.replace(tmp_path, os.path.join(directory, member))
        return Response(201)
    if method == "PROPFIND" and member is None:
        return _listing(request, directory)
    if method == "DELETE":
        with _lock:
            if member is None:
                shutil.rmtree(directory, ignore_errors=True)
            else:
                path = os.path.join(directory, member)
                if not os.path.isfile(path):
                    raise HttpError(404, "Chunk %s not found" % member, "NotFound")
                os.unlink(path)
        return Response(204)
    if method == "MOVE" and member == ".file":
        return _assemble(dav, request, user, directory)
    raise HttpError(405, "%s is not allowed here" % method, "MethodNotAllowed")


def _listing(request, directory):
    if (request.header("Depth") or "1").strip() not in ("0", "1"):
        raise HttpError(403, "Depth infinity is not allowed on upload folders", "Forbidden")
    base = request.raw_path.rstrip("/") + "/"
    parts = ['<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:">',
             "<d:response><d:href>%s</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
             "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
             "</d:response>" % escape(base)]
    if (request.header("Depth") or "1").strip() == "1":
        for name in _chunks(directory):
            size = os.path.getsize(os.path.join(directory, name))
            parts.append("<d:response><d:href>%s</d:href><d:propstat><d:prop><d:resourcetype/>"
                         "<d:getcontentlength>%d</d:getcontentlength></d:prop>"
                         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                         % (escape(base + urllib.parse.quote(name)), size))
    parts.append("</d:multistatus>\n")
    return Response(207, "".join(parts).encode("utf-8"),
                    content_type="application/xml; charset=utf-8")


def _check_if_etag(request, destination_path, node):
    """An "If" whose list is tagged with the destination and names an ETag: 412 unless the
    destination has that ETag."""
    header = request.header("If")
    if not header:
        return
    for tag, conditions in _TAGGED_LIST.findall(header):
        locks.check_tag(tag)
        tag_path = urllib.parse.unquote(urllib.parse.urlsplit(tag.strip()).path)
        if tag_path.rstrip("/") != destination_path.rstrip("/"):
            continue
        wanted = [m.group(2) for m in _ETAG_CONDITION.finditer(conditions) if not m.group(1)]
        if wanted and (node is None or node.etag not in wanted):
            raise HttpError(412, "An If header was specified, but the ETag did not match",
                            "PreconditionFailed")


def _append(source, fd):
    """Appends the whole file `source` (a path) to the file open as `fd`: in the kernel where
    it can, else in blocks of 1 MiB; never the whole file in memory."""
    with open(source, "rb", buffering=0) as part:
        start = os.lseek(fd, 0, os.SEEK_CUR)
        try:
            while os.copy_file_range(part.fileno(), fd, 64 * 1024 * 1024):
                pass
            return
        except (AttributeError, OSError):
            os.lseek(fd, start, os.SEEK_SET)
            os.ftruncate(fd, start)
            part.seek(0)
        while True:
            data = part.read(1024 * 1024)
            if not data:
                return
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]


class _FolderFile:
    """The upload folder's ".file" as a MOVE's own resource: it exists, with no ETag of a
    stored file."""
    etag = None


def _check_assembly(dav, request, user, destination, destination_path):
    # If-Match and If-None-Match are about the request's resource, the ".file"; conditions on
    # the destination travel as "Overwrite" and as an "If" tagged with its URL.
    dav._check_preconditions(request, _FolderFile())
    with dav.storage.lock:
        existing = dav.storage.lookup(user.name, destination)
        overwrite = (request.header("Overwrite") or "T").strip().upper()
        if overwrite not in ("T", "F"):
            raise HttpError(400, "The Overwrite header must be T or F", "BadRequest")
        if overwrite == "F" and existing is not None:
            raise HttpError(412, "The destination exists and Overwrite is F",
                            "PreconditionFailed")
        _check_if_etag(request, destination_path, existing)
        uploads.check_target(dav, request, user, destination, preconditions=False)


def _assemble(dav, request, user, directory):
    destination = dav._destination(request, user)
    destination_path = urllib.parse.unquote(
        urllib.parse.urlsplit((request.header("Destination") or "").strip()).path)

    def check():
        _check_assembly(dav, request, user, destination, destination_path)

    check()
    declared = uploads.declared_checksum(request)
    f, assembled = dav.storage.new_upload_file()
    try:
        with _lock:
            with f:
                for name in _chunks(directory):
                    _append(os.path.join(directory, name), f.fileno())
        expected = request.header("TW-Total-Length")
        size = os.path.getsize(assembled)
        if expected is not None and expected.strip() != str(size):
            raise HttpError(400, "Chunks on server do not sum up to %s but to %d bytes" % (
                expected.strip(), size), "BadRequest")
        response = uploads.store(dav, request, user, destination, assembled, declared, check)
        with _lock:
            shutil.rmtree(directory, ignore_errors=True)
        return response
    finally:
        if os.path.exists(assembled):
            os.unlink(assembled)


# -- control calls (control.py) ------------------------------------------------------------

def control_folders(storage, user):
    """{transfer id: {chunk name: size}} of the user's upload folders."""
    root = os.path.join(storage.upload_dir, "chunks-ng")
    folders = {}
    if not os.path.isdir(root):
        return folders
    for name in os.listdir(root):
        marker = os.path.join(root, name, ".transfer")
        if not os.path.isfile(marker):
            continue
        with open(marker, encoding="utf-8") as f:
            owner, _, transfer = f.read().partition("\0")
        if owner != user:
            continue
        directory = os.path.join(root, name)
        folders[transfer] = {c: os.path.getsize(os.path.join(directory, c))
                             for c in _chunks(directory)}
    return folders


def control_put_chunks(storage, user, transfer, chunks):
    """Makes (or adds to) an upload folder as a client that sent these chunks would have
    left it; each chunk {"name", "size", "data"}: `data` (text) is repeated to `size` bytes,
    without data the chunk is sparse (zeros)."""
    if not transfer or "/" in transfer or transfer in (".", ".."):
        raise HttpError(400, "Invalid transfer id")
    directory = _folder_dir(storage, user, transfer)
    with _lock:
        _make_folder(directory, user, transfer)
        for chunk in chunks:
            name, size, data = chunk.get("name"), chunk.get("size"), chunk.get("data", "")
            if not isinstance(name, str) or not name or "/" in name or name.startswith(".") \
                    or not isinstance(size, int) or size < 0 or not isinstance(data, str):
                raise HttpError(400, "A chunk needs a name and a size of at least 0")
            with open(os.path.join(directory, name), "wb") as f:
                if data:
                    raw = data.encode("utf-8")
                    f.write((raw * (size // len(raw) + 1))[:size])
                else:
                    f.truncate(size)
