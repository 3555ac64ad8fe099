"""Profile hovercards: /ocs/v2.php/hovercard/v1/<user id> lists the actions a client may show
for a user, and /apps/profile-icons/<name> serves their icons in the forms servers send
(an SVG that begins with "<svg", one with an XML declaration before it, and a PNG)."""

import base64
import copy

from httpcore import HttpError, Response
from serverapp import ServerApp

ENDPOINT_PREFIX = "hovercard/v1/"
ICON_PREFIX = "/apps/profile-icons/"

_SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
        '<rect width="16" height="16" fill="#0082c9"/></svg>\n')
# A 1x1 red PNG.
_PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")
ICONS = {
    "plain.svg": (_SVG.encode("utf-8"), "image/svg+xml"),
    "declared.svg": (('<?xml version="1.0" encoding="UTF-8"?>\n' + _SVG).encode("utf-8"), "image/svg+xml"),
    "blank.svg": ((" " + _SVG).encode("utf-8"), "image/svg+xml"),
    "picture.png": (_PNG, "image/png"),
}


class Hovercards(ServerApp):
    def reset(self):
        with self._lock:
            self._actions = {}  # user id -> the actions tests set (absent: the default ones)

    # -- OCS endpoint ----------------------------------------------------------------------

    def matches(self, endpoint):
        return endpoint.startswith(ENDPOINT_PREFIX)

    def answer(self, request, user, endpoint):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        user_id = endpoint[len(ENDPOINT_PREFIX):]
        with self._lock:
            actions = copy.deepcopy(self._actions.get(user_id))
        if actions is None:
            if self.state.users.get(user_id) is None:
                raise HttpError(404, "User not found")
            base = "http://%s" % (request.header("Host") or "127.0.0.1")
            actions = [{"title": "View profile", "icon": base + ICON_PREFIX + "plain.svg",
                        "hyperlink": base + "/u/" + user_id, "appId": "core"}]
        return {"userId": user_id, "displayName": user_id, "actions": actions}

    # -- control ---------------------------------------------------------------------------

    def control(self, data):
        """PUT /control/hovercard: {"userId", "actions": [...] | null (the default ones)}."""
        user_id = data.get("userId")
        if not isinstance(user_id, str) or not user_id:
            raise HttpError(400, "A user id is needed")
        with self._lock:
            actions = data.get("actions")
            if actions is None:
                self._actions.pop(user_id, None)
            else:
                self._actions[user_id] = copy.deepcopy(actions)
        return {}


class ProfileIcons:
    """The area that serves the icons; public, like a server's static files."""

    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path.startswith(ICON_PREFIX)

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                        content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        icon = ICONS.get(request.path[len(ICON_PREFIX):])
        if icon is None:
            raise HttpError(404, "No such icon")
        return Response(200, icon[0], content_type=icon[1])


def hovercards_of(state):
    app = getattr(state, "hovercards", None)
    if app is None:
        app = state.hovercards = Hovercards(state)
        state.apps.append(app)
    return app
