"""Editing in the browser and local-editing links: POST apps/files/api/v1/directEditing/open
(an editor of the direct-editing list and an existing file give the editor's address, anything
else 403) and POST apps/files/api/v1/openlocaleditor/<token> (200 when a control call issued the
token for that user and path, 403 for another user or path, 404 for an unknown token)."""

import secrets
import string

from httpcore import HttpError
from serverapp import ServerApp

DIRECT_OPEN = "apps/files/api/v1/directEditing/open"
LOCAL_EDITOR = "apps/files/api/v1/openlocaleditor/"
EDITORS = ("text",)
TOKEN_ALPHABET = string.ascii_letters + string.digits


class LocalEditing(ServerApp):

    def reset(self):
        with self._lock:
            self._tokens = {}  # token -> (user, path)

    def matches(self, endpoint):
        return endpoint == DIRECT_OPEN or endpoint.startswith(LOCAL_EDITOR)

    def issue_token(self, user, path):
        """A fresh 128-character token for the user and path ("/" + path below the user's root)."""
        token = "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(128))
        with self._lock:
            self._tokens[token] = (user, "/" + path.strip("/"))
        return token

    def control(self, data):
        return {"token": self.issue_token(data["user"], data["path"])}

    def answer(self, request, user, endpoint):
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        if endpoint == DIRECT_OPEN:
            return self._direct_open(request, user)
        token = endpoint[len(LOCAL_EDITOR):]
        with self._lock:
            issued = self._tokens.get(token)
        if issued is None:
            raise HttpError(404, "Unknown token")
        if issued != (user.name, request.query_value("path") or ""):
            raise HttpError(403, "The token was not issued for this file")
        return []

    def _direct_open(self, request, user):
        path = (request.query_value("path") or "").strip("/")
        editor = request.query_value("editorId") or ""
        node = self.state.storage.lookup(user.name, path.split("/")) if path else None
        if editor not in EDITORS or node is None or node.is_dir:
            raise HttpError(403, "The file cannot be opened in this editor")
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        base = "%s://%s" % ("https" if tls else "http", request.header("Host") or "127.0.0.1")
        return {"url": "%s/index.php/apps/%s/direct/%s" % (base, editor, secrets.token_hex(16))}


def local_editing_of(state):
    app = getattr(state, "local_editing", None)
    if app is None:
        app = state.local_editing = LocalEditing(state)
        state.apps.append(app)
    return app
