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
from httpcore import HttpError, Response
from xmltext import escape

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


# What a URI may hold (RFC 3986).
_URI = re.compile(r"^[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=%]*$")


def check_tag(tag):
    """A tag with a raw blank, a non-ASCII letter or another byte a URI cannot hold makes the
    If header malformed: 400, as for any header that breaks its grammar."""
    if not _URI.match(tag.strip()):
        raise HttpError(400, "The If header names a resource that is no URI: %s" % tag.strip(),
                        "BadRequest")


def tag_resolver(files_prefix, user):
    """resource_of() for submitted_tokens(): tags are URLs or absolute paths below the
    user's WebDAV files, percent-encoded as URIs are; compared decoded, as the server decodes
    the request path."""
    def resource_of(url):
        check_tag(url)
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
                           ("lock-time", "time"), ("lock-timeout", "timeout")):
    davprops.register(ns.VY, _local, allprop=False)(_locked_value(_attribute))


# The token lets whoever names it past the lock, so a listing hands it to the lock's owner
# only, as the LOCK answer does; anybody else sees the lock without the key to it.
@davprops.register(ns.VY, "lock-token", allprop=False)
def _lock_token(ctx):
    lock = lock_of(ctx.node)
    if lock is None or ctx.user is None or ctx.user.name != lock.owner:
        return None
    return lock.token


# -- LOCK and UNLOCK -------------------------------------------------------------------------
#
# With "X-User-Lock: 1" these are the locking extension's own requests, not class-2 WebDAV
# locks (which this server does not offer; its DAV header says "1, 3"). "X-User-Lock-Type" asks
# for a user lock (0, the default), an application lock (1) or a token lock (2); LOCK honours
# "If-Match". Every answer, success or failure, carries the entry's lock properties and ETag in
# a DAV:prop body as a real server sends them: 423 names whoever holds the lock, 412 on an
# UNLOCK says the entry is not locked. The token is shown to the lock's owner only.

XML_CONTENT_TYPE = "application/xml; charset=utf-8"

_PROPERTIES = (
    (ns.VY, "lock"), (ns.VY, "lock-owner-type"), (ns.VY, "lock-owner"),
    (ns.VY, "lock-owner-displayname"), (ns.VY, "lock-owner-editor"), (ns.VY, "lock-time"),
    (ns.VY, "lock-timeout"), (ns.VY, "lock-token"), (ns.DAV, "getetag"),
)


def _holds(lock, user):
    return lock is not None and lock.owner == user.name


def _answer(status, storage, user, node):
    with storage.lock:
        lock = lock_of(node)
        ctx = davprops.PropContext(storage, user, node)
        parts = ['<?xml version="1.0"?>\n<d:prop xmlns:d="DAV:" xmlns:vy="%s">' % ns.VY]
        for namespace, local in _PROPERTIES:
            value = davprops.value_of(ctx, ns.clark(namespace, local))
            if local == "lock-token" and not _holds(lock, user):
                value = None
            prefix = "d" if namespace == ns.DAV else "vy"
            parts.append("<%s:%s>%s</%s:%s>" % (prefix, local, escape(value or ""), prefix, local))
        parts.append("</d:prop>")
    return Response(status, "".join(parts).encode("utf-8"), content_type=XML_CONTENT_TYPE)


def _owner_type(request):
    value = (request.header("X-User-Lock-Type") or "0").strip()
    if not value.isdigit() or int(value) not in OWNER_TYPES:
        raise HttpError(400, "Invalid lock type %s" % value, "BadRequest")
    return int(value)


def _entry(storage, user, segments):
    if not segments:
        raise HttpError(405, "The root folder cannot be locked", "MethodNotAllowed")
    node = storage.lookup(user.name, segments)
    if node is None:
        raise HttpError(404, "File with name %s could not be located" % "/".join(segments),
                        "NotFound")
    return node


def _user_lock_requested(request):
    if (request.header("X-User-Lock") or "").strip() != "1":
        raise HttpError(501, "%s is not implemented" % request.method, "NotImplemented")


def _etag_matches(if_match, etag):
    tags = [t.strip() for t in if_match.split(",") if t.strip()]
    return "*" in tags or etag in [t[2:].strip('"') if t.startswith("W/") else t.strip('"')
                                   for t in tags]


def handle_lock(storage, request, user, segments):
    _user_lock_requested(request)
    owner_type = _owner_type(request)
    node = _entry(storage, user, segments)
    with storage.lock:
        current = lock_of(node)
        if current is not None and not _holds(current, user):
            return _answer(423, storage, user, node)
        if_match = request.header("If-Match")
        if if_match is not None and not _etag_matches(if_match, node.etag):
            return _answer(412, storage, user, node)
        if current is None or current.owner_type != owner_type:
            editor = "" if owner_type != APP_LOCK else (request.header("User-Agent") or "")
            set_lock(storage, node, Lock(user.name, user.display_name, owner_type,
                                                     editor))
    return _answer(200, storage, user, node)


def handle_unlock(storage, request, user, segments):
    _user_lock_requested(request)
    node = _entry(storage, user, segments)
    with storage.lock:
        current = lock_of(node)
        if current is None:
            return _answer(412, storage, user, node)
        if not _holds(current, user):
            return _answer(423, storage, user, node)
        clear_lock(storage, node)
    return _answer(200, storage, user, node)
