"""What downloads need beyond a plain GET: the preconditions a GET honours, the checksum
recalculation a client asks for with PATCH and "X-Recalculate-Hash", and the stored checksum
that tests set (a file written straight into the data folder has none; a wrong one stands for
a file spoiled in transit or at rest)."""

import checksums
from httpcore import HttpError, Response


def _etags(value):
    return [v.strip()[2:] if v.strip().startswith("W/") else v.strip()
            for v in value.split(",") if v.strip()]


def check_get_preconditions(request, node):
    """If-Match fails with 412 and If-None-Match with 304, as for any entity of the server."""
    etag = '"%s"' % node.etag
    if_match = request.header("If-Match")
    if if_match is not None:
        tags = _etags(if_match)
        if "*" not in tags and etag not in tags and node.etag not in tags:
            raise HttpError(412, "An If-Match header was specified, but none of the ETags "
                            "matched", "PreconditionFailed")
    if_none_match = request.header("If-None-Match")
    if if_none_match is not None:
        tags = _etags(if_none_match)
        if "*" in tags or etag in tags or node.etag in tags:
            return Response(304, headers=[("ETag", etag)])
    return None


def recalculate(storage, user, segments, request):
    """PATCH with X-Recalculate-Hash: the server computes the checksum of the stored file
    again, keeps it as the file's checksum and answers it in TW-Checksum."""
    wanted = (request.header("X-Recalculate-Hash") or "").strip()
    if not wanted:
        raise HttpError(400, "PATCH needs the header X-Recalculate-Hash", "BadRequest")
    type_name = checksums.known_type(wanted)
    if type_name is None:
        raise HttpError(400, "Unsupported hash type %s" % wanted, "BadRequest")
    with storage.lock:
        node = storage.lookup(user, segments)
        if node is None:
            raise HttpError(404, "File with name %s could not be located" % "/".join(segments),
                            "NotFound")
        if node.is_dir:
            raise HttpError(400, "Checksums are kept for files only", "BadRequest")
        path = storage.fs_path(user, node.segments())
    value = checksums.compute_file(path, (type_name,))
    with storage.lock:
        node.upload_checksum = value
    return Response(200, headers=[("TW-Checksum", value)])


def set_stored_checksum(storage, user, segments, value):
    """The checksum the server keeps for a file (None: none); False when there is no file."""
    with storage.lock:
        node = storage.lookup(user, segments)
        if node is None or node.is_dir:
            return False
        node.upload_checksum = value
        return True
