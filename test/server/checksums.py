"""Content checksums as the server family writes them: "TYPE:hex", several separated by blanks."""

import hashlib
import zlib


class _Adler32:
    def __init__(self):
        self._value = 1

    def update(self, data):
        self._value = zlib.adler32(data, self._value)

    def hexdigest(self):
        # Without leading zeros, as the client writes Adler-32.
        return "%x" % self._value


_FACTORIES = {
    "MD5": hashlib.md5,
    "SHA1": hashlib.sha1,
    "SHA256": hashlib.sha256,
    "SHA3-256": hashlib.sha3_256,
    "ADLER32": _Adler32,
}

# What the listing reports for files whose upload carried no checksum.
LISTED_TYPES = ("SHA1", "MD5", "ADLER32")


def known_type(name):
    """The canonical type name for a name in any letter case, or None."""
    upper = name.upper()
    return upper if upper in _FACTORIES else None


def hashers(types):
    return {t: _FACTORIES[t]() for t in types}


def same_checksum(type_name, expected, actual_hex):
    """Compares without regard to letter case; Adler-32 also without regard to leading zeros."""
    expected = expected.strip().lower()
    if type_name == "ADLER32":
        try:
            return int(expected, 16) == int(actual_hex, 16)
        except ValueError:
            return False
    return expected == actual_hex.lower()


def parse_header(value):
    """'type:checksum' -> (type as sent, checksum) or None when malformed."""
    type_name, sep, checksum = value.strip().partition(":")
    if not sep or not type_name or not checksum:
        return None
    return type_name, checksum


def compute_file(path, types=LISTED_TYPES):
    hs = hashers(types)
    with open(path, "rb") as f:
        while True:
            data = f.read(1024 * 1024)
            if not data:
                break
            for h in hs.values():
                h.update(data)
    return " ".join("%s:%s" % (t, hs[t].hexdigest()) for t in types)
