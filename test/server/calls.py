"""The chat app's call endpoints (GET /ocs/v2.php/apps/kalvet/api/v4/call/<token> and the older
.../api/v1/call/<token>): the participants of a conversation's call, set per token by a control
call. Version 4 names a participant by "actorId", version 1 by "userId"; an unknown token is
404. The token is one decoded path segment, so a "/" in it arrives encoded."""

import copy

from httpcore import HttpError
from serverapp import ServerApp

PREFIXES = {"apps/kalvet/api/v4/call/": "actorId", "apps/kalvet/api/v1/call/": "userId"}


class Calls(ServerApp):
    def reset(self):
        with self._lock:
            self.participants = {}  # token -> [user id, ...]

    def _prefix_of(self, endpoint):
        return next((p for p in PREFIXES if endpoint.startswith(p)), None)

    def matches(self, endpoint):
        return self._prefix_of(endpoint) is not None

    def answer(self, request, user, endpoint):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        prefix = self._prefix_of(endpoint)
        # The endpoint was cut from the decoded path with its slashes stripped; take the
        # token from the decoded path itself so that a trailing "/" in it survives.
        token = request.path.split(prefix, 1)[1]
        key = PREFIXES[prefix]
        with self._lock:
            ids = self.participants.get(token)
            if ids is None:
                raise HttpError(404, "Conversation not found")
            return [{key: i, "actorType": "users", "displayName": i, "inCall": 7} for i in ids]

    def control(self, data):
        """PUT /control/calls: {"token", "participants": [user id...] | null (no such call)};
        GET and PUT answer {"calls": {token: [user id...]}}."""
        with self._lock:
            if "token" in data:
                token = data["token"]
                if not isinstance(token, str) or not token:
                    raise HttpError(400, "Invalid token")
                ids = data.get("participants")
                if ids is None:
                    self.participants.pop(token, None)
                elif isinstance(ids, list) and all(isinstance(i, str) for i in ids):
                    self.participants[token] = list(ids)
                else:
                    raise HttpError(400, "Invalid participants")
            return {"calls": copy.deepcopy(self.participants)}


def calls_of(state):
    app = getattr(state, "calls", None)
    if app is None:
        app = state.calls = Calls(state)
        state.apps.append(app)
    return app
