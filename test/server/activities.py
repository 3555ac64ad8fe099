"""The activity app: /ocs/v2.php/apps/activity/api/v2/activity serves a user's activities,
newest first, in pages ("since": only ids below it when above 0; "limit": at most that many),
and answers 304 with an empty body when none is left. The "activity" capability announces the
app (on at start). Tests set each user's list as the server would send it."""

import copy

from httpcore import HttpError, Response
from serverapp import ServerApp

ENDPOINT = "apps/activity/api/v2/activity"


class Activities(ServerApp):
    def reset(self):
        with self._lock:
            self.announced = True
            self._lists = {}  # user -> the activity objects, newest first

    def add_capabilities(self, capabilities):
        with self._lock:
            if self.announced:
                capabilities["activity"] = {"apiv2": ["filters", "rich-strings"]}

    def matches(self, endpoint):
        return endpoint == ENDPOINT

    def answer(self, request, user, endpoint):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        with self._lock:
            if not self.announced:
                raise HttpError(404, "The activity app is not enabled")
            activities = copy.deepcopy(self._lists.get(user.name, []))
        since = _integer(request.query_value("since"), 0)
        limit = _integer(request.query_value("limit"), 50)
        if since > 0:
            activities = [a for a in activities if _integer(a.get("activity_id"), 0) < since]
        activities = activities[:max(0, limit)]
        if not activities:
            return Response(304)
        return activities

    def control(self, data):
        """PUT /control/activities: {"user", "activities": [...]} and/or {"announced": bool}."""
        with self._lock:
            if "announced" in data:
                self.announced = bool(data["announced"])
            if "user" in data:
                activities = data.get("activities") or []
                if not isinstance(activities, list):
                    raise HttpError(400, "activities must be a list")
                self._lists[data["user"]] = copy.deepcopy(activities)
        return {}


def _integer(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def activities_of(state):
    app = getattr(state, "activities", None)
    if app is None:
        app = state.activities = Activities(state)
        state.apps.append(app)
    return app
