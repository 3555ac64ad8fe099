"""User avatars: /remote.php/dav/avatars/<user>/<size>.png and the older
/index.php/avatar/<user>/<size>; a square PNG in a colour of the user's own, for a logged-in
client."""

import hashlib
import struct
import zlib

from httpcore import HttpError, Response

DAV_PREFIX = "/remote.php/dav/avatars/"
LEGACY_PREFIX = "/index.php/avatar/"
MAX_SIZE = 1024


def png(width, height, rgb):
    """A PNG image of one colour, written with the standard library only."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height))
            + chunk(b"IEND", b""))


class Avatars:
    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path.startswith(DAV_PREFIX) or path.startswith(LEGACY_PREFIX)

    def error_response(self, request, error):
        r = Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                     content_type="text/plain; charset=utf-8")
        if error.status == 401:
            r.add_header("WWW-Authenticate", self.state.users.challenge())
        return r

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        self.state.authenticate(request)
        if request.path.startswith(DAV_PREFIX):
            name, _, size = request.path[len(DAV_PREFIX):].partition("/")
            if not size.endswith(".png"):
                raise HttpError(404, "Avatars are PNG images")
            size = size[:-len(".png")]
        else:
            name, _, size = request.path[len(LEGACY_PREFIX):].partition("/")
        if self.state.users.get(name) is None:
            raise HttpError(404, "No such user")
        if not size.isdigit() or not 0 < int(size) <= MAX_SIZE:
            raise HttpError(400, "The size must lie between 1 and %d" % MAX_SIZE)
        colour = hashlib.sha256(name.encode("utf-8")).digest()[:3]
        return Response(200, png(int(size), int(size), colour), content_type="image/png")
