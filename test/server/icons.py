"""Icons below /core/img/, as servers name them in their answers (apps, notifications,
activities); public, like a server's static files."""

import re

from httpcore import HttpError, Response

PREFIX = "/core/img/"
NAME = re.compile(r"^[a-z0-9-]{1,64}\.svg$")
SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
       '<title>%s</title><circle cx="8" cy="8" r="7" fill="#0082c9"/></svg>\n')


class Icons:
    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path.startswith(PREFIX)

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                        content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        name = request.path[len(PREFIX):]
        if not NAME.match(name):
            raise HttpError(404, "No such icon")
        return Response(200, (SVG % name[:-len(".svg")]).encode("utf-8"),
                        content_type="image/svg+xml")
