"""The push service: a web socket at /push/ws on the server's own listener (ws, or wss with
--tls), announced as "notify_push" in the capabilities while tests switch it on.

The protocol as the client speaks it: after the handshake the client sends the user name and
the password as two text frames; the server answers "authenticated" or "err: Invalid
credentials" (and then closes). Every later text frame of the client is recorded; pings get
pongs. Tests push text frames to a user's logged-in connections, make the next logins fail,
silence the pongs and close or drop the next connection after its handshake or its login.

Like the real push app, the server tells a user's logged-in connections of every change to the
user's files (storage.py announces them): "notify_file", or, to a connection that opted in
with "listen notify_file_id", "notify_file_id " and the JSON array of the changed entry's file
id and those of the folders above it. The frames go out from a thread of their own, in the
order of the changes, so that a client that reads slowly holds up no request.

Control (see control.py):
  GET  /control/push   {"announced", "url", "connections": [{"id", "user", "authenticated",
                       "open", "frames": [texts after the login], "pings", "closeCode"}]}
  PUT  /control/push   {"announce": bool, "url": text|null (the capability names this URL
                       instead of the server's own), "rejectLogins": n, "answerPings": bool,
                       "closeAfter": "handshake"|"login"|null, "closeHow": "close"|"drop"}
                       (closeAfter applies to the next connection only)
  POST /control/push   {"user", "text"} sends the text frame to the user's logged-in
                       connections: {"sent": n}
"""

import base64
import hashlib
import hmac
import json
import queue
import socket
import struct
import threading

from httpcore import HttpError, Response

PATH = "/push/ws"
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_FRAME = 1024 * 1024

OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


LISTEN_FILE_IDS = "listen notify_file_id"


def push_of(state):
    with state._lock:
        if not hasattr(state, "push"):
            state.push = PushService()
            state.storage.change_listener = state.push.files_changed
        return state.push


def announce_in(state, capabilities):
    """Adds "notify_push" to a capabilities object while the service is announced."""
    service = push_of(state)
    with service.lock:
        if not service.announced:
            return
        url = service.url if service.url is not None else service.origin + PATH
        types = list(service.types)
    capabilities["notify_push"] = {
        "type": types,
        "endpoints": {"websocket": url},
    }


class Connection:
    def __init__(self, number, handler):
        self.id = number
        self.handler = handler
        self.user = None
        self.authenticated = False
        self.listens_file_ids = False
        self.open = True
        self.frames = []
        self.pings = 0
        self.close_code = None

    def describe(self):
        return {"id": self.id, "user": self.user, "authenticated": self.authenticated,
                "open": self.open, "frames": list(self.frames), "pings": self.pings,
                "closeCode": self.close_code}

    def send(self, opcode, payload=b""):
        header = bytes([0x80 | opcode])
        length = len(payload)
        if length < 126:
            header += bytes([length])
        elif length < 65536:
            header += bytes([126]) + struct.pack("!H", length)
        else:
            header += bytes([127]) + struct.pack("!Q", length)
        self.handler.send_raw(header + payload)


class PushService:
    def __init__(self):
        self.lock = threading.Lock()
        # Set by testserver.py once the listener is up: "ws://127.0.0.1:<port>" (wss with TLS).
        self.origin = "ws://127.0.0.1"
        self.connections = []
        self._changes = queue.SimpleQueue()
        self._notifier = None
        self.reset()

    def reset(self):
        with self.lock:
            self.announced = False
            self.url = None
            self.reject_logins = 0
            self.answer_pings = True
            self.close_after = None
            self.close_how = "close"
            self.types = ["files", "activities", "notifications"]
            for connection in self.connections:
                if connection.open:
                    _shut(connection)
            self.connections = []

    def control_get(self):
        with self.lock:
            return {"announced": self.announced,
                    "url": self.url if self.url is not None else self.origin + PATH,
                    "connections": [c.describe() for c in self.connections]}

    def control_set(self, data):
        with self.lock:
            if "announce" in data:
                self.announced = bool(data["announce"])
            if "url" in data:
                self.url = data["url"]
            if isinstance(data.get("types"), list):
                self.types = [str(t) for t in data["types"]]
            if "rejectLogins" in data:
                self.reject_logins = int(data["rejectLogins"])
            if "answerPings" in data:
                self.answer_pings = bool(data["answerPings"])
            if "closeAfter" in data:
                if data["closeAfter"] not in (None, "handshake", "login"):
                    raise HttpError(400, "closeAfter is handshake, login or null")
                self.close_after = data["closeAfter"]
            if "closeHow" in data:
                if data["closeHow"] not in ("close", "drop"):
                    raise HttpError(400, "closeHow is close or drop")
                self.close_how = data["closeHow"]

    def files_changed(self, user, ids):
        """Queues the notices of one change (called by the storage with its lock held)."""
        with self.lock:
            if self._notifier is None:
                self._notifier = threading.Thread(target=self._notify, name="push-notifier",
                                                  daemon=True)
                self._notifier.start()
        self._changes.put((user, list(ids)))

    def _notify(self):
        while True:
            user, ids = self._changes.get()
            by_ids = ("notify_file_id " + json.dumps(ids, separators=(",", ":"))).encode("utf-8")
            for connection in self._logged_in(user):
                try:
                    connection.send(OP_TEXT, by_ids if connection.listens_file_ids
                                    else b"notify_file")
                except OSError:
                    pass

    def _logged_in(self, user):
        with self.lock:
            return [c for c in self.connections
                    if c.open and c.authenticated and c.user == user]

    def push_text(self, user, text):
        targets = self._logged_in(user)
        sent = 0
        for connection in targets:
            try:
                connection.send(OP_TEXT, text.encode("utf-8"))
                sent += 1
            except OSError:
                pass
        return sent


