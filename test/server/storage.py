"""The users' files: a tree of nodes that mirrors each user's folder in the data folder and
gives every entry a stable file id and an ETag.

Tests may also change the data folder directly; every lookup compares the entries it passes
with the disk, and a deep lookup (listings) compares the whole subtree, so a changed file gets
a new ETag and every folder above it too. Paths are lists of single, checked name segments:
nothing outside a user's folder is reachable, and symbolic links are never followed.

Every change the server itself makes (a file written, a folder made, an entry moved or
deleted) is announced to `change_listener(user, file ids)`: the push service tells the user's
clients. Changes made straight on the disk are not announced; the server notices them only
when a request passes them.
"""

import os
import secrets
import shutil
import stat
import tempfile
import threading
import urllib.parse

import checksums
import storestate
from httpcore import HttpError

MAX_NAME_BYTES = 255


def validate_name(name):
    if name in ("", ".", "..") or "/" in name or "\0" in name:
        raise HttpError(400, "Invalid path segment %r" % name, "BadRequest")
    if len(name.encode("utf-8", "surrogatepass")) > MAX_NAME_BYTES:
        raise HttpError(400, "File name too long", "BadRequest")


def split_path(raw):
    """A percent-encoded path below a user's root ('a/b%20c/') -> ['a', 'b c'].
    Refuses '.', '..', NUL, encoded slashes and bytes that are not UTF-8."""
    segments = []
    for part in raw.split("/"):
        if part == "":
            continue
        try:
            name = urllib.parse.unquote(part, errors="strict")
        except UnicodeDecodeError:
            raise HttpError(400, "Path is not UTF-8", "BadRequest")
        validate_name(name)
        segments.append(name)
    return segments


def _kind(st):
    if st is None:
        return None
    if stat.S_ISDIR(st.st_mode):
        return "d"
    if stat.S_ISREG(st.st_mode):
        return "f"
    return None  # symbolic links and special files are not served


def _signature(st):
    return (st.st_size, st.st_mtime_ns, st.st_ino)


def _has_surrogates(name):
    try:
        name.encode("utf-8")
        return False
    except UnicodeEncodeError:
        return True


def _make_writable(path):
    try:
        os.chmod(path, stat.S_IMODE(os.lstat(path).st_mode) | stat.S_IRWXU)
        with os.scandir(path) as it:
            subdirs = [e.path for e in it if e.is_dir(follow_symlinks=False)]
    except OSError:
        return
    for subdir in subdirs:
        _make_writable(subdir)


def _remove_tree_contents(path):
    """Removes everything below path, also where a test took the write permission away."""
    _make_writable(path)
    try:
        entries = list(os.scandir(path))
    except OSError:
        return
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path, ignore_errors=True)
        else:
            try:
                os.unlink(entry.path)
            except OSError:
                pass


class Node:
    __slots__ = ("name", "parent", "is_dir", "fileid", "etag", "sig", "mtime", "size",
                 "children", "upload_checksum", "checksums", "props", "share", "lock",
                 "restored", "restored_count")

    def __init__(self, name, parent, is_dir):
        self.name = name
        self.parent = parent
        self.is_dir = is_dir
        self.fileid = 0
        self.etag = ""
        self.sig = None
        self.mtime = 0.0
        self.size = 0
        self.children = {} if is_dir else None
        self.upload_checksum = None  # "TYPE:hex" as the upload declared it
        self.checksums = None  # (signature, listed checksums) computed on demand
        self.props = {}  # property overrides set by tests: Clark name -> text or None
        self.share = None  # shares.ShareInfo set by tests, moves with the entry
        self.lock = None  # locks.Lock, moves with the entry
        # Read back from the saved state at start-up: True when the entry kept its ETag (a
        # file as it was, a folder until something below it differs); a folder's child count
        # then, checked once against the disk.
        self.restored = False
        self.restored_count = None

    def segments(self):
        out = []
        node = self
        while node.parent is not None:
            out.append(node.name)
            node = node.parent
        out.reverse()
        return out

    def sorted_children(self):
        return [self.children[name] for name in sorted(self.children)]


