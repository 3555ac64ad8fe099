"""The usage-report collect endpoint of an analytics service: POST "/g/collect" and
"/debug/g/collect" with the report in the query items and an empty body. It keeps every hit
as it arrived (path, query items in their order, headers) for tests to read, and answers 204
(the debug endpoint 200 with its validation document) or a status a test chose."""

import json
import urllib.parse

import tlscert
from httpcore import HttpError, Response
from serverapp import ServerApp

PATHS = ("/g/collect", "/debug/g/collect")
MAX_BODY = 64 * 1024


class Collect(ServerApp):
    def reset(self):
        with self._lock:
            self.hits = []
            self.status = 0  # 0: the service's own answer

    # -- the endpoint ----------------------------------------------------------------------

    @staticmethod
    def matches(path):
        return path in PATHS

    @staticmethod
    def error_response(request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"), list(error.headers),
                        content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method != "POST":
            raise HttpError(405, "Method not allowed", headers=[("Allow", "POST")])
        body = request.read_body(MAX_BODY)
        with self._lock:
            self.hits.append({
                "path": request.path,
                "query": request.query,
                "items": [[k, v] for k, v in urllib.parse.parse_qsl(
                    request.query, keep_blank_values=True)],
                "headers": [[n, v] for n, v in request.headers],
                "bodyLength": len(body),
                "clientCertificate": _peer_name(request),
            })
            status = self.status
        if status:
            return Response(status, b"", content_type="text/plain; charset=utf-8")
        if request.path == "/debug/g/collect":
            return Response(200, json.dumps({"validationMessages": []}).encode("utf-8"),
                            content_type="application/json")
        return Response(204, b"")

    # -- control calls (control.py) --------------------------------------------------------

    def control(self, data):
        """{"status": int}: the status later hits get (0: the service's own answer);
        answers {"status", "hits": [{"path", "query", "items": [[key, value]...], "headers",
        "bodyLength", "clientCertificate": common name or ""}]}, oldest first."""
        if "status" in data:
            status = data["status"]
            if not isinstance(status, int) or isinstance(status, bool) or \
                    not (status == 0 or 200 <= status <= 599):
                raise HttpError(400, "status is 0 or a final HTTP status")
            with self._lock:
                self.status = status
        with self._lock:
            return {"status": self.status, "hits": list(self.hits)}


def _peer_name(request):
    return tlscert.peer_name(request.handler.connection)


def collect_of(state):
    with state._lock:
        app = getattr(state, "collect", None)
        if app is None:
            app = state.collect = Collect(state)
            state.apps.append(app)
        return app
