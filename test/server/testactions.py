"""Targets for notification actions: any verb on /ocs/v2.php/apps/testactions/<name> is kept
and answered with an OCS document whose status code a control call chooses (default 200), as
XML (beginning with the XML declaration) unless the control call asks for JSON. The control
call may also choose the document's "data" (as the server's file actions answer: "root" with
"rows" of "children", and a "tooltip") and a "root" beside "ocs" at the top of a JSON answer."""

import copy
import json

from serverapp import ServerApp

PREFIX = "apps/testactions/"


class TestActions(ServerApp):
    def reset(self):
        with self._lock:
            self.statuscode = 200
            self.json = False
            self.calls = []  # {"method", "name", "user"}
            self.data = []
            self.root = None

    def matches(self, endpoint):
        return endpoint.startswith(PREFIX)

    def answer(self, request, user, endpoint):
        import ocs
        with self._lock:
            self.calls.append({"method": request.method, "name": endpoint[len(PREFIX):], "user": user.name})
            statuscode, as_json = self.statuscode, self.json
            data, root = copy.deepcopy(self.data), copy.deepcopy(self.root)
        response = ocs.envelope(request, 2, data, statuscode, as_json=as_json)
        if as_json and root is not None:
            document = json.loads(response.body)
            document["root"] = root
            response.body = json.dumps(document, separators=(",", ":")).encode("utf-8")
        return response

    def control(self, data):
        """PUT /control/testactions: {"statuscode": int, "json": bool, "data": value, "root":
        object|null}; GET and PUT answer {"statuscode", "json", "calls": [...]}."""
        with self._lock:
            if "statuscode" in data:
                self.statuscode = int(data["statuscode"])
            if "json" in data:
                self.json = bool(data["json"])
            if "data" in data:
                self.data = copy.deepcopy(data["data"])
            if "root" in data:
                self.root = copy.deepcopy(data["root"])
            return {"statuscode": self.statuscode, "json": self.json, "calls": copy.deepcopy(self.calls)}


def test_actions_of(state):
    app = getattr(state, "test_actions", None)
    if app is None:
        app = state.test_actions = TestActions(state)
        state.apps.append(app)
    return app
