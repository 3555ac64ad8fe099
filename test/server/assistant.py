"""The task-processing API (/ocs/v2.php/taskprocessing/) and the assistant app's task list
(/ocs/v2.php/apps/assistant/api/v1/tasks): task types, scheduling from a URL-encoded form
(decoded as the server's framework decodes it, "+" as a blank), the user's tasks, deleting;
the "assistant" capability announces the app (off until a test switches it on). Every
scheduled form is kept, decoded, for the tests."""

import copy
import urllib.parse

from httpcore import HttpError
from serverapp import ServerApp

TASK_PROCESSING = "taskprocessing/"
ASSISTANT_TASKS = "apps/assistant/api/v1/tasks"
TASK_TYPES = {
    "core:text2text": {"name": "Free text to text prompt", "description": "Runs an arbitrary prompt",
                       "inputShape": {"input": {"name": "Prompt", "type": "Text"}},
                       "outputShape": {"output": {"name": "Generated output", "type": "Text"}}},
}


class Assistant(ServerApp):

    def reset(self):
        with self._lock:
            self.enabled = False
            self._tasks = {}  # id -> task
            self._next_id = 1
            self.forms = []  # each scheduled form: [[key, value], ...] decoded, in order

    def add_capabilities(self, capabilities):
        with self._lock:
            if self.enabled:
                capabilities["assistant"] = {"enabled": True, "version": "2.1.0"}

    def matches(self, endpoint):
        return endpoint.startswith(TASK_PROCESSING) or endpoint == ASSISTANT_TASKS

    def answer(self, request, user, endpoint):
        with self._lock:
            if not self.enabled:
                raise HttpError(404, "The assistant is not enabled")
            if endpoint == ASSISTANT_TASKS:
                if request.method != "GET":
                    raise HttpError(405, "Method not allowed")
                kind = request.query_value("taskType")
                return {"tasks": [copy.deepcopy(t) for t in self._tasks.values()
                                  if t["userId"] == user.name and (kind is None or t["type"] == kind)]}
            route = endpoint[len(TASK_PROCESSING):]
            if (request.method, route) == ("GET", "tasktypes"):
                return {"types": copy.deepcopy(TASK_TYPES)}
            if (request.method, route) == ("POST", "schedule"):
                return self._schedule(request, user)
            if request.method == "DELETE" and route.startswith("task/"):
                task = self._tasks.get(route[len("task/"):])
                if task is None or task["userId"] != user.name:
                    raise HttpError(404, "Task not found")
                del self._tasks[route[len("task/"):]]
                return None
            raise HttpError(404, "No such task-processing endpoint")

    def _schedule(self, request, user):
        content_type = (request.header("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/x-www-form-urlencoded":
            raise HttpError(400, "A form is expected")
        items = urllib.parse.parse_qsl(request.read_body(1 << 20).decode("utf-8"),
                                       keep_blank_values=True)
        self.forms.append([list(item) for item in items])
        form = dict(items)
        kind = form.get("type")
        if kind not in TASK_TYPES:
            raise HttpError(400, "Unknown task type")
        history = [value for key, value in items if key.startswith("input[history][")]
        task_id = self._next_id
        self._next_id += 1
        task = {"id": task_id, "type": kind, "status": "STATUS_SCHEDULED", "userId": user.name,
                "appId": form.get("appId", ""), "customId": form.get("customId", ""),
                "input": {"input": form.get("input[input]", ""),
                          "system_prompt": form.get("input[system_prompt]", ""),
                          "history": history},
                "output": None}
        self._tasks[str(task_id)] = task
        return {"task": copy.deepcopy(task)}

    def control(self, data):
        """PUT /control/assistant: {"enabled"}; answers {"enabled", "forms"}."""
        with self._lock:
            if "enabled" in data:
                self.enabled = bool(data["enabled"])
            return {"enabled": self.enabled, "forms": copy.deepcopy(self.forms)}


def assistant_of(state):
    app = getattr(state, "assistant", None)
    if app is None:
        app = state.assistant = Assistant(state)
        state.apps.append(app)
    return app
