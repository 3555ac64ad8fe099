"""Uploads (PUT): the body goes to a temporary file first and is put in place only when all of
it arrived and the checksum it declared ("TW-Checksum") matched. The modification time comes
from "X-TW-Mtime" (answered with "X-TW-MTime: accepted"), the answer carries the entry's ETag
and file id, "If-Match" guards against overwriting a version the client never saw and
"If-None-Match: *" against replacing a file that appeared since the client looked.
Old-protocol chunks (oldchunking.py) and asynchronous completion (polling.py) build on this."""

import os

import checksums
import e2efolders
import locks
import names
import oldchunking
import permissions
import polling
from httpcore import HttpError, Response


def parse_mtime(request):
    value = request.header("X-TW-Mtime")
    if not value:
        return None
    try:
        mtime = float(value)
    except ValueError:
        return None
    if mtime <= 0 or mtime != mtime or mtime > 1e11:
        return None
    return mtime


def declared_checksum(request):
    """(type as sent, checksum) of "TW-Checksum", or None; an unknown type is not checked."""
    header = request.header("TW-Checksum")
    return checksums.parse_header(header) if header else None


def verify_checksum(declared, path):
    if declared is None:
        return
    known = checksums.known_type(declared[0])
    if not known:
        return
    h = checksums.hashers([known])[known]
    with open(path, "rb") as f:
        while True:
            data = f.read(1024 * 1024)
            if not data:
                break
            h.update(data)
    if not checksums.same_checksum(known, declared[1], h.hexdigest()):
        raise HttpError(400, "The computed checksum does not match the one received from the "
                        "client.", "BadRequest")


def receive_body(storage, request):
    """The whole body in a new temporary file; its path. Raises when the body breaks off."""
    f, tmp_path = storage.new_upload_file()
    try:
        with f:
            for data in request.iter_body():
                f.write(data)
    except BaseException:
        # A reset of the server may have emptied the upload area under a slow upload.
        if os.path.exists(tmp_path):
            os.unlink(tmp_path)
        raise
    return tmp_path


def check_target(dav, request, user, segments, preconditions=True):
    """Refuses a PUT that could not be stored (before any of its body is read). Without
    `preconditions` the request's If-Match and If-None-Match are not about the target (the
    MOVE that assembles an upload folder's file names the folder's file)."""
    storage = dav.storage
    if not segments:
        raise HttpError(409, "Cannot write the root folder", "Conflict")
    with storage.lock:
        parent = storage.lookup(user.name, segments[:-1])
        if parent is None or not parent.is_dir:
            raise HttpError(409, "The parent folder does not exist", "Conflict")
        node = storage.lookup(user.name, segments)
        if node is not None and node.is_dir:
            raise HttpError(409, "A folder of that name exists", "Conflict")
        if preconditions:
            dav._check_preconditions(request, node)
        if node is None:
            names.check_new(dav.state, segments[-1])
        permissions.check_put(storage, user, parent, node)
        e2efolders.check_change(storage, user.name, segments,
                                request.header(e2efolders.TOKEN_HEADER))
        locks.check_unlocked(storage, user, segments, dav._lock_tokens(request, user))


def store(dav, request, user, segments, tmp_path, declared, check=None):
    """Checks and puts a complete body in place; the answer of a synchronous upload. The
    checks (`check`, else check_target()) hold until the file is in place: a version another
    client stored meanwhile is never replaced unseen."""
    check = check or (lambda: check_target(dav, request, user, segments))
    check()
    verify_checksum(declared, tmp_path)
    mtime = parse_mtime(request)
    upload_checksum = "%s:%s" % declared if declared else None
    with dav.storage.lock:
        check()
        node, created = dav.storage.write_file(user.name, segments, tmp_path, mtime,
                                               upload_checksum)
        r = Response(201 if created else 204)
        dav._entry_headers(r, node)
    if mtime is not None:
        r.add_header("X-TW-MTime", "accepted")
    return r


def put(dav, request, user, segments):
    if segments and oldchunking.is_chunk(request, segments[-1]):
        return oldchunking.put_chunk(dav, request, user, segments)
    check_target(dav, request, user, segments)
    declared = declared_checksum(request)
    tmp_path = receive_body(dav.storage, request)
    try:
        if polling.wants_async(request):
            return polling.complete_later(dav.state, request, user,
                                          lambda: store(dav, request, user, segments, tmp_path,
                                                        declared))
        return store(dav, request, user, segments, tmp_path, declared)
    finally:
        if os.path.exists(tmp_path):
            os.unlink(tmp_path)
