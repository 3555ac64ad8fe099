"""WebDAV on the users' files below /remote.php/dav/files/<user>/."""

import mimetypes
import os
import urllib.parse
import xml.etree.ElementTree as ET

import chunking
import davnamespaces as ns
import davprops
import downloads
import e2efolders
import killswitch
import locks
import names
import permissions
import termsofservice
import trashbin
import uploads
from httpcore import HttpError, Response, http_date
from storage import split_path
from xmltext import escape, quoteattr

FILES_PREFIX = "/remote.php/dav/files/"
XML_CONTENT_TYPE = "application/xml; charset=utf-8"
MAX_PROPFIND_BODY = 1024 * 1024

EXCEPTIONS = {
    400: "BadRequest", 401: "NotAuthenticated", 403: "Forbidden", 404: "NotFound",
    405: "MethodNotAllowed", 409: "Conflict", 412: "PreconditionFailed",
    413: "RequestEntityTooLarge", 415: "UnsupportedMediaType",
    416: "RequestedRangeNotSatisfiable", 423: "Locked", 501: "NotImplemented",
    502: "BadGateway", 503: "ServiceUnavailable", 507: "InsufficientStorage",
}


def error_body(status, message, exception=None):
    name = exception or EXCEPTIONS.get(status, "Exception")
    if "\\" not in name:
        name = "Sabre\\DAV\\Exception\\" + name
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<d:error xmlns:d="DAV:" xmlns:s="%s">\n'
            '  <s:exception>%s</s:exception>\n'
            '  <s:message>%s</s:message>\n'
            '</d:error>\n' % (ns.ERRORS, escape(name), escape(message))).encode("utf-8")


def error_response(status, message, exception=None, headers=()):
    return Response(status, error_body(status, message, exception), list(headers),
                    content_type=XML_CONTENT_TYPE)


def quote_segment(name):
    return urllib.parse.quote(name, safe="")


def href_of(user, node):
    segments = node.segments()
    href = FILES_PREFIX + quote_segment(user) + "/" + "/".join(quote_segment(s) for s in segments)
    if node.is_dir and segments:
        href += "/"
    return href


# -- PROPFIND bodies -----------------------------------------------------------------------

def parse_propfind(body):
    """-> ('allprop', extra names) | ('propname', []) | ('prop', names)."""
    if not body.strip():
        return "allprop", []
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise HttpError(400, "The PROPFIND body is not well-formed XML: %s" % e, "BadRequest")
    if root.tag != ns.clark(ns.DAV, "propfind"):
        raise HttpError(400, "The root element of a PROPFIND body must be DAV:propfind",
                        "BadRequest")
    mode, names, include = None, [], []
    for child in root:
        if child.tag == ns.clark(ns.DAV, "allprop"):
            mode = "allprop"
        elif child.tag == ns.clark(ns.DAV, "propname"):
            mode = "propname"
        elif child.tag == ns.clark(ns.DAV, "prop"):
            mode = mode or "prop"
            names += [_clark_of(e.tag) for e in child]
        elif child.tag == ns.clark(ns.DAV, "include"):
            include += [_clark_of(e.tag) for e in child]
    if mode is None:
        raise HttpError(400, "A PROPFIND body needs prop, allprop or propname", "BadRequest")
    if mode == "allprop":
        return mode, _unique(include)
    return mode, _unique(names)


def _clark_of(tag):
    return tag if tag.startswith("{") else "{}" + tag


def _unique(names):
    seen, out = set(), []
    for n in names:
        if n not in seen:
            seen.add(n)
            out.append(n)
    return out


# Clark name -> (empty element, start tag, end tag): a listing writes the same few names for
# every entry, and working out their prefixes each time was most of its cost.
_TAGS = {}
_TAGS_LIMIT = 4096


def _tags_of(name):
    tags = _TAGS.get(name)
    if tags is None:
        namespace, local = ns.split_clark(name)
        prefix = ns.PREFIXES.get(namespace)
        if prefix is not None:
            tag, decl = "%s:%s" % (prefix, local), ""
        elif namespace:
            tag, decl = "x:%s" % local, " xmlns:x=%s" % quoteattr(namespace)
        else:
            tag, decl = local, ' xmlns=""'
        tags = ("<%s%s/>" % (tag, decl), "<%s%s>" % (tag, decl), "</%s>" % tag)
        if len(_TAGS) >= _TAGS_LIMIT:
            _TAGS.clear()  # names a client made up; the usual ones come back at once
        _TAGS[name] = tags
    return tags


