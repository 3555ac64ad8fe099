"""The browser login flow (login flow v2).

  POST /index.php/login/v2            a new flow: {"poll": {"token", "endpoint"}, "login"}
  POST /index.php/login/v2/poll       form "token=T": 404 while the flow waits, once the login
                                      {"server", "loginName", "appPassword"} (a fresh app
                                      password) after it was approved, then 404 again
  GET  /index.php/login/v2/flow/<id>  the approval form (its "user" query item fills the name)
  POST /index.php/login/v2/flow/<id>  form "user", "password": approves the flow for the user

Addresses in the answers carry the scheme, the host the client asked and the webroot the
request came through. Tests approve flows and shape the next answers through the control
endpoint (see control()); a shaped poll answer leaves an approved flow's login for later."""

import hmac
import html
import json
import secrets
import threading
import urllib.parse

from apppasswords import app_passwords_of
from httpcore import HttpError, Response

START = "/index.php/login/v2"
POLL = START + "/poll"
FLOW = START + "/flow/"
MAX_FORM = 64 * 1024

# Shapes of the next answers: those changing addresses apply to a successful answer, the
# others replace whatever the answer would have been.
ADDRESS_SHAPES = ("http", "otherHost")
BODY_SHAPES = ("unavailable", "error", "notJson", "empty", "missing")
TOKEN_MEMBERS = ("token", "endpoint", "login")
POLL_MEMBERS = ("server", "loginName", "appPassword")
OTHER_HOST = "elsewhere.invalid"


def _json(data, status=200):
    return Response(status, json.dumps(data, separators=(",", ":")).encode("utf-8"),
                    content_type="application/json; charset=utf-8")


def _page(title, body, status=200):
    text = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>\n") % (title, title, body)
    return Response(status, text.encode("utf-8"), content_type="text/html; charset=utf-8")


def _form(request):
    content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
    if content_type != "application/x-www-form-urlencoded":
        raise HttpError(400, "The body must be a form")
    try:
        text = request.read_body(MAX_FORM).decode("ascii")
        return urllib.parse.parse_qs(text, keep_blank_values=True)
    except (UnicodeDecodeError, ValueError):
        raise HttpError(400, "The form cannot be read")


def _one(form, name):
    values = form.get(name, [])
    return values[0] if len(values) == 1 else ""


