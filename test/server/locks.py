"""File locks (the server's file-locking extension): one lock per entry, kept on the node so
that it follows the entry through moves and ends with it.

A lock has an owner (a user id), an owner type (0 a user, 1 an application, 2 a token), an
optional editor application, the time it was taken, a time-out and an opaque token. Anybody
but the owner of a user lock must name the token in an "If" header to change the entry or to
delete a folder above it; without it the server answers 423 Locked, as a real one does. The
header's tagged lists count only for the resource they name (RFC 4918, 10.4.1); untagged
lists count for the request's own resource.

Tests set locks through the control endpoint; LOCK and UNLOCK requests can use set_lock() and
clear_lock() as they are.
"""

import re
import secrets
import time
import urllib.parse

import davnamespaces as ns
import davprops
from httpcore import HttpError

USER_LOCK, APP_LOCK, TOKEN_LOCK = 0, 1, 2
OWNER_TYPES = (USER_LOCK, APP_LOCK, TOKEN_LOCK)
DEFAULT_TIMEOUT = 30 * 60
TOKEN_PREFIX = "opaquelocktoken:"


class Lock:
    __slots__ = ("owner", "display_name", "owner_type", "editor", "time", "timeout", "token")

    def __init__(self, owner, display_name=None, owner_type=USER_LOCK, editor="",
                 lock_time=None, timeout=DEFAULT_TIMEOUT, token=None):
        self.owner = owner
        self.display_name = display_name or owner
        self.owner_type = owner_type
        self.editor = editor or ""
        self.time = int(time.time()) if lock_time is None else int(lock_time)
        self.timeout = int(timeout)
        self.token = token or secrets.token_hex(16)

    def expired(self, now=None):
        return self.timeout > 0 and (now or time.time()) >= self.time + self.timeout


def lock_of(node):
    """The node's lock while it holds; an expired lock is dropped here."""
    lock = node.lock
    if lock is not None and lock.expired():
        node.lock = None
        return None
    return lock


def set_lock(storage, node, lock):
    """Locks the entry (replacing a lock it had); its ETag and those above change, as the
    lock properties are part of what a listing reports."""
    with storage.lock:
        node.lock = lock
        storage.renew_etags(node)
    return lock


def clear_lock(storage, node):
    with storage.lock:
        if node.lock is not None:
            node.lock = None
            storage.renew_etags(node)


# -- the If header -------------------------------------------------------------------------

_LIST = re.compile(r"\s*(?:<(?P<tag>[^>]*)>\s*)?\((?P<conditions>[^)]*)\)")
_CONDITION = re.compile(r"(?P<not>Not\s+)?(?:<(?P<token>[^>]*)>|\[(?P<etag>[^\]]*)\])", re.I)


def submitted_tokens(if_header, resource_of):
    """The lock tokens the header submits, by resource: {segments tuple or None: {tokens}};
    None stands for untagged lists. resource_of(url) maps a tag to segments (None when the
    tag names nothing of this user's files; such lists are ignored)."""
    tokens = {}
    if not if_header:
        return tokens
    tag_key = None
    for match in _LIST.finditer(if_header):
        if match.group("tag") is not None:
            segments = resource_of(match.group("tag"))
            tag_key = "ignored" if segments is None else tuple(segments)
        if tag_key == "ignored":
            continue
        for condition in _CONDITION.finditer(match.group("conditions")):
            token = condition.group("token")
            if token is None or condition.group("not"):
                continue
            if token.startswith(TOKEN_PREFIX):
                token = token[len(TOKEN_PREFIX):]
            tokens.setdefault(tag_key, set()).add(token)
    return tokens


def tag_resolver(files_prefix, user):
    """resource_of() for submitted_tokens(): tags are URLs or absolute paths below the
    user's WebDAV files; compared decoded, as the server decodes the request path."""
    def resource_of(url):
        path = urllib.parse.urlsplit(url.strip()).path
        prefix = files_prefix + urllib.parse.quote(user, safe="") + "/"
        if path.rstrip("/") + "/" == prefix:
            return []
        if not path.startswith(prefix):
            return None
        segments = []
        for part in path[len(prefix):].split("/"):
            if part:
                segments.append(urllib.parse.unquote(part, errors="replace"))
        return segments
    return resource_of


# -- enforcement ---------------------------------------------------------------------------

def _may_change(lock, user, tokens):
    if lock.owner_type == USER_LOCK and lock.owner == user.name:
        return True
    return lock.token in tokens


def check_unlocked(storage, user, segments, tokens, subtree=False):
    """Raises 423 when the entry (with subtree: or anything below it) holds a lock the
    request may not pass. tokens: the result of submitted_tokens()."""
    with storage.lock:
        node = storage.lookup(user.name, segments, deep=subtree)
        if node is None:
            return
        untagged = tokens.get(None, set())
        pending = [(node, list(segments))]
        while pending:
            entry, path = pending.pop()
            lock = lock_of(entry)
            if lock is not None:
                allowed = untagged | tokens.get(tuple(path), set())
                if not _may_change(lock, user, allowed):
                    raise HttpError(423, '"%s" is locked' % "/".join(path), "Locked")
            if subtree and entry.is_dir:
                pending += [(child, path + [child.name]) for child in entry.children.values()]


# -- properties ----------------------------------------------------------------------------

def _locked_value(attribute):
    def compute(ctx):
        lock = lock_of(ctx.node)
        if lock is None:
            return None
        value = getattr(lock, attribute)
        return str(value)
    return compute


@davprops.register(ns.VY, "lock", allprop=False)
def _lock(ctx):
    return "1" if lock_of(ctx.node) is not None else "0"


for _local, _attribute in (("lock-owner", "owner"), ("lock-owner-displayname", "display_name"),
                           ("lock-owner-type", "owner_type"), ("lock-owner-editor", "editor"),
                           ("lock-time", "time"), ("lock-timeout", "timeout"),
                           ("lock-token", "token")):
    davprops.register(ns.VY, _local, allprop=False)(_locked_value(_attribute))