class PushArea:
    """The upgrade request; the connection then stays with the service until it closes."""

    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path == PATH

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"),
                        list(error.headers), content_type="text/plain; charset=utf-8")

    def handle(self, request):
        if request.method != "GET" or "websocket" not in (request.header("Upgrade") or "").lower():
            raise HttpError(426, "Upgrade to a web socket")
        key = request.header("Sec-WebSocket-Key")
        if not key or request.header("Sec-WebSocket-Version") != "13":
            raise HttpError(400, "Bad web-socket handshake")
        accept = base64.b64encode(hashlib.sha1(key.strip().encode("ascii") + WS_GUID).digest())
        response = Response(101, b"", [("Upgrade", "websocket"),
                                       ("Sec-WebSocket-Accept", accept.decode("ascii"))])
        response.takeover = lambda handler: self._serve(handler)
        return response

    def _serve(self, handler):
        service = push_of(self.state)
        with service.lock:
            connection = Connection(len(service.connections) + 1, handler)
            service.connections.append(connection)
            close_after, service.close_after = service.close_after, None
            close_how = service.close_how
        try:
            if close_after == "handshake":
                self._end(connection, close_how)
                return
            logins = []
            while True:
                frame = _read_frame(handler.rfile)
                if frame is None:
                    break
                opcode, payload = frame
                if opcode == OP_CLOSE:
                    code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                    connection.close_code = code
                    try:
                        connection.send(OP_CLOSE, payload[:2])
                    except OSError:
                        pass
                    break
                if opcode == OP_PING:
                    connection.pings += 1
                    with service.lock:
                        answer = service.answer_pings
                    if answer:
                        connection.send(OP_PONG, payload)
                    continue
                if opcode != OP_TEXT:
                    continue
                text = payload.decode("utf-8", errors="replace")
                if connection.authenticated:
                    connection.frames.append(text)
                    if text == LISTEN_FILE_IDS:
                        connection.listens_file_ids = True
                    continue
                logins.append(text)
                if len(logins) == 1:
                    connection.user = text
                    continue
                if not self._login(service, logins[0], logins[1]):
                    connection.send(OP_TEXT, b"err: Invalid credentials")
                    self._end(connection, "close")
                    return
                connection.authenticated = True
                connection.send(OP_TEXT, b"authenticated")
                if close_after == "login":
                    self._end(connection, close_how)
                    return
        except (OSError, ValueError):
            pass
        finally:
            connection.open = False

    def _login(self, service, name, password):
        with service.lock:
            if service.reject_logins > 0:
                service.reject_logins -= 1
                return False
        user = self.state.users.get(name)
        return user is not None and user.password is not None and hmac.compare_digest(
            user.password.encode("utf-8"), password.encode("utf-8"))

    @staticmethod
    def _end(connection, how):
        if how == "drop":
            _shut(connection)
            return
        # A clean close: the server's close frame, then the client's answer (not waited for
        # long: a client that never answers must not hold the thread).
        try:
            connection.handler.connection.settimeout(5.0)
            connection.send(OP_CLOSE, struct.pack("!H", 1000))
            while True:
                frame = _read_frame(connection.handler.rfile)
                if frame is None or frame[0] == OP_CLOSE:
                    break
        except (OSError, ValueError):
            pass
        _shut(connection)


def _shut(connection):
    connection.open = False
    try:
        connection.handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _read_exact(rfile, size):
    data = rfile.read(size)
    if data is None or len(data) < size:
        return None
    return data


def _read_frame(rfile):
    """(opcode, payload) of the next whole message, None at the end of the stream."""
    message_opcode = None
    parts = []
    while True:
        head = _read_exact(rfile, 2)
        if head is None:
            return None
        fin = head[0] & 0x80
        opcode = head[0] & 0x0F
        masked = head[1] & 0x80
        length = head[1] & 0x7F
        if length == 126:
            extra = _read_exact(rfile, 2)
            if extra is None:
                return None
            length = struct.unpack("!H", extra)[0]
        elif length == 127:
            extra = _read_exact(rfile, 8)
            if extra is None:
                return None
            length = struct.unpack("!Q", extra)[0]
        if length > MAX_FRAME:
            raise ValueError("frame too large")
        mask = _read_exact(rfile, 4) if masked else b"\0\0\0\0"
        if mask is None:
            return None
        payload = _read_exact(rfile, length) if length else b""
        if payload is None:
            return None
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        if opcode >= OP_CLOSE:
            return opcode, payload  # control frames come whole, even between fragments
        if message_opcode is None:
            message_opcode = opcode
        parts.append(payload)
        if fin:
            return message_opcode, b"".join(parts)