class LoginFlow:
    def __init__(self, state):
        self.state = state
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._flows = {}  # id -> {"token", "user" (approved for), "delivered"}
            self._order = []  # flow ids, oldest first
            self._shapes = {"token": [], "poll": []}

    def add_capabilities(self, capabilities):
        """The login flow is not announced: a client simply starts one."""

    # -- area ------------------------------------------------------------------------------

    @staticmethod
    def matches(path):
        return path in (START, START + "/", POLL) or path.startswith(FLOW)

    def error_response(self, request, error):
        if request.path.startswith(FLOW):
            return _page("Error", "<p>%s</p>" % html.escape(error.message), error.status)
        return _json({"error": error.message} if error.status != 404 else {}, error.status)

    def handle(self, request):
        if request.path.startswith(FLOW):
            return self._approval(request, request.path[len(FLOW):])
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        if request.path == POLL:
            return self._poll(request)
        return self._start(request)

    def _base(self, request):
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        host = request.header("Host") or "127.0.0.1:%d" % request.handler.server.server_address[1]
        return "%s://%s%s" % ("https" if tls else "http", host, getattr(request, "webroot", ""))

    @staticmethod
    def _reshaped(base, shape):
        parts = urllib.parse.urlsplit(base)
        if shape == "http":
            parts = parts._replace(scheme="http")
        elif shape == "otherHost":
            port = ":%d" % parts.port if parts.port else ""
            parts = parts._replace(netloc=OTHER_HOST + port)
        return urllib.parse.urlunsplit(parts)

    def _shape_of(self, kind, ready=True):
        """The next shape of the answers of that kind; an address shape waits for an answer
        that carries addresses (ready)."""
        with self._lock:
            shapes = self._shapes[kind]
            if shapes and (ready or shapes[0]["shape"] in BODY_SHAPES):
                return shapes.pop(0)
            return None

    @staticmethod
    def _shaped_body(shape, full):
        """The answer for a body shape, or None for an address shape."""
        if shape["shape"] == "unavailable":
            return _json({"error": "Service unavailable"}, 503)
        if shape["shape"] == "error":
            return _json({"error": shape.get("message") or "The login failed"}, 400)
        if shape["shape"] == "notJson":
            return Response(200, b"<html>not what you asked for</html>",
                            content_type="text/html; charset=utf-8")
        if shape["shape"] == "empty":
            return _json({})
        if shape["shape"] == "missing":
            member = shape["member"]
            if member in full:
                full = {k: v for k, v in full.items() if k != member}
            else:
                full = dict(full, poll={k: v for k, v in full["poll"].items() if k != member})
            return _json(full)
        return None

    def _start(self, request):
        flow_id = secrets.token_urlsafe(24)
        token = secrets.token_urlsafe(48)
        with self._lock:
            self._flows[flow_id] = {"token": token, "user": None, "delivered": False}
            self._order.append(flow_id)
        base = self._base(request)
        shape = self._shape_of("token")
        endpoint_base = self._reshaped(base, shape["shape"]) if shape else base
        full = {"poll": {"token": token, "endpoint": endpoint_base + POLL},
                "login": endpoint_base + FLOW + flow_id}
        if shape:
            shaped = self._shaped_body(shape, full)
            if shaped is not None:
                return shaped
        return _json(full)

    def _poll(self, request):
        token = _one(_form(request), "token")
        with self._lock:
            flow_id = next((f for f, flow in self._flows.items()
                            if token and flow["token"] == token), None)
            flow = self._flows.get(flow_id)
            ready = flow is not None and flow["user"] is not None and not flow["delivered"]
        shape = self._shape_of("poll", ready)
        if shape and shape["shape"] in BODY_SHAPES:
            # A shaped answer leaves the flow's login for a later poll and hands out no app
            # password.
            return self._shaped_body(shape, {
                "server": self._base(request), "loginName": (flow or {}).get("user") or "",
                "appPassword": "not-issued"})
        if not ready:
            raise HttpError(404, "The login is not approved yet")
        with self._lock:
            flow["delivered"] = True
        server = self._base(request)
        if shape:
            server = self._reshaped(server, shape["shape"])
        password = app_passwords_of(self.state).issue(flow["user"])
        return _json({"server": server, "loginName": flow["user"], "appPassword": password})

    def _approval(self, request, flow_id):
        with self._lock:
            known = flow_id in self._flows and not self._flows[flow_id]["delivered"]
        if not known:
            raise HttpError(404, "This login link is not valid (any more)")
        if request.method == "GET":
            user = html.escape(request.query_value("user", ""), quote=True)
            return _page("Connect to your account", (
                "<form method=\"post\">"
                "<label>User <input name=\"user\" value=\"%s\"></label> "
                "<label>Password <input name=\"password\" type=\"password\"></label> "
                "<button type=\"submit\">Grant access</button></form>") % user)
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        form = _form(request)
        name, password = _one(form, "user"), _one(form, "password")
        user = self.state.users.get(name)
        if user is None or user.password is None or not hmac.compare_digest(
                user.password.encode("utf-8"), password.encode("utf-8")):
            raise HttpError(403, "Wrong user name or password")
        self.approve(name, flow_id)
        return _page("Account connected", "<p>You may close this window now.</p>")

    # -- control ---------------------------------------------------------------------------

    def approve(self, user, flow_id=None):
        """Approves the flow (the latest when None) for the user; answers its id."""
        if self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user %r" % user)
        with self._lock:
            waiting = [f for f in self._order if not self._flows[f]["delivered"]]
            if flow_id is None:
                flow_id = waiting[-1] if waiting else None
            if flow_id not in waiting:
                raise HttpError(400, "No such flow waiting")
            self._flows[flow_id]["user"] = user
        return flow_id

    def shape(self, data):
        kind = data.get("request")
        shape = data.get("shape")
        if kind not in ("token", "poll"):
            raise HttpError(400, "request is \"token\" or \"poll\"")
        if shape not in ADDRESS_SHAPES + BODY_SHAPES:
            raise HttpError(400, "shape is one of " + ", ".join(ADDRESS_SHAPES + BODY_SHAPES))
        member = data.get("member")
        members = TOKEN_MEMBERS if kind == "token" else POLL_MEMBERS
        if shape == "missing" and member not in members:
            raise HttpError(400, "member is one of " + ", ".join(members))
        count = data.get("count", 1)
        if not isinstance(count, int) or isinstance(count, bool) or count < 1:
            raise HttpError(400, "count is a positive number")
        entry = {"shape": shape, "member": member, "message": data.get("message")}
        with self._lock:
            self._shapes[kind] += [entry] * count

    def snapshot(self):
        with self._lock:
            return [{"flow": f, "user": self._flows[f]["user"],
                     "delivered": self._flows[f]["delivered"]} for f in self._order]


def login_flow_of(state):
    with state._lock:
        app = getattr(state, "login_flow", None)
        if app is None:
            app = state.login_flow = LoginFlow(state)
            state.apps.append(app)
        return app
