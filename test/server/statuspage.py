"""status.php and the cost-free probe /index.php/204; both answer without a login.

status.php is answered at the root and below any other folder (not inside WebDAV or OCS), so
that tests can move a server's address with redirects or find it one folder deeper."""

import json

from httpcore import HttpError, Response


class StatusPage:
    def __init__(self, state):
        self.state = state

    OTHER_AREAS = ("/remote.php/", "/public.php/", "/ocs/", "/index.php/")

    @classmethod
    def matches(cls, path):
        return path == "/index.php/204" or cls.is_status_page(path)

    @classmethod
    def is_status_page(cls, path):
        return path == "/status.php" or (path.endswith("/status.php")
                                         and not path.startswith(cls.OTHER_AREAS))

    @classmethod
    def serves_in_maintenance(cls, path):
        # status.php is how a client learns about maintenance; the probe must fail then.
        return cls.is_status_page(path)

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
