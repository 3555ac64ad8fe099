"""The server's own address: like the real server it sends a visitor without a login to the
login page. (A server behind HTTP authentication answers with a challenge instead; tests
inject that 401 with the challenge they need.)"""

from httpcore import HttpError, Response

LOGIN_PAGE = "/index.php/login"
PAGE = (b"<!DOCTYPE html>\n<html><head><title>Vantory</title></head>"
        b"<body><form method=\"post\"></form></body></html>\n")


class FrontPage:
    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path in ("/", "/index.php", "/index.php/", LOGIN_PAGE)

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"),
                        list(error.headers), content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        if request.path == LOGIN_PAGE:
            return Response(200, PAGE, content_type="text/html; charset=utf-8")
        return Response(302, b"", [("Location", LOGIN_PAGE)])
