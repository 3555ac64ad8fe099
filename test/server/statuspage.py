"""status.php and the cost-free probe /index.php/204; both answer without a login."""

import json

from httpcore import HttpError, Response


class StatusPage:
    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path in ("/status.php", "/index.php/204")

    @staticmethod
    def serves_in_maintenance(path):
        # status.php is how a client learns about maintenance; the probe must fail then.
        return path == "/status.php"

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"),
                        list(error.headers), content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        if request.path == "/index.php/204":
            return Response(204)
        body = json.dumps(self.state.status(), separators=(",", ":")).encode("utf-8")
        return Response(200, body, content_type="application/json; charset=utf-8")
