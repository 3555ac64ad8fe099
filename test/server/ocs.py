"""The OCS API below /ocs/v1.php/ and /ocs/v2.php/: the envelope and the endpoints."""

import json
import shutil
import urllib.parse

import apppasswords
import activities
import assistant
import calls
import chatreply
import fileactivities
import diagnostics
import e2e
import e2efolders
import hovercard
import localediting
import navigation
import navigationapps
import notifications
import sharingapi
import testactions
import termsofservice
import unifiedsearch
import userstatus
from httpcore import HttpError, Response
from xmltext import escape

# The OCS status codes of success differ between the two API versions.
SUCCESS = {1: 100, 2: 200}
NOT_LOGGED_IN = 997
NOT_FOUND = 998


def _xml_value(parts, value, indent):
    pad = " " * indent
    if isinstance(value, dict):
        for key, item in value.items():
            tag = key if key and key[0].isalpha() and all(c.isalnum() or c in "-_."
                                                          for c in key) else "element"
            if isinstance(item, (dict, list)):
                parts.append("%s<%s>\n" % (pad, tag))
                _xml_value(parts, item, indent + 1)
                parts.append("%s</%s>\n" % (pad, tag))
            else:
                parts.append("%s<%s>%s</%s>\n" % (pad, tag, _xml_scalar(item), tag))
    elif isinstance(value, list):
        for item in value:
            _xml_value(parts, {"element": item}, indent)


def _xml_scalar(value):
    if value is None:
        return ""
    if value is True:
        return "1"
    if value is False:
        return ""
    return escape(str(value))


def wants_json(request):
    fmt = request.query_value("format")
    if fmt is not None:
        return fmt.lower() == "json"
    return "application/json" in (request.header("Accept") or "")


def envelope(request, version, data, statuscode=None, message="OK", http_status=None, as_json=None):
    statuscode = SUCCESS[version] if statuscode is None else statuscode
    ok = statuscode == SUCCESS[version]
    meta = {"status": "ok" if ok else "failure", "statuscode": statuscode, "message": message,
            "totalitems": "", "itemsperpage": ""}
    if http_status is None:
        http_status = 200
    if (wants_json(request) if as_json is None else as_json):
        body = json.dumps({"ocs": {"meta": meta, "data": data}}, separators=(",", ":"))
        return Response(http_status, body.encode("utf-8"),
                        content_type="application/json; charset=utf-8")
    parts = ['<?xml version="1.0"?>\n<ocs>\n']
    _xml_value(parts, {"meta": meta, "data": data}, 1)
    parts.append("</ocs>\n")
    return Response(http_status, "".join(parts).encode("utf-8"),
                    content_type="application/xml; charset=utf-8")


MAX_FORM = 16 * 1024 * 1024


def _merge_form_parameters(request):
    """A POST's form fields count as request parameters next to the query, as the server's
    request object reads them: Qt sends a POST without a body with its URL query as the form
    (format=json then arrives in the body). A PUT's form is read the same way (the sharing
    API's updates). The body stays readable for the handler."""
    if request.method not in ("POST", "PUT"):
        return
    content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
    if content_type != "application/x-www-form-urlencoded":
        return
    body = request.read_body(MAX_FORM) or b""
    try:
        form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
    except UnicodeDecodeError:
        form = {}
    for key, values in form.items():
        request.query_params.setdefault(key, values)
    request.read_body = lambda limit=None: body


