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
            self.types = ["core:text2text"]  # the task types offered
            self.version = "2.1.0"
            self.finish_after = 0  # task-list requests after which a scheduled task is done
            self.finish_status = "STATUS_SUCCESSFUL"
            self.output = None  # the "output" of a finished task
            self.omit_id = False  # the schedule answer leaves the task id out
            self.extra_tasks = []  # further tasks of the list (earlier ones, other apps)
            self._listings = 0

    def add_capabilities(self, capabilities):
        with self._lock:
            if self.enabled:
                capabilities["assistant"] = {"enabled": True, "version": self.version}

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
                self._listings += 1
                if self._listings >= self.finish_after:
                    for task in self._tasks.values():
                        if task["status"] == "STATUS_SCHEDULED":
                            task["status"] = self.finish_status
                            task["output"] = copy.deepcopy(self.output)
                return {"tasks": copy.deepcopy(self.extra_tasks) + [copy.deepcopy(t) for t in self._tasks.values()
                                  if t["userId"] == user.name and (kind is None or t["type"] == kind)]}
            route = endpoint[len(TASK_PROCESSING):]
            if (request.method, route) == ("GET", "tasktypes"):
                return {"types": {name: copy.deepcopy(TASK_TYPES["core:text2text"]) for name in self.types}}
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
        if kind not in self.types:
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
        self._listings = 0
        answer = copy.deepcopy(task)
        if self.omit_id:
            del answer["id"]
        return {"task": answer}

    def control(self, data):
        """PUT /control/assistant: {"enabled", "types": [ids], "version", "finishAfter": task-list
        requests until a scheduled task is done, "finishStatus", "output": its output, "omitId": the
        schedule answer without the id, "extraTasks": further tasks listed}; answers {"enabled",
        "forms", "tasks"}."""
        with self._lock:
            if "enabled" in data:
                self.enabled = bool(data["enabled"])
            for key, attr in (("types", "types"), ("version", "version"), ("finishAfter", "finish_after"),
                              ("finishStatus", "finish_status"), ("output", "output"), ("omitId", "omit_id"),
                              ("extraTasks", "extra_tasks")):
                if key in data:
                    setattr(self, attr, copy.deepcopy(data[key]))
            return {"enabled": self.enabled, "forms": copy.deepcopy(self.forms),
                    "tasks": copy.deepcopy(list(self._tasks.values()))}


def assistant_of(state):
    app = getattr(state, "assistant", None)
    if app is None:
        app = state.assistant = Assistant(state)
        state.apps.append(app)
    return app
