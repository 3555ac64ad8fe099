"""The sharing API below /ocs/v2.php/apps/files_sharing/api/v1/: shares of the users' entries
(list, create, change, delete) and the sharee search, under the "files_sharing" capabilities
(announced by default; tests replace them through the capabilities). shares.py stays the source
of tw:share-types: an API share adds its type to the entry there and takes it away again.

Control calls (PUT /control/sharing, see `control`):
  {"receivedShare": {"user", "path", "owner", "ownerDisplayName", "permissions",
                     "expiration": "yyyy-MM-dd hh:mm:ss"|null}}  a share another user made
                     with `user`: listed by shared_with_me, and the entry's owner-id,
                     owner-display-name and share-permissions follow it
  {"sharees": {"groups"|"emails"|"remotes"|"circles"|"rooms"|"lookup": [{"label",
               "shareWith", "shareType", "shareWithAdditionalInfo"}]}}  search entries
               beside the server's users ("lookup" ones only with lookup=true)
  {"nextAnswer": {"status", "message"} | {"raw": text}}  the answer of the next API request
GET /control/sharing answers {"shares": [every share, with "password" as received]}.
"""

import copy
import datetime
import hashlib
import secrets
import threading

import shares
from httpcore import HttpError, Response
from serverapp import ServerApp
from storage import split_path

PREFIX = "apps/files_sharing/api/v1/"
SHARES = PREFIX + "shares"
SHAREES = PREFIX + "sharees"

TYPE_USER, TYPE_GROUP, TYPE_LINK, TYPE_EMAIL, TYPE_REMOTE, TYPE_TEAM, TYPE_ROOM = 0, 1, 3, 4, 6, 7, 10
CREATABLE = (TYPE_USER, TYPE_GROUP, TYPE_LINK, TYPE_EMAIL, TYPE_REMOTE, TYPE_ROOM)
CATEGORIES = ("users", "groups", "emails", "remotes", "circles", "rooms", "lookup")
ALL_PERMISSIONS = 31
FILE_MASK = 1 | 2 | 16  # no create or delete on a file
DATE_FORMAT = "%Y-%m-%d %H:%M:%S"


def default_capability():
    return {
        "api_enabled": True,
        "default_permissions": ALL_PERMISSIONS,
        "resharing": True,
        "public": {
            "enabled": True,
            "upload": True,
            "multiple": True,
            "password": {"enforced": False, "askForOptionalPassword": False},
            "expire_date": {"enabled": False, "enforced": False, "days": 7},
            "expire_date_internal": {"enabled": False, "enforced": False, "days": 7},
            "expire_date_remote": {"enabled": False, "enforced": False, "days": 7},
        },
        "sharebymail": {"enabled": True, "password": {"enabled": True, "enforced": False}},
    }


