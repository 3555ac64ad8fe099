"""The old chunked upload: chunk i of n of a file travels as a PUT to the sibling name
"<name>-chunking-<transfer id>-<n>-<i>" with "TW-Chunked: 1". The server keeps the chunks of a
transfer (also across client runs, so an upload can resume) and, once it has all of them,
assembles the file and answers that request like a whole upload, with ETag and file id; the
other chunks are answered 201 without an ETag. "TW-Total-Length" and the checksum the
completing request declares must match the assembled file."""

import hashlib
import os
import re
import shutil
import threading

import uploads
from httpcore import HttpError, Response

CHUNK_NAME = re.compile(r"^(.+)-chunking-(\d+)-(\d+)-(\d+)$")
_lock = threading.Lock()


def is_chunk(request, name):
    return bool(request.header("TW-Chunked")) and CHUNK_NAME.match(name) is not None


def _chunk_dir(storage, user, segments, transfer_id):
    key = hashlib.sha1(("\0".join([user] + segments + [transfer_id])).encode(
        "utf-8", "surrogatepass")).hexdigest()
    return os.path.join(storage.upload_dir, "chunks-v1", key)


def put_chunk(dav, request, user, segments):
    name, transfer_id, total, index = CHUNK_NAME.match(segments[-1]).groups()
    total, index = int(total), int(index)
    if total < 1 or index >= total:
        raise HttpError(400, "Invalid chunk number %d of %d" % (index, total), "BadRequest")
    target = segments[:-1] + [name]
    uploads.check_target(dav, request, user, target)
    declared = uploads.declared_checksum(request)
    directory = _chunk_dir(dav.storage, user.name, target, transfer_id)
    tmp_path = uploads.receive_body(dav.storage, request)
    assembled = None
    try:
        with _lock:
            os.makedirs(directory, exist_ok=True)
            os.replace(tmp_path, os.path.join(directory, str(index)))
            if not all(os.path.exists(os.path.join(directory, str(i))) for i in range(total)):
                return Response(201)
            f, assembled = dav.storage.new_upload_file()
            with f:
                for i in range(total):
                    with open(os.path.join(directory, str(i)), "rb") as part:
                        shutil.copyfileobj(part, f, 1024 * 1024)
            # The transfer is used up whatever the outcome: a broken one starts afresh.
            shutil.rmtree(directory, ignore_errors=True)
        expected = request.header("TW-Total-Length")
        if expected is not None and expected.strip() != str(os.path.getsize(assembled)):
            raise HttpError(400, "The chunks add up to %d bytes, not %s" % (
                os.path.getsize(assembled), expected.strip()), "BadRequest")
        return uploads.store(dav, request, user, target, assembled, declared)
    finally:
        for path in (tmp_path, assembled):
            if path and os.path.exists(path):
                os.unlink(path)
