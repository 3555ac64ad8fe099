"""Sharing state of entries, set by tests through the control endpoint: permission letters,
outgoing shares (share types), mount roots (external storage or a share received from another
user, with its share attributes) and the server's data fingerprint.

Each entry keeps its own ShareInfo (Node.share), which moves with it. A change gives the entry
and every folder above it a new ETag, as a real server's ETag propagation does, so that a
client's next discovery looks at it.
"""

import json

from httpcore import HttpError

MOUNT_KINDS = ("external", "share")
# Letters a server may send for files and for folders.
FILE_LETTERS = "SRGDNVWMm"
FOLDER_LETTERS = "SRGDNVCKMm"
DEFAULT_FILE = "RGDNVW"
DEFAULT_FOLDER = "RGDNVCK"


class ShareInfo:
    __slots__ = ("permissions", "inherit", "share_types", "mount", "attributes")

    def __init__(self):
        self.permissions = None  # letters set on this entry, or None
        self.inherit = False  # the letters hold for everything below as well
        self.share_types = []  # outgoing shares of this entry (tw:share-types)
        self.mount = None  # None or one of MOUNT_KINDS: this entry is a mount root
        self.attributes = None  # share attributes (JSON text) of a received share

    def empty(self):
        return (self.permissions is None and not self.share_types and self.mount is None
                and self.attributes is None)


def _info(node):
    if node.share is None:
        node.share = ShareInfo()
    return node.share


def _tidy(node):
    if node.share is not None and node.share.empty():
        node.share = None


ALL_LETTERS = "SRGDNVWCKMm"


def check_letters(letters):
    if not isinstance(letters, str) or any(c not in ALL_LETTERS for c in letters):
        raise HttpError(400, "permissions are letters out of %s" % ALL_LETTERS)
    return letters


def set_permissions(storage, node, letters, inherit):
    with storage.lock:
        info = _info(node)
        info.permissions = None if letters is None else check_letters(letters)
        info.inherit = bool(inherit) and letters is not None
        _tidy(node)
        storage.renew_etags(node)


def set_share_types(storage, node, share_types):
    if not isinstance(share_types, list) or not all(
            isinstance(t, int) and not isinstance(t, bool) and t >= 0 for t in share_types):
        raise HttpError(400, "shareTypes is a list of share type numbers")
    with storage.lock:
        _info(node).share_types = list(share_types)
        _tidy(node)
        storage.renew_etags(node)


def set_mount(storage, node, kind, attributes=None):
    if kind is not None and kind not in MOUNT_KINDS:
        raise HttpError(400, "kind is one of %s, or null" % ", ".join(MOUNT_KINDS))
    if not node.is_dir or node.parent is None:
        raise HttpError(400, "only a folder below the user's root can be a mount root")
    if attributes is not None:
        if kind != "share" or not isinstance(attributes, list):
            raise HttpError(400, "attributes are a JSON array, only for a received share")
        attributes = json.dumps(attributes, separators=(",", ":"))
    with storage.lock:
        info = _info(node)
        info.mount = kind
        info.attributes = attributes
        _tidy(node)
        storage.renew_etags(node)


def _mount_of(node):
    """The nearest mount root at or above the entry, or None."""
    while node is not None:
        if node.share is not None and node.share.mount is not None:
            return node
        node = node.parent
    return None


def permission_letters(node):
    """The "permissions" property: letters set on the entry, else those a folder above set
    for everything below, else the defaults; limited to what fits the entry's kind (no W on
    folders, no C or K on files); inside a mount "M" is added, inside a received share "S"."""
    letters = None
    current = node
    while current is not None:
        info = current.share
        if info is not None and info.permissions is not None and (current is node or info.inherit):
            letters = info.permissions
            break
        current = current.parent
    if letters is None:
        letters = DEFAULT_FOLDER if node.is_dir else DEFAULT_FILE
    allowed = FOLDER_LETTERS if node.is_dir else FILE_LETTERS
    letters = "".join(c for c in letters if c in allowed)
    root = _mount_of(node)
    if root is not None:
        if root.share.mount == "share" and "S" not in letters:
            letters = "S" + letters
        if "M" not in letters:
            letters += "M"
    return letters


def share_types(node):
    return list(node.share.share_types) if node.share is not None else []


def is_mount_root(node):
    return node.share is not None and node.share.mount is not None


def share_attributes(node):
    """The attributes of the received share the entry lies in; "[]" elsewhere."""
    root = _mount_of(node)
    if root is not None and root.share.attributes is not None:
        return root.share.attributes
    return "[]"