class Refusal(Exception):
    """An API failure with its own OCS status (not the envelope's 998 for a 404)."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _segments(path):
    if not isinstance(path, str):
        raise Refusal(404, "Wrong path, file/folder doesn't exist")
    try:
        return split_path("/".join(p.replace("%", "%25") for p in path.split("/")))
    except HttpError:
        raise Refusal(404, "Wrong path, file/folder doesn't exist")


def _normal(path):
    return "/" + "/".join(_segments(path))


def _inside(path, root):
    return path == root or root == "/" or path.startswith(root + "/")


class SharingApi(ServerApp):
    def reset(self):
        with self._lock:
            self.shares = []  # dicts, see _new_share
            self.next_id = 1
            self.extra_sharees = {c: [] for c in CATEGORIES if c != "users"}
            self.next_answer = None
            self.api_types = {}  # id(node) -> the share types the API added to the entry

    def add_capabilities(self, capabilities):
        capabilities.setdefault("files_sharing", default_capability())

    def matches(self, endpoint):
        return endpoint.startswith(PREFIX)

    # -- capabilities as the API honours them -------------------------------------------

    def _caps(self):
        return self.state.capabilities_document()["capabilities"].get("files_sharing", {})

    @staticmethod
    def _expiry_rule(caps, share_type):
        public = caps.get("public", {})
        key = {TYPE_LINK: "expire_date", TYPE_EMAIL: "expire_date",
               TYPE_REMOTE: "expire_date_remote"}.get(share_type, "expire_date_internal")
        rule = public.get(key, {})
        if rule.get("enforced"):
            return int(rule.get("days", 7))
        return None

    # -- answers --------------------------------------------------------------------------

    def answer(self, request, user, endpoint):
        import ocs
        with self._lock:
            canned, self.next_answer = self.next_answer, None
        if canned is not None:
            if "raw" in canned:
                return Response(int(canned.get("httpStatus", 200)), canned["raw"].encode("utf-8"),
                                content_type="text/html; charset=utf-8")
            status = int(canned.get("status", 200))
            return ocs.envelope(request, 2, [], status, canned.get("message", ""),
                                http_status=status if status >= 400 else 200)
        if not self._caps().get("api_enabled", True):
            return ocs.envelope(request, 2, [], 404, "Share API is disabled", http_status=404)
        try:
            if endpoint == SHAREES:
                if request.method != "GET":
                    raise HttpError(405, "Method not allowed")
                data = self._sharees(request, user)
            elif endpoint == SHARES:
                if request.method == "GET":
                    data = self._list(request, user)
                elif request.method == "POST":
                    data = self._create(request, user)
                else:
                    raise HttpError(405, "Method not allowed")
            elif endpoint.startswith(SHARES + "/"):
                share_id = endpoint[len(SHARES) + 1:]
                if request.method == "PUT":
                    data = self._update(request, user, share_id)
                elif request.method == "DELETE":
                    data = self._delete(user, share_id)
                else:
                    raise HttpError(405, "Method not allowed")
            else:
                raise Refusal(404, "Invalid query")
        except Refusal as refusal:
            return ocs.envelope(request, 2, [], refusal.status, refusal.message,
                                http_status=refusal.status)
        return ocs.envelope(request, 2, data)

    def _base_url(self, request):
        return "http://%s" % (request.header("Host") or "127.0.0.1")

    def _node(self, user, path):
        node = self.state.storage.lookup(user, _segments(path))
        if node is None:
            raise Refusal(404, "Wrong path, file/folder doesn't exist")
        return node

    def _public(self, share, request):
        out = {k: v for k, v in share.items() if k not in ("password", "hash")}
        out["id"] = int(share["id"])
        if share["share_type"] == TYPE_LINK:
            out["url"] = "%s/index.php/s/%s" % (self._base_url(request), share["token"])
            out["share_with"] = share["hash"]
        else:
            out["password"] = share["hash"] or ""
        return out

    def _list(self, request, user):
        path = request.query_value("path")
        if request.query_value("shared_with_me") == "true":
            wanted = _normal(path) if path else None
            with self._lock:
                found = [s for s in self.shares if s["share_with"] == user.name
                         and (wanted is None or s["file_target"] == wanted)]
            if wanted is not None and not found:
                self._node(user.name, path)
            return [self._public(s, request) for s in found]
        if path is None:
            with self._lock:
                found = [s for s in self.shares if s["uid_owner"] == user.name]
            return [self._public(s, request) for s in found]
        self._node(user.name, path)
        wanted = _normal(path)
        with self._lock:
            found = [s for s in self.shares if s["path"] == wanted
                     and user.name in (s["uid_owner"], s["uid_file_owner"])]
        return [self._public(s, request) for s in found]

    def _sharee_display(self, share_type, share_with):
        if share_type == TYPE_USER:
            known = self.state.users.get(share_with)
            return known.display_name if known is not None else None
        for category in self.extra_sharees.values():
            for entry in category:
                if entry.get("shareType") == share_type and entry.get("shareWith") == share_with:
                    return entry.get("label", share_with)
        if share_type in (TYPE_EMAIL, TYPE_REMOTE):
            return share_with if ("@" in share_with) else None
        return None

    def _create(self, request, user):
        caps = self._caps()
        path = request.query_value("path")
        node = self._node(user.name, path)
        if node.parent is None:
            raise Refusal(403, "You cannot share your root folder")
        try:
            share_type = int(request.query_value("shareType", ""))
        except ValueError:
            raise Refusal(400, "Unknown share type")
        if share_type not in CREATABLE:
            raise Refusal(400, "Unknown share type")
        password = request.query_value("password", "")
        permissions = request.query_value("permissions")
        if permissions is None:
            permissions = 1 if share_type == TYPE_LINK else int(caps.get("default_permissions", ALL_PERMISSIONS))
        else:
            try:
                permissions = int(permissions)
            except ValueError:
                raise Refusal(400, "Wrong permissions")
        if not node.is_dir:
            permissions &= FILE_MASK
        share_with = request.query_value("shareWith", "")
        display = None
        if share_type == TYPE_LINK:
            if not password and caps.get("public", {}).get("password", {}).get("enforced"):
                raise Refusal(403, "Password needs to be set for public link shares")
            if not caps.get("public", {}).get("enabled", True):
                raise Refusal(403, "Public link sharing is disabled by the administrator")
            share_with = None
        else:
            display = self._sharee_display(share_type, share_with)
            if display is None or share_with == user.name:
                raise Refusal(404, "Please specify a valid recipient: %s" % share_with)
            if (share_type == TYPE_EMAIL and not password
                    and caps.get("sharebymail", {}).get("password", {}).get("enforced")):
                raise Refusal(403, "Password needs to be set for mail shares")
        days = self._expiry_rule(caps, share_type)
        expiration = None
        if days is not None:
            expiration = (datetime.date.today() + datetime.timedelta(days=days)).strftime(DATE_FORMAT)
        share_path = _normal(path)
        with self._lock:
            share = self._new_share(share_type, user.name, user.display_name, share_path,
                                    node.is_dir, share_with, display, permissions, expiration)
            share["password"] = password
            share["hash"] = _hash(password) if password else None
            share["name"] = request.query_value("name", "") if share_type == TYPE_LINK else ""
            self.shares.append(share)
        self._mark(user.name, node)
        return self._public(share, request)

    def _new_share(self, share_type, owner, owner_display, path, is_dir, share_with, display,
                   permissions, expiration):
        share = {
            "id": str(self.next_id),
            "share_type": share_type,
            "uid_owner": owner,
            "displayname_owner": owner_display,
            "uid_file_owner": owner,
            "displayname_file_owner": owner_display,
            "path": path,
            "item_type": "folder" if is_dir else "file",
            "file_target": path,
            "share_with": share_with,
            "share_with_displayname": display,
            "permissions": permissions,
            "expiration": expiration,
            "token": secrets.token_urlsafe(9) if share_type == TYPE_LINK else None,
            "note": "",
            "label": "",
            "name": "",
            "hide_download": 0,
            "password": "",
            "hash": None,
        }
        self.next_id += 1
        return share

    def _find(self, user, share_id):
        for share in self.shares:
            if share["id"] == share_id and share["uid_owner"] == user.name:
                return share
        raise Refusal(404, "Wrong share ID, share doesn't exist")

    def _update(self, request, user, share_id):
        caps = self._caps()
        with self._lock:
            share = self._find(user, share_id)
            params = {k: v[0] for k, v in request.query_params.items() if k != "format"}
            if "expireDate" in params:
                text = params["expireDate"]
                if not text:
                    share["expiration"] = None
                else:
                    try:
                        date = datetime.datetime.strptime(text, "%Y-%m-%d").date()
                    except ValueError:
                        raise Refusal(400, "Invalid date, date format must be YYYY-MM-DD")
                    days = self._expiry_rule(caps, share["share_type"])
                    if days is not None:
                        date = min(date, datetime.date.today() + datetime.timedelta(days=days))
                    share["expiration"] = date.strftime(DATE_FORMAT)
            elif "password" in params:
                password = params["password"]
                if not password and share["share_type"] == TYPE_LINK and \
                        caps.get("public", {}).get("password", {}).get("enforced"):
                    raise Refusal(403, "Password needs to be set for public link shares")
                share["password"] = password
                share["hash"] = _hash(password) if password else None
            elif "note" in params:
                share["note"] = params["note"]
            elif "name" in params:
                share["name"] = params["name"]
            elif "label" in params:
                share["label"] = params["label"]
            elif "permissions" in params:
                try:
                    permissions = int(params["permissions"])
                except ValueError:
                    raise Refusal(400, "Wrong permissions")
                if share["item_type"] == "file":
                    permissions &= FILE_MASK
                share["permissions"] = permissions
            elif "hideDownload" in params:
                share["hide_download"] = 1 if params["hideDownload"] == "true" else 0
            elif "publicUpload" in params:
                if params["publicUpload"] == "true":
                    share["permissions"] = 1 | 2 | 4 | 8
                else:
                    share["permissions"] = 1
            else:
                raise Refusal(400, "Wrong or no update parameter given")
            return self._public(share, request)

    def _delete(self, user, share_id):
        with self._lock:
            share = self._find(user, share_id)
            self.shares.remove(share)
        node = self.state.storage.lookup(user.name, _segments(share["path"]))
        if node is not None:
            self._mark(user.name, node)
        return []

    def _mark(self, owner, node):
        """tw:share-types of the entry: its API shares besides the types tests set."""
        path = "/" + "/".join(node.segments())
        with self._lock:
            api = sorted({s["share_type"] for s in self.shares
                          if s["uid_owner"] == owner and s["path"] == path})
            previous = self.api_types.get(id(node), [])
            self.api_types[id(node)] = api
        storage = self.state.storage
        with storage.lock:
            manual = [t for t in shares.share_types(node) if t not in previous]
            shares.set_share_types(storage, node, sorted(set(manual) | set(api)))

    # -- sharees --------------------------------------------------------------------------

    def _sharees(self, request, user):
        search = (request.query_value("search") or "").lower()
        lookup = request.query_value("lookup") == "true"
        found = {c: [] for c in CATEGORIES}
        for name in self.state.users.names():
            if name == user.name:
                continue
            known = self.state.users.get(name)
            found["users"].append({"label": known.display_name, "shareType": TYPE_USER,
                                   "shareWith": name, "shareWithAdditionalInfo": ""})
        with self._lock:
            for category, entries in self.extra_sharees.items():
                if category == "lookup" and not lookup:
                    continue
                found[category].extend(copy.deepcopy(entries))
        data = {c: [] for c in CATEGORIES}
        exact = {c: [] for c in CATEGORIES}
        for category, entries in found.items():
            for entry in entries:
                label = entry.get("label", "")
                share_with = entry.get("shareWith", "")
                if search and search not in label.lower() and search not in share_with.lower():
                    continue
                item = {"label": label, "value": {
                    "shareType": entry.get("shareType", 0), "shareWith": share_with,
                    "shareWithAdditionalInfo": entry.get("shareWithAdditionalInfo", "")}}
                target = exact if search in (label.lower(), share_with.lower()) else data
                target[category].append(item)
        data["exact"] = exact
        return data

    # -- what WebDAV reads ----------------------------------------------------------------

    def received_share_of(self, user, node):
        """The share another user made with `user` that holds the entry, or None."""
        path = "/" + "/".join(node.segments())
        with self._lock:
            for share in self.shares:
                if share["share_with"] == user and share["share_type"] == TYPE_USER \
                        and share["uid_owner"] != user and _inside(path, share["file_target"]):
                    return dict(share)
        return None

    # -- control --------------------------------------------------------------------------

    def control(self, data):
        with self._lock:
            if "nextAnswer" in data:
                self.next_answer = data["nextAnswer"]
            for category, entries in (data.get("sharees") or {}).items():
                if category not in self.extra_sharees or not isinstance(entries, list):
                    raise HttpError(400, "sharees are lists by category: %s" % ", ".join(CATEGORIES[1:]))
                self.extra_sharees[category] = copy.deepcopy(entries)
        received = data.get("receivedShare")
        if received is not None:
            user = received.get("user")
            if self.state.users.get(user) is None:
                raise HttpError(400, "Unknown user")
            node = self.state.storage.lookup(user, _segments(received.get("path", "")))
            if node is None:
                raise HttpError(404, "No entry %s" % received.get("path"))
            owner = received.get("owner", "sharer")
            with self._lock:
                share = self._new_share(TYPE_USER, owner, received.get("ownerDisplayName", owner),
                                        _normal(received["path"]), node.is_dir, user,
                                        self.state.users.get(user).display_name,
                                        int(received.get("permissions", 19)),
                                        received.get("expiration"))
                self.shares.append(share)
        with self._lock:
            return {"shares": copy.deepcopy(self.shares)}


def _hash(password):
    return "$sha256$" + hashlib.sha256(password.encode("utf-8")).hexdigest()


_BY_STORAGE = {}


def of_storage(storage):
    """The API of the server that keeps `storage` (WebDAV properties only see the storage)."""
    return _BY_STORAGE.get(id(storage))


def sharing_of(state):
    app = getattr(state, "sharing_api", None)
    if app is None:
        app = state.sharing_api = SharingApi(state)
        state.apps.append(app)
        _BY_STORAGE[id(state.storage)] = app
    return app


def share_permissions(api, user, node):
    """The OCS "share-permissions" property: everything on the user's own entries; inside a
    share received through the API its permissions; inside a received mount the letters'."""
    received = api.received_share_of(user, node) if api is not None else None
    if received is not None:
        return str(received["permissions"])
    letters = shares.permission_letters(node)
    root = shares._mount_of(node)
    if root is None or root.share.mount != "share":
        return str(ALL_PERMISSIONS)
    value = 1
    if "W" in letters or "N" in letters:
        value |= 2
    if "C" in letters or "K" in letters:
        value |= 4
    if "D" in letters:
        value |= 8
    if "R" in letters:
        value |= 16
    return str(value)


def owner_of(api, user, node):
    """(owner id, owner display name) of the entry for `user`."""
    received = api.received_share_of(user.name, node) if api is not None else None
    if received is not None:
        return received["uid_owner"], received["displayname_owner"]
    return user.name, user.display_name
