"""The activity app's filter for one object (GET /ocs/v2.php/apps/activity/api/v2/activity/filter
with "sort", "object_type" and "object_id"): the activities a control call stored for that object
id, oldest first ("sort=desc" turns them round); an unknown id answers an empty list. The
request log keeps the query as it arrived."""

import copy

from httpcore import HttpError
from serverapp import ServerApp

ENDPOINT = "apps/activity/api/v2/activity/filter"


class FileActivities(ServerApp):
    def reset(self):
        with self._lock:
            self._by_object = {}  # (object type, object id as text) -> activities, oldest first

    def matches(self, endpoint):
        return endpoint == ENDPOINT

    def answer(self, request, user, endpoint):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        object_type = request.query_value("object_type", "")
        object_id = request.query_value("object_id", "")
        if not object_type or not object_id:
            raise HttpError(400, "object_type and object_id are required")
        with self._lock:
            activities = copy.deepcopy(self._by_object.get((object_type, object_id), []))
        if request.query_value("sort", "desc") == "desc":
            activities.reverse()
        return activities

    def control(self, data):
        """PUT /control/fileactivities: {"objectType" (default "files"), "objectId": text,
        "activities": [...] oldest first}."""
        activities = data.get("activities") or []
        if not isinstance(activities, list) or "objectId" not in data:
            raise HttpError(400, "objectId and a list of activities are required")
        key = (str(data.get("objectType", "files")), str(data["objectId"]))
        with self._lock:
            self._by_object[key] = copy.deepcopy(activities)
        return {}


def file_activities_of(state):
    app = getattr(state, "file_activities", None)
    if app is None:
        app = state.file_activities = FileActivities(state)
        state.apps.append(app)
    return app
