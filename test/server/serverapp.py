"""The frame of a server app kept in a module of its own (user status, hovercards, assistant):
registered in ServerState.apps, it is reset with the server and may add to the capabilities."""

import threading


class ServerApp:
    def __init__(self, state):
        self.state = state
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        """Back to the state of a freshly started server."""

    def add_capabilities(self, capabilities):
        """Adds what the app announces while it is on."""
