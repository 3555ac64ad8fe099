"""The chat app's reply endpoint (POST /ocs/v2.php/apps/kalvet/api/v1/chat/<token> with the
parameters "message" and "replyTo"): the message is stored trimmed, per conversation, with the
decoded values as they arrived, and answered with 201 and {"message": the stored text}. A
control call can make it answer an HTTP error instead."""

import copy

from httpcore import HttpError
from serverapp import ServerApp

PREFIX = "apps/kalvet/api/v1/chat/"


class ChatReplies(ServerApp):
    def reset(self):
        with self._lock:
            self.status = 201
            self.messages = []  # {"token", "message", "replyTo", "user"}

    def matches(self, endpoint):
        return endpoint.startswith(PREFIX)

    def answer(self, request, user, endpoint):
        import ocs
        if request.method != "POST":
            raise HttpError(405, "Method not allowed")
        token = endpoint[len(PREFIX):]
        message = request.query_value("message", "")
        reply_to = request.query_value("replyTo")
        with self._lock:
            status = self.status
            if status >= 400:
                raise HttpError(status, "Reply refused")
            stored = message.strip()
            self.messages.append({"token": token, "message": message, "replyTo": reply_to, "user": user.name})
        return ocs.envelope(request, 2, {"message": stored, "token": token}, http_status=201)

    def control(self, data):
        """PUT /control/chatreplies: {"status": int} the HTTP status of the answers (201: store);
        GET and PUT answer {"status", "messages": [{"token", "message", "replyTo", "user"}]}."""
        with self._lock:
            if "status" in data:
                self.status = int(data["status"])
            return {"status": self.status, "messages": copy.deepcopy(self.messages)}


def chat_replies_of(state):
    app = getattr(state, "chat_replies", None)
    if app is None:
        app = state.chat_replies = ChatReplies(state)
        state.apps.append(app)
    return app
