"""The end-to-end-encryption app's folder API below
/ocs/v2.php/apps/end_to_end_encryption/api/<v1|v2>/ (the key API is in e2e.py):

  PUT    encrypted/<file id>   marks the folder encrypted; DELETE clears the mark. 404 for an
                               unknown id, 405 for a file
  POST   lock/<file id>        locks the encrypted folder: "e2e-token": the new token (the
                               same token again for a request that names it in "e2e-token");
                               423 while another token holds the lock; with
                               "X-VY-E2EE-COUNTER" the counter must be above the folder's
                               (else 403). A lock expires after the lock time-out
  DELETE lock/<file id>        unlocks with the token in "e2e-token" (403 for another token,
                               404 when not locked); "abort=true" restores the metadata and
                               signature the folder had when it was locked
  GET    meta-data/<file id>   "meta-data": the stored document, its signature in the header
                               "X-VY-E2EE-SIGNATURE"; 404 when there is none
  POST   meta-data/<file id>   form field metaData: stores the first document (409 when one
                               exists), signature from "X-VY-E2EE-SIGNATURE"
  PUT    meta-data/<file id>   replaces the document (404 when there is none)
  DELETE meta-data/<file id>   removes the document (404 when there is none)

Every change of the metadata needs a lock held on the folder or on an encrypted folder above
it: the token in the header "e2e-token" or the query item "e2e-token" (the older API); 423
while another token holds the lock, 403 when none is locked. A folder counts as encrypted when it or a folder above it carries
the mark; WebDAV lists that as vy:is-encrypted "1". WebDAV changes inside an encrypted folder
(PUT, MKCOL, MOVE, DELETE, the assembling MOVE of a chunked upload, a bulk upload's file) need
the token of a lock held on one of the encrypted folders above the entry, in "e2e-token"
(423 while another token holds it, 403 when none of them is locked). The state is kept per
file id, so it moves with the folder. Tests read and plant it through /control/e2efolders."""

import secrets
import time
import urllib.parse

from httpcore import HttpError
from serverapp import ServerApp

API_PREFIX = "apps/end_to_end_encryption/api/"
VERSIONS = ("v1", "v2")
ROUTES = ("encrypted", "lock", "meta-data")
MAX_FORM = 16 * 1024 * 1024
TOKEN_HEADER = "e2e-token"
SIGNATURE_HEADER = "X-VY-E2EE-SIGNATURE"
COUNTER_HEADER = "X-VY-E2EE-COUNTER"
DEFAULT_LOCK_TIMEOUT = 30 * 60


class FolderLock:
    __slots__ = ("token", "expires_at", "counter", "snapshot")

    def __init__(self, token, timeout, counter, snapshot):
        self.token = token
        self.expires_at = time.monotonic() + timeout
        self.counter = counter  # announced with the lock; the folder's once metadata is stored
        self.snapshot = snapshot  # (metadata, signature, counter) when locked, for abort=true

    def live(self):
        return time.monotonic() < self.expires_at


class FolderState:
    __slots__ = ("encrypted", "metadata", "signature", "counter", "lock")

    def __init__(self):
        self.encrypted = False
        self.metadata = None
        self.signature = None
        self.counter = 0
        self.lock = None

    def live_lock(self):
        if self.lock is not None and not self.lock.live():
            self.lock = None
        return self.lock


