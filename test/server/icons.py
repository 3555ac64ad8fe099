"""Icons below /core/img/, as servers name them in their answers (apps, notifications,
activities), and file-type icons below /index.php/apps/theming/img/core/filetypes/, which clients
put before the name of a file's type; public, like a server's static files."""

import re

from httpcore import HttpError, Response

PREFIX = "/core/img/"
NAME = re.compile(r"^[a-z0-9-]{1,64}\.svg$")
SVG = ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">'
       '<title>%s</title><circle cx="8" cy="8" r="7" fill="#0082c9"/></svg>\n')


class Icons:
    prefix = PREFIX
    svg = SVG

    def __init__(self, state):
        self.state = state

    def matches(self, path):
        return path.startswith(self.prefix)

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                        content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            raise HttpError(405, "Method not allowed", headers=[("Allow", "GET, HEAD")])
        name = request.path[len(self.prefix):]
        if not NAME.match(name):
            raise HttpError(404, "No such icon")
        return Response(200, (self.svg % name[:-len(".svg")]).encode("utf-8"),
                        content_type="image/svg+xml")


class FileTypeIcons(Icons):
    """A sheet for every type of file, and a folder's own drawing for "folder.svg", as a
    server's icon set tells folders from files."""
    prefix = "/index.php/apps/theming/img/core/filetypes/"
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
           '<title>%s</title><path d="M6 2h14l6 6v22H6z" fill="#5a7d9a"/></svg>\n')
    folder_svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
                  '<title>%s</title><path d="M2 6h10l3 3h15v19H2z" fill="#0082c9"/></svg>\n')

    def handle(self, request):
        if request.method in ("GET", "HEAD") and request.path[len(self.prefix):] == "folder.svg":
            return Response(200, (self.folder_svg % "folder").encode("utf-8"), content_type="image/svg+xml")
        return super().handle(request)
