"""The web-view login (login flow v1), as the client's embedded browser sees it.

  GET  /index.php/login/flow   an HTML login form ("user", "password"), and three ways off the
                               page: a plain-http link (#httpLink), a link with target "_blank"
                               (#blankLink) and a button that calls window.open (#openWindow)
  POST /index.php/login/flow   form "user", "password": a wrong login shows the form again
                               with 403; a right one issues an app password and redirects to
                               "vy://login/server:<base>&user:<user>&password:<app password>",
                               user and password form-encoded

Control (PUT /control/webviewlogin) shapes the next results: the server address with "http"
or another host, no "user:" part, the parts in another order, extra parts."""

import copy
import hmac
import html
import urllib.parse

from apppasswords import app_passwords_of
from httpcore import HttpError, Response
from serverapp import ServerApp

PATH = "/index.php/login/flow"
MAX_FORM = 64 * 1024
OTHER_HOST = "elsewhere.invalid"
KINDS = ("server", "user", "password")


def _page(title, body, status=200):
    text = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>\n") % (title, title, body)
    return Response(status, text.encode("utf-8"), content_type="text/html; charset=utf-8")


class WebViewLogin(ServerApp):
    def reset(self):
        with self._lock:
            self.shape = {}

    @staticmethod
    def matches(path):
        return path == PATH

    def error_response(self, request, error):
        return _page("Error", "<p>%s</p>" % html.escape(error.message), error.status)

    def _base(self, request):
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        host = request.header("Host") or "127.0.0.1:%d" % request.handler.server.server_address[1]
        return "%s://%s%s" % ("https" if tls else "http", host, getattr(request, "webroot", ""))

    def _form(self, request, message="", status=200):
        base = self._base(request)
        plain = "http://" + base.split("://", 1)[1]
        body = (
            "<p id=\"message\">%s</p>"
            "<form id=\"login\" method=\"post\">"
            "<label>User <input id=\"user\" name=\"user\"></label> "
            "<label>Password <input id=\"password\" name=\"password\" type=\"password\"></label> "
            "<button type=\"submit\">Log in</button></form>"
            "<p><a id=\"httpLink\" href=\"%s/index.php/login/flow/plain\">Plain page</a> "
            "<a id=\"blankLink\" target=\"_blank\" href=\"%s/index.php/login/flow/help\">Help</a> "
            "<button id=\"openWindow\" onclick=\"window.open('%s/index.php/login/flow/popup')\">"
            "More</button></p>") % (html.escape(message), html.escape(plain, quote=True),
                                    html.escape(base, quote=True), html.escape(base, quote=True))
        return _page("Log in", body, status)

    def handle(self, request):
        if request.method == "GET":
            return self._form(request)
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/x-www-form-urlencoded":
            raise HttpError(400, "The body must be a form")
        try:
            form = urllib.parse.parse_qs(request.read_body(MAX_FORM).decode("utf-8"),
                                         keep_blank_values=True)
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "The form cannot be read")
        name = (form.get("user") or [""])[0]
        password = (form.get("password") or [""])[0]
        user = self.state.users.get(name)
        if user is None or user.password is None or not hmac.compare_digest(
                user.password.encode("utf-8"), password.encode("utf-8")):
            return self._form(request, "Wrong user name or password", 403)
        return Response(303, b"", [("Location", self._result(request, name))])

    def _result(self, request, name):
        with self._lock:
            shape = self.shape
            self.shape = {}
        base = self._base(request)
        parts = urllib.parse.urlsplit(base)
        if shape.get("server") == "http":
            base = urllib.parse.urlunsplit(parts._replace(scheme="http"))
        elif shape.get("server") == "otherHost":
            port = ":%d" % parts.port if parts.port else ""
            base = urllib.parse.urlunsplit(parts._replace(netloc=OTHER_HOST + port))
        app_password = app_passwords_of(self.state).issue(name)
        values = {"server": base,
                  "user": urllib.parse.quote_plus(name),
                  "password": urllib.parse.quote_plus(app_password)}
        order = shape.get("order") or list(KINDS)
        result = [kind + ":" + values[kind] for kind in order
                  if not (kind == "user" and shape.get("omitUser"))]
        result += shape.get("extra") or []
        return "vy://login/" + "&".join(result)

    def control(self, data):
        """{"server": "http"|"otherHost"|null, "omitUser": bool, "order": [kinds],
        "extra": [parts]} for the next result; answers the shape now in force."""
        if data:
            server = data.get("server")
            if server not in (None, "http", "otherHost"):
                raise HttpError(400, "server is \"http\", \"otherHost\" or null")
            order = data.get("order")
            if order is not None and (not isinstance(order, list) or sorted(order) != sorted(KINDS)):
                raise HttpError(400, "order lists server, user and password")
            extra = data.get("extra")
            if extra is not None and (not isinstance(extra, list)
                                      or not all(isinstance(e, str) for e in extra)):
                raise HttpError(400, "extra is a list of texts")
            with self._lock:
                self.shape = {"server": server, "omitUser": bool(data.get("omitUser")),
                              "order": order, "extra": extra}
        with self._lock:
            return {"shape": copy.deepcopy(self.shape)}


def web_view_login_of(state):
    app = getattr(state, "web_view_login", None)
    if app is None:
        app = state.web_view_login = WebViewLogin(state)
        state.apps.append(app)
    return app
