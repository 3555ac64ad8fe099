"""The update server's check address: GET "/client/" (any query) answers with the status,
content type, body and delay a test set, by default 200 with an empty "tallowinclient"
document. The request log keeps what the client sent (query items, headers)."""

import time

from httpcore import HttpError, Response
from serverapp import ServerApp

PATH = "/client/"
MAX_DELAY_MS = 120000
DEFAULT_BODY = "<tallowinclient/>"
DEFAULT_CONTENT_TYPE = "application/xml; charset=utf-8"


class UpdateServer(ServerApp):
    def reset(self):
        with self._lock:
            self.status = 200
            self.content_type = DEFAULT_CONTENT_TYPE
            self.body = DEFAULT_BODY
            self.delay_ms = 0

    @staticmethod
    def matches(path):
        return path == PATH

    @staticmethod
    def error_response(request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                        content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET")])
        with self._lock:
            status, content_type, body, delay_ms = (self.status, self.content_type, self.body,
                                                    self.delay_ms)
        if delay_ms:
            time.sleep(delay_ms / 1000.0)
        return Response(status, body.encode("utf-8"), content_type=content_type)

    def control(self, data):
        """{"status": int, "contentType": str, "body": str, "delayMs": int}, each optional:
        the answers from now on; answers the current settings."""
        with self._lock:
            if "status" in data:
                status = data["status"]
                if isinstance(status, bool) or not isinstance(status, int) or not 200 <= status <= 599:
                    raise HttpError(400, "status is a final HTTP status")
                self.status = status
            if "contentType" in data:
                if not isinstance(data["contentType"], str):
                    raise HttpError(400, "contentType is a string")
                self.content_type = data["contentType"]
            if "body" in data:
                if not isinstance(data["body"], str):
                    raise HttpError(400, "body is a string")
                self.body = data["body"]
            if "delayMs" in data:
                delay = data["delayMs"]
                if isinstance(delay, bool) or not isinstance(delay, int) or not 0 <= delay <= MAX_DELAY_MS:
                    raise HttpError(400, "delayMs is between 0 and %d" % MAX_DELAY_MS)
                self.delay_ms = delay
            return {"status": self.status, "contentType": self.content_type, "body": self.body,
                    "delayMs": self.delay_ms}


def update_server_of(state):
    with state._lock:
        app = getattr(state, "update_server", None)
        if app is None:
            app = state.update_server = UpdateServer(state)
            state.apps.append(app)
        return app
