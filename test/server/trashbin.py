"""The users' trash bins: a DELETE moves the entry into the trash, as the server's trash-bin
app does, unless the request asks for permanent deletion with "X-VY-Skip-Trashbin: true".
Entries in the trash are out of the user's files (no listing, no id); tests read the trash
through the control endpoint."""

import itertools
import os
import shutil
import threading
import time

SKIP_HEADER = "X-VY-Skip-Trashbin"


def wants_permanent_deletion(request):
    return (request.header(SKIP_HEADER) or "").strip().lower() == "true"


class TrashBin:
    def __init__(self, data_dir):
        self.dir = os.path.join(data_dir, ".twc-server", "trash")
        self._lock = threading.Lock()
        self._entries = {}  # user -> [{"name", "originalLocation", "isDirectory", "deletedAt"}]
        self._numbers = itertools.count(1)

    def keep(self, user, fs_path, segments, is_dir):
        """Moves the entry at fs_path (the user's segments) into the user's trash; OSError
        when that fails."""
        with self._lock:
            folder = os.path.join(self.dir, user)
            os.makedirs(folder, exist_ok=True)
            deleted_at = int(time.time())
            name = "%s.d%d-%d" % (segments[-1], deleted_at, next(self._numbers))
            os.rename(fs_path, os.path.join(folder, name))
            self._entries.setdefault(user, []).append({
                "name": name, "originalLocation": "/".join(segments), "isDirectory": is_dir,
                "deletedAt": deleted_at})

    def entries(self, user):
        with self._lock:
            return list(self._entries.get(user, []))

    def reset(self):
        with self._lock:
            self._entries = {}
            shutil.rmtree(self.dir, ignore_errors=True)