class E2eFolders(ServerApp):
    def __init__(self, state):
        self.storage = state.storage
        super().__init__(state)

    def reset(self):
        with self.storage.lock:
            self._folders = {}  # numeric file id -> FolderState
            self.lock_timeout = DEFAULT_LOCK_TIMEOUT

    # -- state -----------------------------------------------------------------------------

    def _state(self, node, create=False):
        folder = self._folders.get(node.fileid)
        if folder is None and create:
            folder = self._folders[node.fileid] = FolderState()
        return folder

    def is_encrypted(self, node):
        """The folder or one above it carries the mark; a file counts with its folder."""
        with self.storage.lock:
            entry = node if node.is_dir else node.parent
            while entry is not None:
                folder = self._folders.get(entry.fileid)
                if folder is not None and folder.encrypted:
                    return True
                entry = entry.parent
            return False

    def _node_by_id(self, user, file_id):
        text = file_id.strip()
        digits = text[:len(text) - len(text.lstrip("0123456789"))] if text[:1].isdigit() else ""
        if not digits:
            raise HttpError(404, "File with id %s not found" % file_id)
        wanted = int(digits)
        pending = [self.storage.lookup(user.name, [], deep=True)]
        while pending:
            node = pending.pop()
            if node.fileid == wanted:
                return node
            if node.is_dir:
                pending += list(node.children.values())
        raise HttpError(404, "File with id %s not found" % file_id)

    # -- WebDAV ----------------------------------------------------------------------------

    def check_change(self, user_name, segments, token):
        """Raises unless a change of the entry at segments may pass: inside an encrypted
        folder it needs the token of a lock held on an encrypted folder above it."""
        with self.storage.lock:
            parent = self.storage.lookup(user_name, segments[:-1]) if segments else None
            if parent is None or not self.is_encrypted(parent):
                return
            locked = False
            entry = parent
            while entry is not None and self.is_encrypted(entry):
                folder = self._folders.get(entry.fileid)
                lock = folder.live_lock() if folder is not None else None
                if lock is not None:
                    if token and secrets.compare_digest(lock.token, token):
                        return
                    locked = True
                entry = entry.parent
        if locked:
            raise HttpError(423, "The encrypted folder is locked by another client", "Locked")
        raise HttpError(403, "Changes to an encrypted folder need its lock token", "Forbidden")

    # -- OCS endpoints ---------------------------------------------------------------------

    def matches(self, endpoint):
        if not endpoint.startswith(API_PREFIX):
            return False
        parts = endpoint[len(API_PREFIX):].split("/")
        return len(parts) == 3 and parts[0] in VERSIONS and parts[1] in ROUTES and parts[2] != ""

    def answer(self, request, user, endpoint):
        _, route, file_id = endpoint[len(API_PREFIX):].split("/")
        handlers = {
            ("PUT", "encrypted"): self._set_flag,
            ("DELETE", "encrypted"): self._clear_flag,
            ("POST", "lock"): self._lock_folder,
            ("DELETE", "lock"): self._unlock_folder,
            ("GET", "meta-data"): self._get_metadata,
            ("POST", "meta-data"): self._store_metadata,
            ("PUT", "meta-data"): self._update_metadata,
            ("DELETE", "meta-data"): self._delete_metadata,
        }
        handler = handlers.get((request.method, route))
        if handler is None:
            raise HttpError(405, "Method not allowed")
        # Read the form before the storage lock: a slow client must not hold it up.
        form = _form(request) if (request.method, route) in (("POST", "meta-data"),
                                                             ("PUT", "meta-data")) else None
        with self.storage.lock:
            node = self._node_by_id(user, file_id)
            return handler(request, node, form)

    def _encrypted_folder(self, node):
        if not node.is_dir:
            raise HttpError(405, "Only folders can be encrypted")
        if not self.is_encrypted(node):
            raise HttpError(403, "The folder is not encrypted")
        return self._state(node, create=True)

    def _set_flag(self, request, node, form):
        if not node.is_dir:
            raise HttpError(405, "Only folders can be encrypted")
        self._state(node, create=True).encrypted = True
        self.storage.renew_etags(node)
        return []

    def _clear_flag(self, request, node, form):
        if not node.is_dir:
            raise HttpError(405, "Only folders can be encrypted")
        folder = self._state(node)
        if folder is not None:
            folder.encrypted = False
            self.storage.renew_etags(node)
        return []

    def _lock_folder(self, request, node, form):
        folder = self._encrypted_folder(node)
        token = _token_of(request)
        lock = folder.live_lock()
        if lock is not None:
            if token and secrets.compare_digest(lock.token, token):
                lock.expires_at = time.monotonic() + self.lock_timeout
                return {"e2e-token": lock.token}
            raise HttpError(423, "File already locked")
        counter = None
        text = request.header(COUNTER_HEADER)
        if text is not None:
            try:
                counter = int(text.strip())
            except ValueError:
                raise HttpError(400, "The counter is not a number")
            if counter <= folder.counter:
                raise HttpError(403, "The counter is not above the folder's counter")
        folder.lock = FolderLock(secrets.token_urlsafe(24), self.lock_timeout, counter,
                                 (folder.metadata, folder.signature, folder.counter))
        return {"e2e-token": folder.lock.token}

    def _unlock_folder(self, request, node, form):
        folder = self._state(node)
        lock = folder.live_lock() if folder is not None else None
        if lock is None:
            raise HttpError(404, "The folder is not locked")
        token = _token_of(request)
        if not token or not secrets.compare_digest(lock.token, token):
            raise HttpError(403, "The lock token does not match")
        if (request.query_value("abort") or "").lower() == "true":
            folder.metadata, folder.signature, folder.counter = lock.snapshot
        folder.lock = None
        return []

    def _check_lock(self, request, node):
        """The lock that lets this change pass: one held with the request's token on the
        folder or on an encrypted folder above it (a client locks the top folder of a tree
        and updates the metadata of the folders below under that lock)."""
        token = _token_of(request)
        locked = False
        entry = node
        while entry is not None and self.is_encrypted(entry):
            folder = self._folders.get(entry.fileid)
            lock = folder.live_lock() if folder is not None else None
            if lock is not None:
                if token and secrets.compare_digest(lock.token, token):
                    return lock
                locked = True
            entry = entry.parent
        if locked:
            raise HttpError(423, "The folder is locked with another token")
        raise HttpError(403, "The folder is not locked")

    def _get_metadata(self, request, node, form):
        folder = self._state(node)
        if folder is None or folder.metadata is None or not self.is_encrypted(node):
            raise HttpError(404, "Could not find metadata for %s" % node.fileid)
        import ocs
        response = ocs.envelope(request, ocs.Ocs.version_of(request), {"meta-data": folder.metadata})
        if folder.signature:
            response.add_header(SIGNATURE_HEADER, folder.signature)
        return response

    def _stored(self, request, folder, lock, form):
        folder.metadata = form
        folder.signature = request.header(SIGNATURE_HEADER) or None
        if lock.counter is not None:
            folder.counter = lock.counter
        return {"meta-data": folder.metadata}

    def _store_metadata(self, request, node, form):
        folder = self._encrypted_folder(node)
        lock = self._check_lock(request, node)
        if folder.metadata is not None:
            raise HttpError(409, "Metadata already exists")
        return self._stored(request, folder, lock, form)

    def _update_metadata(self, request, node, form):
        folder = self._encrypted_folder(node)
        lock = self._check_lock(request, node)
        if folder.metadata is None:
            raise HttpError(404, "Could not find metadata for %s" % node.fileid)
        return self._stored(request, folder, lock, form)

    def _delete_metadata(self, request, node, form):
        folder = self._encrypted_folder(node)
        self._check_lock(request, node)
        if folder.metadata is None:
            raise HttpError(404, "Could not find metadata for %s" % node.fileid)
        folder.metadata = None
        folder.signature = None
        return []

    # -- control calls ---------------------------------------------------------------------

    def control_get(self, user, segments):
        with self.storage.lock:
            node = self.storage.lookup(user, segments, deep=True)
            if node is None:
                raise HttpError(404, "No entry %s" % "/".join(segments))
            folder = self._state(node) or FolderState()
            lock = folder.live_lock()
            return {
                "fileId": str(node.fileid),
                "encrypted": folder.encrypted,
                "listedEncrypted": self.is_encrypted(node),
                "metadata": folder.metadata,
                "signature": folder.signature,
                "counter": folder.counter,
                "lock": None if lock is None else {
                    "token": lock.token,
                    "expiresIn": max(0.0, lock.expires_at - time.monotonic()),
                    "counter": lock.counter,
                },
                "lockTimeout": self.lock_timeout,
            }

    def control_set(self, user, segments, data):
        """Plants the fields given: "encrypted", "metadata", "signature", "counter"."""
        with self.storage.lock:
            node = self.storage.lookup(user, segments, deep=True)
            if node is None or not node.is_dir:
                raise HttpError(404, "No folder %s" % "/".join(segments))
            folder = self._state(node, create=True)
            if "encrypted" in data:
                folder.encrypted = bool(data["encrypted"])
                self.storage.renew_etags(node)
            for key in ("metadata", "signature"):
                if key in data:
                    value = data[key]
                    if value is not None and not isinstance(value, str):
                        raise HttpError(400, "%s is a text or null" % key)
                    setattr(folder, key, value)
            if "counter" in data:
                folder.counter = int(data["counter"])
        return self.control_get(user, segments)

    def control_lock(self, user, segments, data):
        """Takes the lock as another client would ("token": the one to use, else a new one),
        or lifts it with "release": true."""
        with self.storage.lock:
            node = self.storage.lookup(user, segments, deep=True)
            if node is None or not node.is_dir:
                raise HttpError(404, "No folder %s" % "/".join(segments))
            folder = self._state(node, create=True)
            if data.get("release"):
                folder.lock = None
                return {"token": None}
            token = data.get("token") or secrets.token_urlsafe(24)
            folder.lock = FolderLock(token, self.lock_timeout, None,
                                     (folder.metadata, folder.signature, folder.counter))
            return {"token": token}

    def control_settings(self, data):
        """"lockTimeout": seconds for locks taken from now on; "expireLocks": true ends every
        lock now."""
        with self.storage.lock:
            if "lockTimeout" in data:
                self.lock_timeout = float(data["lockTimeout"])
            if data.get("expireLocks"):
                for folder in self._folders.values():
                    folder.lock = None
            return {"lockTimeout": self.lock_timeout}


def _token_of(request):
    return request.header(TOKEN_HEADER) or request.query_value(TOKEN_HEADER)


def _form(request):
    body = request.read_body(MAX_FORM) or b""
    try:
        form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
    except UnicodeDecodeError:
        raise HttpError(400, "The form is not UTF-8")
    values = form.get("metaData")
    if not values or not values[0]:
        raise HttpError(400, "The form field metaData is missing")
    return values[0]


def folders_of(state):
    app = getattr(state, "e2e_folders", None)
    if app is None:
        app = state.e2e_folders = E2eFolders(state)
        state.storage.e2e_folders = app
        state.apps.append(app)
    return app


def is_encrypted(storage, node):
    """For the WebDAV listing (davprops)."""
    app = getattr(storage, "e2e_folders", None)
    return app is not None and app.is_encrypted(node)


def check_change(storage, user_name, segments, token):
    """For the WebDAV changes: raises HttpError unless the change may pass."""
    app = getattr(storage, "e2e_folders", None)
    if app is not None:
        app.check_change(user_name, segments, token)
