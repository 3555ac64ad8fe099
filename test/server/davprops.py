"""The WebDAV properties the server reports, one registered function each.

A property function takes a PropContext and returns the value: a text, an Element list (child
elements), or None when the entry has no such property (it then lands in the 404 propstat).
Tests can override any property of an entry, registered or not (Node.props); an override of
None makes the property absent. Later features register further properties here.
"""

import mimetypes

import davnamespaces as ns
import e2efolders
import shares
import sharingapi
from httpcore import http_date

# Clark name -> Property, in the order an allprop answer lists them.
PROPERTIES = {}

UNLIMITED_QUOTA = -3


class Elements:
    """Child elements of a property: a list of (Clark name, text), or of (Clark name, text,
    {Clark name: attribute text})."""

    def __init__(self, items=()):
        self.items = list(items)


class Property:
    def __init__(self, name, compute, from_override=None, allprop=True):
        self.name = name
        self.compute = compute
        self.from_override = from_override or (lambda text: text)
        self.allprop = allprop


class PropContext:
    def __init__(self, storage, user, node, base_url=""):
        self.storage = storage
        self.user = user  # auth.User
        self.node = node
        self.base_url = base_url  # scheme and authority the client used, for links


def register(namespace, local, from_override=None, allprop=True):
    def wrap(fn):
        name = ns.clark(namespace, local)
        PROPERTIES[name] = Property(name, fn, from_override, allprop)
        return fn
    return wrap


def value_of(ctx, name):
    node = ctx.node
    prop = PROPERTIES.get(name)
    if name in node.props:
        text = node.props[name]
        if text is None:
            return None
        return prop.from_override(text) if prop else text
    if prop is None:
        return None
    return prop.compute(ctx)


def allprop_names(node):
    names = [name for name, prop in PROPERTIES.items() if prop.allprop]
    names += [name for name in node.props if name not in PROPERTIES]
    return names


# -- DAV: ----------------------------------------------------------------------------------

@register(ns.DAV, "resourcetype",
          from_override=lambda t: Elements([(ns.clark(ns.DAV, "collection"), "")])
          if "collection" in t else "")
def _resourcetype(ctx):
    return Elements([(ns.clark(ns.DAV, "collection"), "")]) if ctx.node.is_dir else ""


@register(ns.DAV, "getlastmodified")
def _getlastmodified(ctx):
    return http_date(ctx.node.mtime)


@register(ns.DAV, "getcontentlength")
def _getcontentlength(ctx):
    return None if ctx.node.is_dir else str(ctx.node.size)


@register(ns.DAV, "getcontenttype")
def _getcontenttype(ctx):
    if ctx.node.is_dir:
        return None
    return mimetypes.guess_type(ctx.node.name, strict=False)[0] or "application/octet-stream"


@register(ns.DAV, "getetag")
def _getetag(ctx):
    return '"%s"' % ctx.node.etag


def _quota_available(ctx):
    quota = ctx.user.quota
    if quota is None:
        return UNLIMITED_QUOTA
    root = ctx.storage.lookup(ctx.user.name, [], deep=True)
    return max(0, quota - root.size)


@register(ns.DAV, "quota-used-bytes")
def _quota_used(ctx):
    return str(ctx.node.size) if ctx.node.is_dir else None


@register(ns.DAV, "quota-available-bytes")
def _quota_available_bytes(ctx):
    return str(_quota_available(ctx)) if ctx.node.is_dir else None


# -- tw: -----------------------------------------------------------------------------------

@register(ns.TW, "id")
def _id(ctx):
    return ctx.storage.file_id(ctx.node)


@register(ns.TW, "fileid")
def _fileid(ctx):
    return str(ctx.node.fileid)


@register(ns.TW, "privatelink")
def _privatelink(ctx):
    return "%s/index.php/f/%d" % (ctx.base_url, ctx.node.fileid)


@register(ns.TW, "permissions")
def _permissions(ctx):
    return shares.permission_letters(ctx.node)


@register(ns.TW, "size")
def _size(ctx):
    return str(ctx.node.size)


@register(ns.TW, "checksums",
          from_override=lambda t: Elements([(ns.clark(ns.TW, "checksum"), t)]))
def _checksums(ctx):
    if ctx.node.is_dir:
        return None
    value = ctx.storage.listed_checksums(ctx.user.name, ctx.node)
    if value is None:
        return None
    return Elements([(ns.clark(ns.TW, "checksum"), value)])


def _share_types_override(text):
    return Elements([(ns.clark(ns.TW, "share-type"), t.strip())
                     for t in text.split(",") if t.strip()])


@register(ns.TW, "share-types", from_override=_share_types_override)
def _share_types(ctx):
    return Elements([(ns.clark(ns.TW, "share-type"), str(t)) for t in shares.share_types(ctx.node)])


@register(ns.TW, "owner-id", allprop=False)
def _owner_id(ctx):
    return sharingapi.owner_of(sharingapi.of_storage(ctx.storage), ctx.user, ctx.node)[0]


@register(ns.TW, "owner-display-name", allprop=False)
def _owner_display_name(ctx):
    return sharingapi.owner_of(sharingapi.of_storage(ctx.storage), ctx.user, ctx.node)[1]


@register(ns.OCS, "share-permissions", allprop=False)
def _share_permissions(ctx):
    return sharingapi.share_permissions(sharingapi.of_storage(ctx.storage), ctx.user.name, ctx.node)


@register(ns.TW, "data-fingerprint")
def _data_fingerprint(ctx):
    # Only the user's root carries it.
    return ctx.storage.data_fingerprint if ctx.node.parent is None else None


@register(ns.TW, "downloadURL")
def _download_url(ctx):
    return None


@register(ns.TW, "dDC")
def _ddc(ctx):
    return None


# -- vy: -----------------------------------------------------------------------------------

@register(ns.VY, "is-encrypted")
def _is_encrypted(ctx):
    return "1" if e2efolders.is_encrypted(ctx.storage, ctx.node) else "0"


@register(ns.VY, "is-mount-root")
def _is_mount_root(ctx):
    return "true" if shares.is_mount_root(ctx.node) else "false"


@register(ns.VY, "share-attributes")
def _share_attributes(ctx):
    return shares.share_attributes(ctx.node)


@register(ns.VY, "metadata-files-live-photo")
def _live_photo(ctx):
    return None