class Storage:
    def __init__(self, data_dir, user_names):
        self.data_dir = os.path.abspath(data_dir)
        self.lock = threading.RLock()
        # A server started again on the same data folder is the same instance: its ids and
        # ETags come back from the saved state (storestate.py).
        saved = storestate.load(self.data_dir)
        # The numeric file id is followed by the instance id in the "id" property.
        self.instance_id = saved.instance_id if saved else "tw" + secrets.token_hex(5)
        self._etag_prefix = saved.etag_prefix if saved else secrets.token_hex(3)
        self._counter_lock = threading.Lock()
        self._next_etag = saved.next_etag if saved else 1
        self._next_fileid = saved.next_fileid if saved else 1
        # Bumped with every new ETag: the saver writes the state when it moved.
        self._change_version = 0
        self._saved = saved
        self._roots = {}
        self._root_users = {}
        # The "data-fingerprint" of the users' roots; a server restored from a backup changes it.
        self.data_fingerprint = ""
        self.upload_dir = os.path.join(self.data_dir, ".twc-server", "uploads")
        os.makedirs(self.upload_dir, exist_ok=True)
        self._user_names = list(user_names)
        for name in self._user_names:
            self._root(name)
        if saved is not None:
            # The whole tree at once, while the saved records are at hand: what changed on
            # the disk meanwhile gets new ETags (and its folders too), the rest keeps them.
            for name in self._user_names:
                self.lookup(name, [], deep=True)
            self._saved = None
        # Called, with the lock held, with (user, numeric file ids) after every change: the
        # ids of the changed entries and of the folders above them, whose ETags changed too.
        # It must not block.
        self.change_listener = None

    def reset(self):
        """Empties every user's folder and forgets all entries: the state of a new server."""
        with self.lock:
            for user in self._user_names:
                _remove_tree_contents(self.user_dir(user))
            _remove_tree_contents(self.upload_dir)
            self._roots = {}
            self._root_users = {}
            self.data_fingerprint = ""
            self._bump()

    # -- ids -------------------------------------------------------------------------------

    def _bump(self):
        with self._counter_lock:
            self._change_version += 1

    def new_etag(self):
        with self._counter_lock:
            value = self._next_etag
            self._next_etag += 1
            self._change_version += 1
        return "%s%08x" % (self._etag_prefix, value)

    def _new_fileid(self):
        with self._counter_lock:
            value = self._next_fileid
            self._next_fileid += 1
            self._change_version += 1
        return value

    def change_version(self):
        with self._counter_lock:
            return self._change_version

    def file_id(self, node):
        """The "id" property and the file-id header: the numeric id padded to eight digits,
        then the instance id."""
        return "%08d%s" % (node.fileid, self.instance_id)

    # -- paths -----------------------------------------------------------------------------

    def user_dir(self, user):
        return os.path.join(self.data_dir, user)

    def fs_path(self, user, segments):
        return os.path.join(self.user_dir(user), *segments)

    # -- the tree --------------------------------------------------------------------------

    def _root(self, user):
        path = self.user_dir(user)
        os.makedirs(path, exist_ok=True)
        root = self._roots.get(user)
        if root is None:
            root = Node("", None, True)
            record = self._saved.record(user, "") if self._saved else None
            if record is not None and record["dir"]:
                self._restore(root, record)
            else:
                root.fileid = self._new_fileid()
                root.etag = self.new_etag()
            self._roots[user] = root
            self._root_users[root] = user
        try:
            root.mtime = os.lstat(path).st_mtime
        except OSError:
            pass
        return root

    def _new_node(self, parent, name, is_dir, st):
        node = Node(name, parent, is_dir)
        node.mtime = st.st_mtime
        if not is_dir:
            node.sig = _signature(st)
            node.size = st.st_size
        record = self._saved_record(parent, name)
        if record is not None and record["dir"] == is_dir:
            # The same entry as before the restart; a file changed meanwhile keeps its id.
            self._restore(node, record)
            if not is_dir and tuple(record["sig"]) != node.sig:
                node.restored = False
                node.upload_checksum = None
                node.etag = self.new_etag()
        else:
            node.fileid = self._new_fileid()
            node.etag = self.new_etag()
        parent.children[name] = node
        return node

    def _saved_record(self, parent, name):
        if self._saved is None:
            return None
        top = parent
        while top.parent is not None:
            top = top.parent
        user = self._root_users.get(top)
        if user is None:
            return None
        return self._saved.record(user, "/".join(parent.segments() + [name]))

    @staticmethod
    def _restore(node, record):
        node.fileid = record["id"]
        node.etag = record["etag"]
        node.restored = True
        if record["dir"]:
            node.restored_count = record["n"]
        else:
            node.upload_checksum = record.get("checksum")

    def state_document(self):
        """Everything storestate.py keeps of this instance."""
        with self.lock:
            entries = {}
            for user, root in self._roots.items():
                records = {}
                stack = [("", root)]
                while stack:
                    path, node = stack.pop()
                    if node.is_dir:
                        records[path] = {"id": node.fileid, "etag": node.etag, "dir": True,
                                         "n": len(node.children)}
                        for child in node.children.values():
                            stack.append((path + "/" + child.name if path else child.name, child))
                    elif node.sig is not None:
                        record = {"id": node.fileid, "etag": node.etag, "dir": False,
                                  "sig": list(node.sig)}
                        if node.upload_checksum:
                            record["checksum"] = node.upload_checksum
                        records[path] = record
                entries[user] = records
            with self._counter_lock:
                next_etag, next_fileid = self._next_etag, self._next_fileid
        return {"version": storestate.VERSION, "instance": self.instance_id,
                "etagPrefix": self._etag_prefix, "nextEtag": next_etag,
                "nextFileId": next_fileid, "entries": entries}

    def _touch_ancestors(self, node):
        parent = node.parent
        while parent is not None:
            parent.etag = self.new_etag()
            parent = parent.parent

    def renew_etags(self, node):
        """A new ETag for the entry and every folder above it (a change of its metadata)."""
        with self.lock:
            node.etag = self.new_etag()
            self._touch_ancestors(node)

    def _content_changed(self, node, st):
        node.etag = self.new_etag()
        node.sig = _signature(st)
        node.size = st.st_size
        node.checksums = None
        node.upload_checksum = None

    def _detach(self, node):
        parent = node.parent
        if parent is not None and parent.children.get(node.name) is node:
            del parent.children[node.name]
            self._touch_ancestors(node)

    @staticmethod
    def _ids_up(node):
        """The node's file id and those of the folders above it, nearest first."""
        ids = []
        while node is not None:
            ids.append(node.fileid)
            node = node.parent
        return ids

    def _announce(self, user, *id_lists):
        listener = self.change_listener
        if listener is None:
            return
        ids = []
        for id_list in id_lists:
            ids.extend(i for i in id_list if i not in ids)
        listener(user, ids)

    def _refresh_child(self, parent, name, parent_path):
        """Brings one child entry in line with the disk; returns its node or None."""
        try:
            st = os.lstat(os.path.join(parent_path, name))
        except OSError:
            st = None
        kind = _kind(st)
        node = parent.children.get(name)
        if node is not None and (kind is None or node.is_dir != (kind == "d")):
            self._detach(node)
            node = None
        if kind is None:
            return None
        if node is None:
            node = self._new_node(parent, name, kind == "d", st)
            self._touch_ancestors(node)
            return node
        if not node.is_dir and node.sig != _signature(st):
            self._content_changed(node, st)
            self._touch_ancestors(node)
        node.mtime = st.st_mtime
        return node

    def _reconcile_dir(self, node, path):
        """Brings a whole subtree in line with the disk and sums up folder sizes; True when
        anything in it changed (the folder then has a new ETag)."""
        seen = {}
        try:
            with os.scandir(path) as it:
                for entry in it:
                    if _has_surrogates(entry.name):
                        continue
                    try:
                        st = entry.stat(follow_symlinks=False)
                    except OSError:
                        continue
                    kind = _kind(st)
                    if kind is not None:
                        seen[entry.name] = (kind, st)
        except OSError:
            pass
        changed = False
        for name in [n for n in node.children if n not in seen]:
            del node.children[name]
            changed = True
        total = 0
        for name, (kind, st) in seen.items():
            child = node.children.get(name)
            if child is not None and child.is_dir != (kind == "d"):
                del node.children[name]
                child = None
            if child is None:
                child = self._new_node(node, name, kind == "d", st)
                if not child.restored:
                    changed = True
            elif not child.is_dir and child.sig != _signature(st):
                self._content_changed(child, st)
                changed = True
            child.mtime = st.st_mtime
            if child.is_dir and self._reconcile_dir(child, os.path.join(path, name)):
                changed = True
            total += child.size
        node.size = total
        if node.restored_count is not None:
            # An entry removed while the server was down shows only in the count.
            if node.restored_count != len(seen):
                changed = True
            node.restored_count = None
        if changed:
            node.etag = self.new_etag()
        return changed

    def lookup(self, user, segments, deep=False):
        """The node at the path, or None. deep: also check everything below a folder (needed
        before its ETag or size is reported)."""
        with self.lock:
            node = self._root(user)
            path = self.user_dir(user)
            for name in segments:
                if not node.is_dir:
                    return None
                node = self._refresh_child(node, name, path)
                if node is None:
                    return None
                path = os.path.join(path, name)
            if deep and node.is_dir and self._reconcile_dir(node, path):
                self._touch_ancestors(node)
            return node

    def _existing_parent(self, user, segments):
        parent = self.lookup(user, segments[:-1])
        if parent is None or not parent.is_dir:
            raise HttpError(409, "The parent folder does not exist", "Conflict")
        return parent

    # -- changes ---------------------------------------------------------------------------

    def new_upload_file(self):
        """An open temporary file for an upload body, on the same file system as the data."""
        fd, path = tempfile.mkstemp(dir=self.upload_dir, prefix="upload-")
        return os.fdopen(fd, "wb"), path

    def write_file(self, user, segments, tmp_path, mtime=None, upload_checksum=None):
        """Puts an uploaded file in place; returns (node, created). The file keeps its id
        when it replaces one."""
        with self.lock:
            if not segments:
                raise HttpError(409, "Cannot write the root folder", "Conflict")
            parent = self._existing_parent(user, segments)
            parent_path = self.fs_path(user, segments[:-1])
            existing = self._refresh_child(parent, segments[-1], parent_path)
            if existing is not None and existing.is_dir:
                raise HttpError(409, "A folder of that name exists", "Conflict")
            final = os.path.join(parent_path, segments[-1])
            try:
                os.replace(tmp_path, final)
                if mtime is not None:
                    os.utime(final, (mtime, mtime))
                st = os.lstat(final)
            except OSError as e:
                raise HttpError(403, "Could not store the file: %s" % e.strerror, "Forbidden")
            if existing is None:
                node = self._new_node(parent, segments[-1], False, st)
            else:
                node = existing
                self._content_changed(node, st)
                node.mtime = st.st_mtime
            node.upload_checksum = upload_checksum
            self._touch_ancestors(node)
            self._announce(user, self._ids_up(node))
            return node, existing is None

    def make_dir(self, user, segments):
        with self.lock:
            if not segments:
                raise HttpError(405, "The resource you tried to create already exists",
                                "MethodNotAllowed")
            parent = self._existing_parent(user, segments)
            parent_path = self.fs_path(user, segments[:-1])
            if self._refresh_child(parent, segments[-1], parent_path) is not None:
                raise HttpError(405, "The resource you tried to create already exists",
                                "MethodNotAllowed")
            path = os.path.join(parent_path, segments[-1])
            try:
                os.mkdir(path)
            except OSError as e:
                raise HttpError(403, "Could not create the folder: %s" % e.strerror, "Forbidden")
            node = self._new_node(parent, segments[-1], True, os.lstat(path))
            self._touch_ancestors(node)
            self._announce(user, self._ids_up(node))
            return node

    def move(self, user, source, destination, overwrite):
        """Returns (node, created). The moved entries keep their file ids and ETags; the
        folders above the old and the new place get new ETags."""
        with self.lock:
            if not source:
                raise HttpError(403, "Cannot move the root folder", "Forbidden")
            node = self.lookup(user, source)
            if node is None:
                raise HttpError(404, "File with name %s could not be located" % "/".join(source),
                                "NotFound")
            if destination == source:
                raise HttpError(403, "Source and destination are the same", "Forbidden")
            if destination[:len(source)] == source:
                raise HttpError(409, "Cannot move a folder into itself", "Conflict")
            if not destination or source[:len(destination)] == destination:
                raise HttpError(409, "Cannot replace a folder that holds the source", "Conflict")
            parent = self._existing_parent(user, destination)
            parent_path = self.fs_path(user, destination[:-1])
            existing = self._refresh_child(parent, destination[-1], parent_path)
            before = self._ids_up(node)
            replaced = [existing.fileid] if existing is not None else []
            if existing is not None:
                if not overwrite:
                    raise HttpError(412, "The destination exists and Overwrite is F",
                                    "PreconditionFailed")
                self._remove_fs(self.fs_path(user, destination), existing.is_dir)
                self._detach(existing)
            target = os.path.join(parent_path, destination[-1])
            try:
                os.rename(self.fs_path(user, source), target)
            except OSError as e:
                raise HttpError(403, "Could not move: %s" % e.strerror, "Forbidden")
            self._detach(node)
            node.name = destination[-1]
            node.parent = parent
            parent.children[node.name] = node
            st = os.lstat(target)
            node.mtime = st.st_mtime
            if not node.is_dir:
                node.sig = _signature(st)
            self._touch_ancestors(node)
            self._announce(user, self._ids_up(node), before, replaced)
            return node, existing is None

    def delete(self, user, segments, keep=None):
        """keep(user, fs path, segments, is_dir), when given, takes the entry away (into a
        trash bin) instead of removing it."""
        with self.lock:
            if not segments:
                raise HttpError(403, "Cannot delete the root folder", "Forbidden")
            node = self.lookup(user, segments)
            if node is None:
                raise HttpError(404, "File with name %s could not be located"
                                % "/".join(segments), "NotFound")
            if keep is None:
                self._remove_fs(self.fs_path(user, segments), node.is_dir)
            else:
                try:
                    keep(user, self.fs_path(user, segments), segments, node.is_dir)
                except OSError as e:
                    raise HttpError(403, "Could not delete: %s" % e.strerror, "Forbidden")
            ids = self._ids_up(node)
            self._detach(node)
            self._announce(user, ids)

    @staticmethod
    def _remove_fs(path, is_dir):
        try:
            if is_dir:
                shutil.rmtree(path)
            else:
                os.unlink(path)
        except OSError as e:
            raise HttpError(403, "Could not delete: %s" % e.strerror, "Forbidden")

    # -- content ---------------------------------------------------------------------------

    def listed_checksums(self, user, node):
        """The checksum list of a file: the one its upload declared, else computed ones."""
        with self.lock:
            if node.upload_checksum:
                return node.upload_checksum
            if node.checksums is None or node.checksums[0] != node.sig:
                try:
                    value = checksums.compute_file(self.fs_path(user, node.segments()))
                except OSError:
                    return None
                node.checksums = (node.sig, value)
            return node.checksums[1]

    def open_file(self, user, node):
        return open(self.fs_path(user, node.segments()), "rb")
