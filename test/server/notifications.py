"""The notifications app (/ocs/v2.php/apps/notifications/api/v2/notifications): each user's
notifications as a control call stored them, newest list first as stored; an ETag that changes
with the list (a control switch leaves it out), 304 without a body for a matching If-None-Match,
DELETE .../notifications/<id> removes one (404 when unknown). While announced (the default)
the capabilities name "notifications" with its "ocs-endpoints"."""

import copy
import hashlib
import json

from httpcore import HttpError, Response
from navigation import matches_etag
from serverapp import ServerApp

ENDPOINT = "apps/notifications/api/v2/notifications"


class Notifications(ServerApp):
    def reset(self):
        with self._lock:
            self.announced = True
            self.send_etag = True
            self._lists = {}  # user -> [notification objects]

    def add_capabilities(self, capabilities):
        with self._lock:
            if self.announced:
                capabilities["notifications"] = {
                    "ocs-endpoints": ["list", "get", "delete", "delete-all", "icons", "rich-strings",
                                      "action-web", "user-status"],
                    "push": ["devices", "object-data", "delete"],
                    "admin-notifications": ["ocs", "cli"],
                }

    def matches(self, endpoint):
        return endpoint == ENDPOINT or endpoint.startswith(ENDPOINT + "/")

    def answer(self, request, user, endpoint):
        import ocs
        envelope = lambda data: ocs.envelope(request, 2, data)
        with self._lock:
            items = self._lists.setdefault(user.name, [])
            if endpoint == ENDPOINT:
                if request.method != "GET":
                    raise HttpError(405, "Method not allowed")
                data = copy.deepcopy(items)
                etag = '"%s"' % hashlib.sha1(json.dumps(data, sort_keys=True).encode("utf-8")).hexdigest()
                send_etag = self.send_etag
            else:
                if request.method != "DELETE":
                    raise HttpError(405, "Method not allowed")
                wanted = endpoint[len(ENDPOINT) + 1:]
                kept = [n for n in items if str(n.get("notification_id")) != wanted]
                if len(kept) == len(items):
                    raise HttpError(404, "Notification not found")
                self._lists[user.name] = kept
                return envelope([])
        if send_etag and matches_etag(request.header("If-None-Match"), etag):
            response = Response(304)
        else:
            response = envelope(data)
        if send_etag:
            response.add_header("ETag", etag)
        return response

    def control(self, data):
        """PUT /control/notifications: {"user", "notifications": [...]} replaces a user's list;
        {"announced": bool} and {"etag": bool} switch the capability and the ETag header.
        Answers {"announced", "etag", "notifications": {user: [...]}}."""
        with self._lock:
            if "announced" in data:
                self.announced = bool(data["announced"])
            if "etag" in data:
                self.send_etag = bool(data["etag"])
            if "user" in data:
                if self.state.users.get(data["user"]) is None:
                    raise HttpError(400, "Unknown user")
                notifications = data.get("notifications")
                if not isinstance(notifications, list):
                    raise HttpError(400, "A list of notifications is needed")
                self._lists[data["user"]] = copy.deepcopy(notifications)
            return {"announced": self.announced, "etag": self.send_etag,
                    "notifications": copy.deepcopy(self._lists)}


def notifications_of(state):
    app = getattr(state, "notifications", None)
    if app is None:
        app = state.notifications = Notifications(state)
        state.apps.append(app)
    return app
