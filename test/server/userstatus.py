"""The user-status app below /ocs/v2.php/apps/user_status/api/v1/: every user's online status
and status message, the predefined messages, and the "user_status" capability that announces
the app (off until a test switches it on)."""

import copy
import json

from httpcore import HttpError
from serverapp import ServerApp

PREFIX = "apps/user_status/api/v1/"
STATUSES = ("online", "away", "dnd", "busy", "offline", "invisible")

# As a real server ships them: clear-at periods and ends of day and week.
PREDEFINED = [
    {"id": "meeting", "icon": "\U0001F4C5", "message": "In a meeting",
     "clearAt": {"type": "period", "time": 3600}},
    {"id": "commuting", "icon": "\U0001F68C", "message": "Commuting",
     "clearAt": {"type": "period", "time": 1800}},
    {"id": "sick-leave", "icon": "\U0001F912", "message": "Out sick",
     "clearAt": {"type": "end-of", "time": "day"}},
    {"id": "vacationing", "icon": "\U0001F334", "message": "Vacationing", "clearAt": None},
    {"id": "remote-work", "icon": "\U0001F3E1", "message": "Working remotely",
     "clearAt": {"type": "end-of", "time": "week"}},
]


def _fresh_status(user):
    return {"userId": user, "message": None, "messageId": None, "messageIsPredefined": False,
            "icon": None, "clearAt": None, "status": "online", "statusIsUserDefined": False}


class UserStatusApp(ServerApp):

    # -- state -----------------------------------------------------------------------------

    def reset(self):
        with self._lock:
            self.enabled = False
            self.supports_emoji = True
            self.supports_busy = True
            self.predefined = copy.deepcopy(PREDEFINED)
            self._statuses = {}

    def add_capabilities(self, capabilities):
        with self._lock:
            if self.enabled:
                capabilities["user_status"] = {"enabled": True, "restore": True,
                                               "supports_emoji": self.supports_emoji,
                                               "supports_busy": self.supports_busy}

    def _status_of(self, user):
        status = self._statuses.get(user)
        if status is None:
            status = self._statuses[user] = _fresh_status(user)
        return status

    # -- OCS endpoints ---------------------------------------------------------------------

    def matches(self, endpoint):
        return endpoint.startswith(PREFIX)

    def answer(self, request, user, endpoint):
        with self._lock:
            if not self.enabled:
                raise HttpError(404, "The user status app is not enabled")
            route = endpoint[len(PREFIX):]
            key = (request.method, route)
            if key == ("GET", "predefined_statuses"):
                return copy.deepcopy(self.predefined)
            status = self._status_of(user.name)
            if key == ("GET", "user_status"):
                return dict(status)
            body = _json_body(request) if request.method == "PUT" else {}
            if key == ("PUT", "user_status/status"):
                kind = body.get("statusType")
                if kind not in STATUSES or (kind == "busy" and not self.supports_busy):
                    raise HttpError(400, "Invalid status type")
                status.update(status=kind, statusIsUserDefined=True)
            elif key == ("PUT", "user_status/message/predefined"):
                entry = next((p for p in self.predefined if p["id"] == body.get("messageId")), None)
                if entry is None:
                    raise HttpError(400, "Unknown predefined message")
                status.update(messageId=entry["id"], message=entry["message"], icon=entry["icon"],
                              messageIsPredefined=True, clearAt=_clear_at(body))
            elif key == ("PUT", "user_status/message/custom"):
                icon = body.get("statusIcon")
                if icon is not None and (not isinstance(icon, str) or not self.supports_emoji):
                    raise HttpError(400, "Invalid status icon")
                message = body.get("message")
                if not isinstance(message, str):
                    raise HttpError(400, "Invalid message")
                status.update(messageId=None, message=message, icon=icon,
                              messageIsPredefined=False, clearAt=_clear_at(body))
            elif key == ("DELETE", "user_status/message"):
                status.update(message=None, messageId=None, messageIsPredefined=False,
                              icon=None, clearAt=None)
            else:
                raise HttpError(404, "No such user status endpoint")
            return dict(status)

    # -- control ---------------------------------------------------------------------------

    def control(self, data):
        """PUT /control/userstatus: {"enabled", "supportsEmoji", "supportsBusy",
        "predefined": [...], "user", "status": {fields}}; answers every user's status."""
        with self._lock:
            if "enabled" in data:
                self.enabled = bool(data["enabled"])
            if "supportsEmoji" in data:
                self.supports_emoji = bool(data["supportsEmoji"])
            if "supportsBusy" in data:
                self.supports_busy = bool(data["supportsBusy"])
            if isinstance(data.get("predefined"), list):
                self.predefined = copy.deepcopy(data["predefined"])
            if isinstance(data.get("status"), dict):
                user = data.get("user")
                if self.state.users.get(user) is None:
                    raise HttpError(400, "Unknown user")
                self._status_of(user).update(data["status"])
            return self.snapshot_locked()

    def snapshot(self):
        with self._lock:
            return self.snapshot_locked()

    def snapshot_locked(self):
        return {"enabled": self.enabled, "statuses": copy.deepcopy(self._statuses)}


def _json_body(request):
    try:
        data = json.loads(request.read_body(1 << 20) or b"{}")
    except ValueError:
        raise HttpError(400, "The body is not JSON")
    if not isinstance(data, dict):
        raise HttpError(400, "The body must be a JSON object")
    return data


def _clear_at(body):
    value = body.get("clearAt")
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool):
        raise HttpError(400, "Invalid clearAt")
    return value


def app_of(state):
    app = getattr(state, "user_status_app", None)
    if app is None:
        app = state.user_status_app = UserStatusApp(state)
        state.apps.append(app)
    return app
