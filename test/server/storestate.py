"""The storage's identity kept between runs on the same data folder: the instance id, the
counters, and the file id and ETag of every entry (with what each file looked like on disk), in
`<data>/.twc-server/storage.json`. A restarted server is then the same server: unchanged
entries keep their ids and ETags, so a client sees no change where there was none.

The file is written atomically (a temporary file, flushed, then renamed over the old one) by a
background saver once a second while something changed, and once more when the server stops.
A missing, unreadable or malformed file means a fresh instance, never a failed start.
"""

import json
import os
import sys
import tempfile
import threading

FILE_NAME = "storage.json"
VERSION = 1


class Saved:
    """What a previous run left: the instance and counters, and per user the entries by
    their path below the user's folder ("" is the folder itself)."""

    def __init__(self, instance_id, etag_prefix, next_etag, next_fileid, entries):
        self.instance_id = instance_id
        self.etag_prefix = etag_prefix
        self.next_etag = next_etag
        self.next_fileid = next_fileid
        self.entries = entries  # user -> path -> record

    def record(self, user, path):
        return self.entries.get(user, {}).get(path)


def state_path(data_dir):
    return os.path.join(data_dir, ".twc-server", FILE_NAME)


def _valid_record(record):
    if not isinstance(record, dict):
        return False
    if not isinstance(record.get("id"), int) or record["id"] < 1:
        return False
    if not isinstance(record.get("etag"), str) or not record["etag"]:
        return False
    if not isinstance(record.get("dir"), bool):
        return False
    if record["dir"]:
        return isinstance(record.get("n"), int)
    sig = record.get("sig")
    return isinstance(sig, list) and len(sig) == 3 and all(isinstance(v, int) for v in sig)


def load(data_dir):
    """The saved state, or None (and a note on stderr unless there simply was none)."""
    path = state_path(data_dir)
    try:
        with open(path, "r", encoding="utf-8") as f:
            doc = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        sys.stderr.write("testserver: ignoring the unreadable storage state %s: %s\n" % (path, e))
        return None
    try:
        if doc.get("version") != VERSION:
            raise ValueError("unknown version %r" % doc.get("version"))
        instance_id, prefix = doc["instance"], doc["etagPrefix"]
        next_etag, next_fileid = doc["nextEtag"], doc["nextFileId"]
        if not (isinstance(instance_id, str) and instance_id and isinstance(prefix, str) and prefix
                and isinstance(next_etag, int) and next_etag >= 1
                and isinstance(next_fileid, int) and next_fileid >= 1):
            raise ValueError("malformed instance fields")
        entries = {}
        for user, records in doc["entries"].items():
            if not isinstance(records, dict):
                raise ValueError("malformed entries of %r" % user)
            entries[user] = {p: r for p, r in records.items() if _valid_record(r)}
    except (AttributeError, KeyError, TypeError, ValueError) as e:
        sys.stderr.write("testserver: ignoring the malformed storage state %s: %s\n" % (path, e))
        return None
    return Saved(instance_id, prefix, next_etag, next_fileid, entries)


def write(data_dir, document):
    """Replaces the state file in one rename; a failure leaves the old file as it was."""
    path = state_path(data_dir)
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".storage-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(document, f, separators=(",", ":"))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


class Saver:
    """Writes the storage's state once a second while it changes; save_now() at the end."""

    def __init__(self, storage, interval=1.0):
        self._storage = storage
        self._interval = interval
        self._saved_version = storage.change_version()
        self._stop = threading.Event()
        self._write_lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(self._interval):
            self.save_now(only_if_changed=True)

    def save_now(self, only_if_changed=False):
        with self._write_lock:
            version = self._storage.change_version()
            if only_if_changed and version == self._saved_version:
                return
            document = self._storage.state_document()
            try:
                write(self._storage.data_dir, document)
            except OSError as e:
                sys.stderr.write("testserver: cannot save the storage state: %s\n" % e)
                return
            self._saved_version = version

    def stop(self):
        self._stop.set()
        self.save_now()