class _XmlWriter:
    """Writes property elements, declaring namespaces the root does not know in place."""

    def __init__(self):
        self.parts = []

    def element(self, name, value, attributes=None):
        empty, start, end = _tags_of(name)
        if attributes:
            # Attributes name their namespace with a prefix the root declares.
            extra = "".join(" %s:%s=%s" % (ns.PREFIXES[ns.split_clark(key)[0]], ns.split_clark(key)[1],
                                           quoteattr(text)) for key, text in attributes.items())
            empty, start = empty[:-2] + extra + "/>", start[:-1] + extra + ">"
        if value is None or value == "":
            self.parts.append(empty)
        elif isinstance(value, davprops.Elements):
            self.parts.append(start)
            for item in value.items:
                self.element(*item)
            self.parts.append(end)
        else:
            self.parts.append(start + escape(str(value)) + end)


def render_multistatus(responses):
    """responses: (href, [(name, value)] found, [name] missing)."""
    declarations = " ".join('xmlns:%s="%s"' % (prefix, uri) for uri, prefix in ns.PREFIXES.items())
    w = _XmlWriter()
    parts = w.parts
    parts.append('<?xml version="1.0"?>\n<d:multistatus %s>' % declarations)
    for href, found, missing in responses:
        parts.append("<d:response><d:href>%s</d:href>" % escape(href))
        if found:
            parts.append("<d:propstat><d:prop>")
            for name, value in found:
                # The common case in place: a text value of a name written before.
                tags = _TAGS.get(name)
                if tags is not None and type(value) is str:
                    parts.append(tags[1] + escape(value) + tags[2] if value else tags[0])
                else:
                    w.element(name, value)
            parts.append("</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>")
        if missing:
            parts.append("<d:propstat><d:prop>")
            for name in missing:
                parts.append(_tags_of(name)[0])
            parts.append("</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>")
        parts.append("</d:response>")
    parts.append("</d:multistatus>\n")
    return "".join(parts).encode("utf-8")


# -- PROPPATCH bodies ----------------------------------------------------------------------

