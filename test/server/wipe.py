"""Remote wipe: the server's order that a device forget an account. A device asks with the app
password it holds ("/index.php/core/wipe/check", a form post "token=…") whether it is to wipe
itself, and confirms a finished wipe ("/index.php/core/wipe/success"). Tests order a wipe for a
user's password through the control endpoint; the order also refuses every later login with
that password, as a wiped app password no longer logs in. A confirmed order is gone: a later
check with its token is answered like an unknown token."""

import json
import threading
import urllib.parse

from httpcore import HttpError, Response

CHECK = "/index.php/core/wipe/check"
SUCCESS = "/index.php/core/wipe/success"
MAX_FORM = 64 * 1024


def _json(data, status=200):
    return Response(status, json.dumps(data, separators=(",", ":")).encode("utf-8"),
                    content_type="application/json; charset=utf-8")


class RemoteWipe:
    def __init__(self, state):
        self.state = state
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._orders = {}  # token -> user
            self.confirmed = []  # [{"user", "token"}], in the order they arrived

    def add_capabilities(self, capabilities):
        """Remote wipe is not announced: a client simply asks."""

    # -- area ------------------------------------------------------------------------------

    @staticmethod
    def matches(path):
        return path in (CHECK, SUCCESS)

    def error_response(self, request, error):
        return _json({"error": error.message}, error.status)

    def handle(self, request):
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        token = self._token(request)
        with self._lock:
            if request.path == CHECK:
                if token in self._orders:
                    return _json({"wipe": True})
                if self._is_known_password(token):
                    return _json({"wipe": False})
                raise HttpError(404, "Unknown token")
            user = self._orders.pop(token, None)
            if user is None:
                raise HttpError(404, "No wipe was ordered for this token")
            self.confirmed.append({"user": user, "token": token})
            return _json({})

    @staticmethod
    def _token(request):
        content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/x-www-form-urlencoded":
            raise HttpError(400, "The body must be a form")
        try:
            text = request.read_body(MAX_FORM).decode("ascii")
            form = urllib.parse.parse_qs(text, keep_blank_values=True, strict_parsing=bool(text),
                                         encoding="utf-8", errors="strict")
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "The form cannot be read")
        tokens = form.get("token", [])
        if len(tokens) != 1 or not tokens[0]:
            raise HttpError(400, "The form needs one token")
        return tokens[0]

    def _is_known_password(self, token):
        for name in self.state.users.names():
            user = self.state.users.get(name)
            if token in (user.password, user.initial_password):
                return True
        return False

    # -- control ---------------------------------------------------------------------------

    def order(self, user, password):
        """Orders the wipe of the device that holds `password` (the user's current one when
        None) and refuses that password from now on; returns the token."""
        account = self.state.users.get(user)
        token = password if password is not None else account.password
        if not token:
            raise HttpError(400, "The user has no password to order a wipe for")
        with self._lock:
            self._orders[token] = user
        if account.password == token:
            self.state.users.set_password(user, None)
        return token

    def snapshot(self):
        with self._lock:
            return {"ordered": [{"user": u, "token": t} for t, u in self._orders.items()],
                    "confirmed": list(self.confirmed)}


def wipe_of(state):
    app = getattr(state, "remote_wipe", None)
    if app is None:
        app = state.remote_wipe = RemoteWipe(state)
        state.apps.append(app)
    return app
