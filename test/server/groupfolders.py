"""The team-folder app's list (/index.php/apps/groupfolders/folders?format=json&applicable=1):
the folders a control call set for a user, as {"ocs": {"data": {"<id>": {"mount_point"}}}}.
A control call may replace the answer by a raw body or an HTTP error status. Quota: a control
call sets a user's quota (bytes, or null for none), which the user endpoint and the WebDAV
quota properties answer."""

import copy
import json

from httpcore import HttpError, Response
from serverapp import ServerApp

PATH = "/index.php/apps/groupfolders/folders"


class GroupFolders(ServerApp):
    def reset(self):
        with self._lock:
            self._folders = {}  # user -> {id: {"mount_point": ...}}
            self.raw = None  # a body that replaces the answer
            self.status = 200

    @staticmethod
    def matches(path):
        return path == PATH

    def error_response(self, request, error):
        r = Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                     content_type="text/plain; charset=utf-8")
        if error.status == 401:
            r.add_header("WWW-Authenticate", self.state.users.challenge())
        return r

    def handle(self, request):
        user = self.state.authenticate(request)
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        with self._lock:
            if self.status != 200:
                raise HttpError(self.status, "Team folders unavailable")
            if self.raw is not None:
                body = self.raw.encode("utf-8")
            else:
                data = copy.deepcopy(self._folders.get(user.name, {}))
                body = json.dumps({"ocs": {"meta": {"status": "ok", "statuscode": 100}, "data": data}}).encode("utf-8")
        return Response(200, body, content_type="application/json; charset=utf-8")

    def control(self, data):
        """PUT /control/groupfolders: {"user", "folders": {id: {"mount_point"}}}, {"raw": text|null},
        {"status": int}; answers the stored folders."""
        with self._lock:
            if "user" in data:
                if self.state.users.get(data["user"]) is None:
                    raise HttpError(400, "Unknown user")
                self._folders[data["user"]] = copy.deepcopy(data.get("folders") or {})
            if "raw" in data:
                self.raw = data["raw"]
            if "status" in data:
                self.status = int(data["status"])
            return {"folders": copy.deepcopy(self._folders), "status": self.status}

    def set_quota(self, data):
        """PUT /control/quota: {"user", "quota": bytes|null}."""
        user = self.state.users.get(data.get("user"))
        if user is None:
            raise HttpError(400, "Unknown user")
        quota = data.get("quota")
        user.quota = None if quota is None else int(quota)
        return {"user": user.name, "quota": user.quota}


def groupfolders_of(state):
    app = getattr(state, "groupfolders", None)
    if app is None:
        app = state.groupfolders = GroupFolders(state)
        state.apps.append(app)
    return app