class Ocs:
    def __init__(self, state):
        self.state = state
        # endpoint path -> (handler, whether a login is required)
        self.endpoints = {
            "cloud/capabilities": (self.capabilities, False),
            "cloud/user": (self.user, True),
            "core/apppassword": (self.app_password, True),
            "apps/files/api/v1/directEditing": (self.direct_editing, True),
            termsofservice.ENDPOINT: (self.terms_of_service, True),
            navigation.ENDPOINT: (self.navigation_apps, True),
            diagnostics.ENDPOINT: (lambda request, user: diagnostics.answer(state, request, user), True),
        }
        # The tray's activity list and unified search.
        self.tray_apps = [activities.activities_of(state), unifiedsearch.search_of(state)]
        e2e.keys_of(state)
        for endpoint in e2e.endpoints():
            self.endpoints[endpoint] = (e2e.handler_for(state, endpoint), True)
        # Apps that serve a whole subtree of endpoints, each behind a login.
        self.apps = [userstatus.app_of(state), hovercard.hovercards_of(state),
                     assistant.assistant_of(state), e2efolders.folders_of(state),
                     localediting.local_editing_of(state),
                     notifications.notifications_of(state), testactions.test_actions_of(state),
                     chatreply.chat_replies_of(state), calls.calls_of(state),
                     sharingapi.sharing_of(state),
                     fileactivities.file_activities_of(state)]
        navigationapps.navigation_apps_of(state)

    @staticmethod
    def matches(path):
        return path.startswith("/ocs/v1.php/") or path.startswith("/ocs/v2.php/")

    @staticmethod
    def version_of(request):
        return 2 if request.path.startswith("/ocs/v2.php/") else 1

    def error_response(self, request, error):
        version = self.version_of(request)
        code = {401: NOT_LOGGED_IN, 404: NOT_FOUND}.get(error.status, error.status)
        # Version 1 answers failures with HTTP 200 apart from a missing login; version 2
        # carries the status in HTTP as well.
        http_status = error.status if version == 2 or error.status in (401, 503) else 200
        r = envelope(request, version, [], code, error.message, http_status)
        r.headers += error.headers
        if error.status == 401:
            r.add_header("WWW-Authenticate", self.state.users.challenge())
        return r

    def handle(self, request):
        version = self.version_of(request)
        endpoint = request.path[len("/ocs/v1.php/"):].strip("/")
        entry = self.endpoints.get(endpoint)
        if entry is None:
            app = next((a for a in self.apps + self.tray_apps if a.matches(endpoint)), None)
            if app is not None:
                entry = (lambda r, u: app.answer(r, u, endpoint), True)
        if entry is None:
            raise HttpError(404, "Invalid query, please check the syntax. API specifications "
                                 "are here: http://www.open-collaboration-services.org/")
        handler, login_required = entry
        _merge_form_parameters(request)
        if login_required or request.header("Authorization"):
            user = self.state.authenticate(request, message="Current user is not logged in")
        else:
            user = None
        answer = handler(request, user)
        # A handler that sets headers or answers 304 gives the whole answer itself.
        if isinstance(answer, Response):
            return answer
        return envelope(request, version, answer)

    def capabilities(self, request, user):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        return self.state.capabilities_document()

    def user(self, request, user):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        root = self.state.storage.lookup(user.name, [], deep=True)
        used = root.size
        if user.quota is None:
            free = shutil.disk_usage(self.state.storage.data_dir).free
            quota = -3
        else:
            free = max(0, user.quota - used)
            quota = user.quota
        total = used + free
        return {
            "enabled": True,
            "id": user.answered_id if user.answered_id is not None else user.name,
            "display-name": user.display_name,
            "displayname": user.display_name,
            "email": user.email,
            "groups": [],
            "language": "en",
            "locale": "",
            "quota": {
                "free": free,
                "used": used,
                "total": total,
                "relative": round(used * 100.0 / total, 2) if total else 0,
                "quota": quota,
            },
        }

    def app_password(self, request, user):
        # Revokes the app password the client logged in with; a login with the user's own
        # password revokes nothing.
        if request.method != "DELETE":
            raise HttpError(405, "Method not allowed")
        password = getattr(request, "app_password", None)
        if password is not None:
            apppasswords.app_passwords_of(self.state).revoke(user.name, password)
        return []

    def direct_editing(self, request, user):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        return {
            "editors": {
                "text": {
                    "id": "text",
                    "name": "Text",
                    "mimetypes": ["text/markdown"],
                    "optionalMimetypes": ["text/plain"],
                    "secure": False,
                },
            },
            "creators": {},
        }

    def terms_of_service(self, request, user):
        return termsofservice.terms_of(self.state).answer(request, user)

    def navigation_apps(self, request, user):
        return navigation.answer(request, lambda data: envelope(request, self.version_of(request), data),
                                 navigationapps.navigation_apps_of(self.state).apps_for(user.name))
