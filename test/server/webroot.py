"""A webroot: a server installed below a path prefix such as "/cloud". While tests set one,
every area answers below it as well as at the root; the request keeps the prefix it came
through (request.webroot), so that answers name addresses below it. The request log and the
injected faults see the path as it was sent."""

import threading

from httpcore import HttpError


class Webroot:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self._prefix = ""

    def add_capabilities(self, capabilities):
        """A webroot is not announced."""

    def set(self, prefix):
        if not isinstance(prefix, str) or (prefix and (not prefix.startswith("/") or
                                                       prefix.endswith("/") or "//" in prefix)):
            raise HttpError(400, "webroot is \"\" or a path like \"/cloud\"")
        with self._lock:
            self._prefix = prefix

    def prefix(self):
        with self._lock:
            return self._prefix

    def strip(self, request):
        """Serves a request that came through the webroot as one at the root."""
        request.webroot = ""
        prefix = self.prefix()
        if prefix and (request.path == prefix or request.path.startswith(prefix + "/")) \
                and request.raw_path.startswith(prefix):
            request.webroot = prefix
            request.path = request.path[len(prefix):] or "/"
            request.raw_path = request.raw_path[len(prefix):] or "/"


def webroot_of(state):
    with state._lock:
        app = getattr(state, "webroot", None)
        if app is None:
            app = state.webroot = Webroot()
            state.apps.append(app)
        return app
