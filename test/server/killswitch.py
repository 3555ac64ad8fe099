"""A client process killed at a chosen point of its conversation with the server: a test
registers the pid of a client it started and the request at which it must die; when that
request arrives the server sends SIGKILL to that pid (and to no other), waits until the
process is gone and only then serves the request, or drops it unserved; "killed" tells the
test when that is over. So the test knows exactly what the server had done before the
client died, without timing anything.

A kill can also wait for part of a download's answer: once `bodyBytes` of the answer went
out, the server holds the rest until the test fires the kill (after it saw the partial file
on disk), then goes on sending into the closed connection.

Only one client is registered at a time; the registration ends with the kill or when the
test withdraws it. The pid must be a live process that the server may signal, not the
server itself nor the process that started it."""

import os
import signal
import threading
import time

from httpcore import DROP, HttpError

# How long a held answer waits for the test's fire call, and how long the server waits for a
# killed process to be gone, before it goes on anyway.
HOLD_LIMIT_S = 60.0
DEATH_LIMIT_S = 10.0


class KillSwitch:
    def __init__(self):
        self._lock = threading.Lock()
        self._armed = None
        self._fire = threading.Event()
        self.last = {"seen": 0, "killed": False, "held": False}

    def register(self, spec):
        pid = spec.get("pid")
        count = spec.get("count", 1)
        body_bytes = spec.get("bodyBytes")
        if isinstance(pid, bool) or not isinstance(pid, int) or pid <= 1:
            raise HttpError(400, "pid must be a process id")
        if pid in (os.getpid(), os.getppid()):
            raise HttpError(400, "The server does not kill itself or its parent")
        if isinstance(count, bool) or not isinstance(count, int) or count < 1:
            raise HttpError(400, "count must be at least 1")
        if body_bytes is not None and (isinstance(body_bytes, bool)
                                       or not isinstance(body_bytes, int) or body_bytes < 0):
            raise HttpError(400, "bodyBytes must be a number of at least 0")
        method = str(spec.get("method") or "*").upper()
        path = spec.get("path", "")
        if not isinstance(path, str):
            raise HttpError(400, "path must be a string")
        try:
            os.kill(pid, 0)
        except OSError as e:
            raise HttpError(400, "Process %d cannot be signalled: %s" % (pid, e.strerror))
        with self._lock:
            self._armed = {"pid": pid, "count": count, "method": method, "path": path,
                           "serve": bool(spec.get("serve", True)), "bodyBytes": body_bytes}
            self._fire.clear()
            self.last = {"seen": 0, "killed": False, "held": False}

    def withdraw(self):
        with self._lock:
            self._armed = None
        # A held answer goes on without a kill.
        self._fire.set()

    def status(self):
        with self._lock:
            return dict(self.last, armed=self._armed is not None)

    def fire(self):
        with self._lock:
            if not self.last["held"]:
                raise HttpError(409, "No answer is held")
        self._fire.set()

    def on_request(self, request, response_maker):
        """Counts the request; kills the client when it is the chosen one. Returns DROP, or
        the served answer (possibly held part-way)."""
        with self._lock:
            armed = self._armed
            chosen = False
            if armed is not None and (armed["method"] in ("*", request.method)) \
                    and request.path.startswith(armed["path"]):
                self.last["seen"] += 1
                chosen = self.last["seen"] == armed["count"]
            if chosen:
                self._armed = None
        if not chosen:
            return response_maker()
        if armed["bodyBytes"] is None:
            killed = self._kill(armed["pid"])
            try:
                return response_maker() if armed["serve"] else DROP
            finally:
                self._done(killed)
        response = response_maker()
        if getattr(response, "file", None) is None or response.file[2] <= armed["bodyBytes"]:
            # Nothing to hold part-way: die before the answer goes out.
            self._done(self._kill(armed["pid"]))
            return response
        f, offset, length = response.file
        response.file = (_HoldingFile(f, offset, min(armed["bodyBytes"], length), self,
                                      armed["pid"]), offset, length)
        return response

    def _hold_then_kill(self, pid):
        with self._lock:
            self.last["held"] = True
        self._fire.wait(HOLD_LIMIT_S)
        self._done(self._kill(pid))

    def _done(self, killed):
        """The chosen request did on the server all it will do: "killed" tells tests that they
        may look now."""
        with self._lock:
            self.last["killed"] = killed

    def _kill(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            return False
        deadline = time.monotonic() + DEATH_LIMIT_S
        while time.monotonic() < deadline and _alive(pid):
            time.sleep(0.01)
        return True


class _HoldingFile:
    """The answer's file, which stops after `limit` bytes until the kill was fired."""

    def __init__(self, f, offset, limit, switch, pid):
        self._f = f
        self._left = limit
        self._switch = switch
        self._pid = pid
        self._done = False

    def seek(self, offset):
        return self._f.seek(offset)

    def read(self, size):
        if not self._done and self._left <= 0:
            self._done = True
            self._switch._hold_then_kill(self._pid)
        if not self._done:
            size = min(size, self._left)
            data = self._f.read(size)
            self._left -= len(data)
            return data
        return self._f.read(size)

    def fileno(self):
        return self._f.fileno()

    def close(self):
        self._f.close()


def _alive(pid):
    """A killed child stays a zombie until its parent reaps it: that counts as gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] not in (b"Z", b"X")


def switch_of(state):
    switch = getattr(state, "kill_switch", None)
    if switch is None:
        switch = state.kill_switch = KillSwitch()
    return switch