def parse_proppatch(body):
    """-> [(Clark name, text, or None to remove)] in document order."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise HttpError(400, "The PROPPATCH body is not well-formed XML: %s" % e, "BadRequest")
    if root.tag != ns.clark(ns.DAV, "propertyupdate"):
        raise HttpError(400, "The root element of a PROPPATCH body must be DAV:propertyupdate",
                        "BadRequest")
    updates = []
    for action in root:
        is_set = action.tag == ns.clark(ns.DAV, "set")
        if not is_set and action.tag != ns.clark(ns.DAV, "remove"):
            continue
        for prop in action:
            if prop.tag != ns.clark(ns.DAV, "prop"):
                continue
            for element in prop:
                updates.append((_clark_of(element.tag),
                                "".join(element.itertext()) if is_set else None))
    return updates


def render_propstats(href, groups):
    """groups: [(status line, [names])], each group one propstat."""
    declarations = " ".join('xmlns:%s="%s"' % (prefix, uri) for uri, prefix in ns.PREFIXES.items())
    w = _XmlWriter()
    w.parts.append('<?xml version="1.0"?>\n<d:multistatus %s>' % declarations)
    w.parts.append("<d:response><d:href>%s</d:href>" % escape(href))
    for status, names in groups:
        if names:
            w.parts.append("<d:propstat><d:prop>")
            for name in names:
                w.element(name, None)
            w.parts.append("</d:prop><d:status>%s</d:status></d:propstat>" % status)
    w.parts.append("</d:response></d:multistatus>\n")
    return "".join(w.parts).encode("utf-8")


# -- ranges --------------------------------------------------------------------------------

UNSATISFIABLE = "unsatisfiable"


def parse_range(header, size):
    """-> None (serve the whole file), (first, last) inclusive, or UNSATISFIABLE."""
    if not header:
        return None
    unit, _, spec = header.partition("=")
    if unit.strip().lower() != "bytes" or "," in spec:
        return None  # other units and several ranges: the whole file
    first, dash, last = spec.strip().partition("-")
    if not dash:
        return None
    try:
        if first == "":
            length = int(last)
            if length <= 0 or size == 0:
                return UNSATISFIABLE
            return max(0, size - length), size - 1
        start = int(first)
        end = int(last) if last else None
    except ValueError:
        return None
    if start < 0 or (end is not None and end < start):
        return None
    if start >= size:
        return UNSATISFIABLE
    return start, size - 1 if end is None else min(end, size - 1)


def _etag_list(value):
    return [v.strip() for v in value.split(",") if v.strip()]


def _strip_quotes(etag):
    if etag.startswith("W/"):
        etag = etag[2:]
    return etag.strip('"')


class WebDav:
    METHODS = ("OPTIONS", "PROPFIND", "PROPPATCH", "GET", "HEAD", "PUT", "MKCOL", "MOVE",
               "DELETE", "LOCK", "UNLOCK", "PATCH")

    def __init__(self, state):
        self.state = state
        self.storage = state.storage

    @staticmethod
    def matches(path):
        return path == "/remote.php/dav" or path.startswith("/remote.php/dav/")

    def error_response(self, request, error):
        headers = list(error.headers)
        if error.status == 401:
            headers.append(("WWW-Authenticate", self.state.users.challenge()))
        return error_response(error.status, error.message, error.exception, headers)

    def handle(self, request):
        return killswitch.switch_of(self.state).on_request(request, lambda: self._handle(request))

    def _handle(self, request):
        user = self.state.authenticate(request)
        termsofservice.terms_of(self.state).check_webdav(user)
        if chunking.matches(request):
            return chunking.handle(self, request, user)
        if not request.raw_path.startswith(FILES_PREFIX):
            raise HttpError(404, "Nothing lives at %s" % request.path, "NotFound")
        owner, _, rest = request.raw_path[len(FILES_PREFIX):].partition("/")
        owner = urllib.parse.unquote(owner, errors="replace")
        if owner != user.name:
            raise HttpError(403, "Access to the files of another user is not allowed",
                            "Forbidden")
        segments = split_path(rest)
        if request.method not in self.METHODS:
            raise HttpError(501, "%s is not implemented" % request.method, "NotImplemented")
        return getattr(self, "do_" + request.method)(request, user, segments)

    # -- methods ---------------------------------------------------------------------------

    def do_OPTIONS(self, request, user, segments):
        r = Response(200)
        r.add_header("DAV", "1, 3")
        r.add_header("Allow", ", ".join(self.METHODS))
        return r

    def do_PROPFIND(self, request, user, segments):
        depth = (request.header("Depth") or "1").strip().lower()
        if depth not in ("0", "1", "infinity"):
            raise HttpError(400, "Invalid Depth %s" % depth, "BadRequest")
        mode, names = parse_propfind(request.read_body(MAX_PROPFIND_BODY))
        node = self.storage.lookup(user.name, segments, deep=True)
        if node is None:
            raise HttpError(404, "File with name %s could not be located" % "/".join(segments),
                            "NotFound")
        responses = []
        base_url = self._base_url(request)
        with self.storage.lock:
            href = getattr(request, "webroot", "") + href_of(user.name, node)
            responses.append(self._propstat(base_url, user, node, href, mode, names))
            if depth != "0" and node.is_dir:
                # A folder's href ends with "/": its children's follow from it.
                for entry in node.sorted_children():
                    child_href = href + quote_segment(entry.name) + ("/" if entry.is_dir else "")
                    responses.append(self._propstat(base_url, user, entry, child_href, mode, names))
        return Response(207, render_multistatus(responses), content_type=XML_CONTENT_TYPE)

    def do_PROPPATCH(self, request, user, segments):
        """Dead properties are stored on the entry and listed like any other; the server's own
        (live) properties cannot be set. Like a WebDAV server it changes all or nothing."""
        updates = parse_proppatch(request.read_body(MAX_PROPFIND_BODY))
        with self.storage.lock:
            node = self.storage.lookup(user.name, segments)
            if node is None:
                raise HttpError(404, "File with name %s could not be located" % "/".join(segments),
                                "NotFound")
            names = [name for name, _ in updates]
            refused = [name for name in names if name in davprops.PROPERTIES]
            if refused:
                groups = [("HTTP/1.1 403 Forbidden", refused),
                          ("HTTP/1.1 424 Failed Dependency",
                           [n for n in names if n not in refused])]
            else:
                for name, value in updates:
                    if value is None:
                        node.props.pop(name, None)
                    else:
                        node.props[name] = value
                groups = [("HTTP/1.1 200 OK", names)]
            href = getattr(request, "webroot", "") + href_of(user.name, node)
        return Response(207, render_propstats(href, groups), content_type=XML_CONTENT_TYPE)

    @staticmethod
    def _base_url(request):
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        return "%s://%s" % ("https" if tls else "http", request.header("Host") or "127.0.0.1")

    def _propstat(self, base_url, user, node, href, mode, names):
        ctx = davprops.PropContext(self.storage, user, node, base_url)
        found, missing = [], []
        if mode == "propname":
            found = [(name, None) for name in davprops.allprop_names(node)
                     if davprops.value_of(ctx, name) is not None]
        else:
            wanted = names
            if mode == "allprop":
                wanted = davprops.allprop_names(node) + [n for n in names if n not in
                                                         davprops.allprop_names(node)]
            overridden = node.props
            registered = davprops.PROPERTIES
            for name in wanted:
                # The common case in place of value_of: a registered property, not overridden.
                if name in overridden:
                    value = davprops.value_of(ctx, name)
                else:
                    prop = registered.get(name)
                    value = prop.compute(ctx) if prop is not None else None
                if value is None:
                    if mode == "prop" or name in names:
                        missing.append(name)
                else:
                    found.append((name, value))
        return href, found, missing

    def _entry_headers(self, response, node):
        etag = '"%s"' % node.etag
        response.add_header("ETag", etag)
        response.add_header("TW-ETag", etag)
        response.add_header("TW-FileId", self.storage.file_id(node))

    def do_HEAD(self, request, user, segments):
        return self.do_GET(request, user, segments)

    def do_GET(self, request, user, segments):
        with self.storage.lock:
            node = self.storage.lookup(user.name, segments, deep=False)
            if node is None:
                raise HttpError(404, "File with name %s could not be located"
                                % "/".join(segments), "NotFound")
            if node.is_dir:
                if request.method == "HEAD":
                    # A folder's ETag covers everything below it.
                    node = self.storage.lookup(user.name, segments, deep=True)
                    r = Response(200)
                    self._entry_headers(r, node)
                    r.add_header("Last-Modified", http_date(node.mtime))
                    return r
                raise HttpError(405, "GET is not allowed on a folder", "MethodNotAllowed")
            try:
                f = self.storage.open_file(user.name, node)
            except OSError as e:
                raise HttpError(403, "Could not read the file: %s" % e.strerror, "Forbidden")
            size = os.fstat(f.fileno()).st_size
            etag = node.etag
            unmodified = downloads.check_get_preconditions(request, node)
            if unmodified is not None:
                f.close()
                return unmodified
            headers = [("Last-Modified", http_date(node.mtime)), ("Accept-Ranges", "bytes"),
                       ("Content-Type", mimetypes.guess_type(node.name, strict=False)[0]
                        or "application/octet-stream")]
            if node.upload_checksum:
                headers.append(("TW-Checksum", node.upload_checksum))
            r = Response(200, headers=headers)
            self._entry_headers(r, node)
        byte_range = parse_range(request.header("Range"), size)
        if_range = request.header("If-Range")
        if byte_range is not None and if_range and _strip_quotes(if_range) != etag:
            byte_range = None
        if byte_range == UNSATISFIABLE:
            f.close()
            raise HttpError(416, "The requested range cannot be served", headers=[
                ("Content-Range", "bytes */%d" % size)])
        if byte_range is None:
            r.file = (f, 0, size)
            return r
        first, last = byte_range
        r.status = 206
        r.add_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        r.file = (f, first, last - first + 1)
        return r

    def _check_preconditions(self, request, node):
        if_match = request.header("If-Match")
        if if_match is not None:
            tags = _etag_list(if_match)
            if node is None or ("*" not in tags and
                                node.etag not in [_strip_quotes(t) for t in tags]):
                raise HttpError(412, "An If-Match header was specified, but none of the ETags "
                                "matched", "PreconditionFailed")
        if_none_match = request.header("If-None-Match")
        if if_none_match is not None and node is not None:
            tags = _etag_list(if_none_match)
            if "*" in tags or node.etag in [_strip_quotes(t) for t in tags]:
                raise HttpError(412, "An If-None-Match header was specified and the resource "
                                "exists", "PreconditionFailed")

    def do_PUT(self, request, user, segments):
        return uploads.put(self, request, user, segments)

    def do_MKCOL(self, request, user, segments):
        if request.has_body() and request.read_body(MAX_PROPFIND_BODY):
            raise HttpError(415, "MKCOL with a body is not supported", "UnsupportedMediaType")
        with self.storage.lock:
            parent = self.storage.lookup(user.name, segments[:-1]) if segments else None
            if parent is not None and parent.is_dir and \
                    self.storage.lookup(user.name, segments) is None:
                names.check_new(self.state, segments[-1])
                permissions.check_mkcol(self.storage, user, parent)
                e2efolders.check_change(self.storage, user.name, segments,
                                        request.header(e2efolders.TOKEN_HEADER))
            node = self.storage.make_dir(user.name, segments)
        r = Response(201)
        with self.storage.lock:
            self._entry_headers(r, node)
        return r

    def do_MOVE(self, request, user, segments):
        destination = self._destination(request, user)
        overwrite = (request.header("Overwrite") or "T").strip().upper()
        if overwrite not in ("T", "F"):
            raise HttpError(400, "The Overwrite header must be T or F", "BadRequest")
        tokens = self._lock_tokens(request, user)
        if destination and segments and destination[-1] != segments[-1]:
            names.check_new(self.state, destination[-1])
        with self.storage.lock:
            self._check_move(user, segments, destination, overwrite == "T")
            e2e_token = request.header(e2efolders.TOKEN_HEADER)
            e2efolders.check_change(self.storage, user.name, segments, e2e_token)
            e2efolders.check_change(self.storage, user.name, destination, e2e_token)
            locks.check_unlocked(self.storage, user, segments, tokens, subtree=True)
            if overwrite == "T":
                locks.check_unlocked(self.storage, user, destination, tokens, subtree=True)
            node, created = self.storage.move(user.name, segments, destination, overwrite == "T")
        r = Response(201 if created else 204)
        with self.storage.lock:
            self._entry_headers(r, node)
        return r

    def _destination(self, request, user):
        value = request.header("Destination")
        if not value:
            raise HttpError(400, "The Destination header is missing", "BadRequest")
        parts = urllib.parse.urlsplit(value.strip())
        if parts.scheme or parts.netloc:
            host = request.header("Host") or ""
            if parts.scheme != "http" or parts.netloc.lower() != host.lower():
                raise HttpError(502, "The destination lies on another server", "BadGateway")
        path = parts.path
        webroot = getattr(request, "webroot", "")
        if webroot and path.startswith(webroot + "/"):
            path = path[len(webroot):]
        if not path.startswith(FILES_PREFIX):
            raise HttpError(403, "The destination is not below the user's files", "Forbidden")
        owner, _, rest = path[len(FILES_PREFIX):].partition("/")
        if urllib.parse.unquote(owner, errors="replace") != user.name:
            raise HttpError(403, "The destination belongs to another user", "Forbidden")
        return split_path(rest)

    def _check_move(self, user, source, destination, overwrite):
        """Refuses a move the permissions forbid; leaves every other fault to the storage."""
        if not source or not destination or destination[:len(source)] == source:
            return
        node = self.storage.lookup(user.name, source)
        target_parent = self.storage.lookup(user.name, destination[:-1])
        if node is None or target_parent is None or not target_parent.is_dir:
            return
        existing = self.storage.lookup(user.name, destination)
        if existing is not None and not overwrite:
            return
        permissions.check_move(self.storage, user, node, target_parent, existing)

    def do_PATCH(self, request, user, segments):
        return downloads.recalculate(self.storage, user.name, segments, request)

    @staticmethod
    def _lock_tokens(request, user):
        return locks.submitted_tokens(request.header("If"),
                                      locks.tag_resolver(FILES_PREFIX, user.name))

    def do_DELETE(self, request, user, segments):
        with self.storage.lock:
            node = self.storage.lookup(user.name, segments) if segments else None
            if node is not None:
                self._check_preconditions(request, node)
                permissions.check_delete(self.storage, user, node)
                e2efolders.check_change(self.storage, user.name, segments,
                                        request.header(e2efolders.TOKEN_HEADER))
                locks.check_unlocked(self.storage, user, segments,
                                     self._lock_tokens(request, user), subtree=True)
            keep = None if trashbin.wants_permanent_deletion(request) else self.state.trash.keep
            self.storage.delete(user.name, segments, keep)
        return Response(204)

    def do_LOCK(self, request, user, segments):
        return locks.handle_lock(self.storage, request, user, segments)

    def do_UNLOCK(self, request, user, segments):
        return locks.handle_unlock(self.storage, request, user, segments)
