"""Everything one server instance knows: users, files, the request log, the injected faults,
the status document and the capabilities. Tests change parts of it through the control
endpoint."""

import copy
import threading

import apppasswords
import e2e
import push
from auth import Users
from faults import FaultInjector
from httpcore import HttpError
from recorder import RequestRecorder
from storage import Storage
from trashbin import TrashBin

VERSION = (31, 0, 4, 1)
VERSION_TEXT = ".".join(str(p) for p in VERSION)
VERSION_STRING = ".".join(str(p) for p in VERSION[:3])
PRODUCT_NAME = "Vantory"


def default_status():
    return {
        "installed": True,
        "maintenance": False,
        "needsDbUpgrade": False,
        "version": VERSION_TEXT,
        "versionstring": VERSION_STRING,
        "edition": "",
        "productname": PRODUCT_NAME,
        "extendedSupport": False,
    }


def default_capabilities():
    # Only what this server really does: no chunked or bulk upload, no locking and no push
    # until it serves them.
    return {
        "core": {
            "pollinterval": 60,
            "webdav-root": "remote.php/webdav",
        },
        "files": {
            "bigfilechunking": False,
            "blacklisted_files": [".htaccess"],
        },
        "checksums": {
            "supportedTypes": ["SHA1", "MD5", "ADLER32"],
            "preferredUploadType": "SHA1",
        },
        "end-to-end-encryption": e2e.capability(),
    }


def is_true(value):
    """A status field as a client reads it: a JSON true, a number other than 0, or a text
    other than "", "0" and "false" (in any case)."""
    if isinstance(value, str):
        return value.lower() not in ("", "0", "false")
    return bool(value)


class ServerState:
    def __init__(self, data_dir, users, token):
        self.users = Users(users)
        self.storage = Storage(data_dir, self.users.names())
        self.recorder = RequestRecorder()
        self.faults = FaultInjector()
        self.trash = TrashBin(data_dir)
        self.token = token
        self._lock = threading.Lock()
        self._status = default_status()
        self._capabilities = default_capabilities()
        self._version = None  # the capabilities' "version" object, derived while None
        # Server apps kept in modules of their own: each has add_capabilities(capabilities)
        # and reset().
        self.apps = []

    def reset(self):
        """Back to the state of a freshly started server (users and token stay)."""
        self.faults.reset()
        self.users.restore()
        self.storage.reset()
        self.trash.reset()
        with self._lock:
            self._status = default_status()
            self._capabilities = default_capabilities()
            self._version = None
        for app in self.apps:
            app.reset()
        self.recorder.clear()

    # -- authentication --------------------------------------------------------------------

    def authenticate(self, request, message="No valid credentials were given"):
        """The logged-in user, else HttpError 401 (the area adds its challenge)."""
        user = self.users.authenticate(request.header("Authorization"))
        if user is None:
            issued = apppasswords.app_passwords_of(self).user_of(request.header("Authorization"))
            if issued is not None:
                user = self.users.get(issued[0])
                request.app_password = issued[1]
        if user is None:
            raise HttpError(401, message, "NotAuthenticated")
        request.user = user.name
        return user

    # -- status.php ------------------------------------------------------------------------

    def status(self):
        with self._lock:
            return dict(self._status)

    def update_status(self, fields):
        with self._lock:
            self._status.update(fields)

    def in_maintenance(self):
        with self._lock:
            return is_true(self._status.get("maintenance"))

    # -- capabilities ----------------------------------------------------------------------

    def capabilities_document(self):
        """The "data" object of the capabilities answer."""
        with self._lock:
            status = self._status
            version = self._version
            if version is None:
                numbers = [int(p) if p.isdigit() else 0
                           for p in (str(status.get("version", "")).split(".") + ["0"] * 3)[:3]]
                version = {"major": numbers[0], "minor": numbers[1], "micro": numbers[2],
                           "string": status.get("versionstring", ""),
                           "edition": status.get("edition", ""),
                           "extendedSupport": bool(status.get("extendedSupport", False))}
            capabilities = copy.deepcopy(self._capabilities)
            core = capabilities.get("core")
            if isinstance(core, dict) and "status" not in core:
                core["status"] = {k: status[k] for k in
                                  ("installed", "maintenance", "needsDbUpgrade", "version",
                                   "versionstring", "edition", "productname",
                                   "extendedSupport") if k in status}
        for app in self.apps:
            app.add_capabilities(capabilities)
        push.announce_in(self, capabilities)
        return {"version": version, "capabilities": capabilities}

    def set_capabilities(self, capabilities=None, version=None):
        with self._lock:
            if capabilities is not None:
                self._capabilities = copy.deepcopy(capabilities)
            if version is not None:
                self._version = copy.deepcopy(version)

    def reset_capabilities(self):
        with self._lock:
            self._capabilities = default_capabilities()
            self._version = None
