"""The navigation apps of the web interface ("core/navigation/apps"): a fixed list whose
ETag comes with every answer; a request whose If-None-Match names the current ETag gets 304
without a body. With "absolute=true" the links are absolute URLs of this server."""

import hashlib
import json

from httpcore import HttpError, Response

ENDPOINT = "core/navigation/apps"
APPS = [
    {"id": "files", "order": 0, "name": "Files", "path": "/index.php/apps/files/",
     "icon": "/apps/files/img/app.svg"},
    {"id": "activity", "order": 1, "name": "Activity", "path": "/index.php/apps/activity/",
     "icon": "/apps/activity/img/activity.svg"},
    {"id": "kalvet", "order": 2, "name": "Chat", "path": "/index.php/apps/kalvet/",
     "icon": "/apps/kalvet/img/app.svg"},
]


def apps_data(request, apps=None):
    base = ""
    if (request.query_value("absolute") or "").lower() == "true":
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        base = "%s://%s" % ("https" if tls else "http", request.header("Host") or "127.0.0.1")
    return [{"id": a["id"], "order": a["order"], "href": base + a["path"], "icon": base + a["icon"],
             "type": "link", "name": a["name"], "active": False, "classes": "", "unread": 0}
            for a in (APPS if apps is None else apps)]


def etag_of(data):
    digest = hashlib.sha1(json.dumps(data, sort_keys=True).encode("utf-8")).hexdigest()
    return '"%s"' % digest


def matches_etag(header, etag):
    """Whether an If-None-Match value names the ETag (weak or strong, in a list, or "*")."""
    if header is None:
        return False
    for candidate in header.split(","):
        candidate = candidate.strip()
        if candidate.startswith("W/"):
            candidate = candidate[2:]
        if candidate == "*" or candidate == etag:
            return True
    return False


def answer(request, envelope, apps=None):
    """The whole answer: `envelope(data)` makes the OCS document of the list; `apps` replaces
    the fixed list (navigationapps.py)."""
    if request.method != "GET":
        raise HttpError(405, "Method not allowed")
    data = apps_data(request, apps)
    etag = etag_of(data)
    if matches_etag(request.header("If-None-Match"), etag):
        response = Response(304)
    else:
        response = envelope(data)
    response.add_header("ETag", etag)
    return response
