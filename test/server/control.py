"""The control endpoint below /control/: tests read the request log, inject faults and change
the server's documents. Only loopback peers with the instance's token get in; control
requests are never logged or faulted.

  GET    /control/info           namespaces, users, data folder, instance id
  GET    /control/requests       the request log;  DELETE clears it. Query items method,
                                 path and match ("exact" or "prefix", the default) keep
                                 only the requests of that method and (decoded) path;
                                 an entry's "parameters" are its query and, for a form
                                 POST, the body's fields
  GET    /control/requests/mark  {"mark": id of the latest request so far}
  GET    /control/requests/count the number of logged requests after the mark given as the
                                 query item since (default 0), filtered as above: {"count"}
  GET    /control/faults         pending faults;   POST adds one;  DELETE removes all
                                 (and releases the held requests)
  POST   /control/faults/release {"id"} lets the requests a "hold" fault keeps waiting go on,
                                 and those it would hold later
  GET    /control/capabilities   the capabilities data; PUT {"capabilities": {...},
                                 "version": {...}} replaces either part; DELETE restores
  GET    /control/status         status.php; PATCH or POST merges fields; DELETE restores
  POST   /control/properties     {"user", "path", "properties": {name: text|null},
                                 "clear": bool} overrides WebDAV properties of one entry
  PUT    /control/filetags       {"user", "path", "tags", "systemTags"} an entry's tags
  POST   /control/checksum       {"user", "path", "checksum": "TYPE:hex"|null} the checksum
                                 the server keeps for a file (sent with GET, listed)
  POST   /control/reset          empties the users' folders and restores everything above:
                                 the state of a new server, without the start-up time
Sharing (see shares.py; each gives the entry and the folders above it new ETags):
  POST   /control/permissions    {"user", "path", "permissions": letters|null, "recursive":
                                 bool} the entry's permission letters, enforced on WebDAV
                                 changes; recursive: for everything below as well
  POST   /control/share          {"user", "path", "shareTypes": [int]} outgoing shares
  POST   /control/mount          {"user", "path", "kind": "external"|"share"|null,
                                 "permissions": letters, "attributes": [...]} makes a folder a
                                 mount root (a received share adds S), or none with null
  PUT    /control/fingerprint    {"fingerprint": text} the users' data fingerprint
  POST   /control/move           {"user", "from", "to"} moves an entry as its owner would:
                                 ids kept, permissions not checked
  POST   /control/listing        {"user", "path", "depth": "0"|"1"|"infinity"} the entries
                                 and properties a PROPFIND would list ({"entries": [{"path",
                                 "isDirectory", "properties": {Clark name: text}}]}), without
                                 faults or the request log
Uploads:
  PUT    /control/polls          {"startedAnswers": n} the first n polls of each new
                                 asynchronous upload answer "started" (polling.py)
  GET    /control/uploadfolders?user=  the user's upload folders (chunking.py):
                                 {"folders": {transfer id: {chunk name: size}}}
  POST   /control/uploadfolders  {"user", "transfer", "chunks": [{"name", "size", "data"}]}
                                 fills an upload folder as an interrupted client left it
  PUT    /control/bulkupload     {"announce": bool, "fail": {X-File-Path: message}, "omit":
                                 [X-File-Path], "noEtag": [X-File-Path]} announces bulk upload
                                 in the capabilities, fails files or leaves them out of the
                                 answer (or its ETag); GET: {"announced", "requests": [[the
                                 X-File-Path of each part] per request]} (bulkupload.py)
Locks (see locks.py):
  POST   /control/lock           {"user", "path", "owner": user id|null, "displayName",
                                 "ownerType": 0|1|2, "editor", "time", "timeout", "token"}
                                 locks the entry (null owner: unlocks it); -> {"token"}
  GET    /control/trash?user=    the user's trash bin: {"entries": [{"name",
                                 "originalLocation", "isDirectory", "deletedAt"}]}
User status (see userstatus.py):
  PUT    /control/userstatus     {"enabled", "supportsEmoji", "supportsBusy", "predefined":
                                 [...], "user", "status": {fields}} switches the app and its
                                 capability, sets a user's status; GET and PUT answer
                                 {"enabled", "statuses": {user: status}}
Notifications (notifications.py), action targets (testactions.py), navigation apps
(navigationapps.py):
  PUT    /control/notifications  {"user", "notifications": [...]} a user's list; {"announced":
                                 bool} the capability, {"etag": bool} the ETag header
  GET    /control/testactions    {"statuscode", "json", "calls": [{"method", "name", "user"}]};
                                 PUT {"statuscode", "json"} chooses the answers
  PUT    /control/navigation     {"user", "apps": [{"id", "name", "path", "icon", "order"}] |
                                 null} the user's navigation apps (null: the fixed list)
Team folders and quota (see groupfolders.py):
  PUT    /control/groupfolders   {"user", "folders": {id: {"mount_point"}}}, {"raw": text|null}
                                 a body instead, {"status": int} an HTTP error instead
  PUT    /control/quota          {"user", "quota": bytes|null} the user's quota (null: none)
Chat replies (see chatreply.py):
  GET    /control/chatreplies    {"status", "messages": [{"token", "message", "replyTo", "user"}]};
                                 PUT {"status"} the HTTP status of the answers (201: stored)
Chat calls (see calls.py):
  PUT    /control/calls          {"token", "participants": [user id...] | null} the users in a
                                 conversation's call (null: no such call); GET and PUT answer
                                 {"calls": {token: [user id...]}}
Hovercards (see hovercard.py):
  PUT    /control/hovercard      {"userId", "actions": [{"title", "icon", "hyperlink"}...] |
                                 null} the actions of a user id (null: a server user's default)
Assistant (see assistant.py):
  PUT    /control/assistant      {"enabled"} switches the app and its capability; GET, PUT
                                 {"enabled", "forms": [[[key, value], ...] per schedule]}
Killed clients (see killswitch.py):
  POST   /control/killswitch     {"pid", "count", "method", "path", "serve": bool,
                                 "bodyBytes"} SIGKILLs that process when the count-th
                                 WebDAV request of that method and path prefix arrives;
                                 GET: {"armed", "seen", "killed" (and the
                                 request carried out or dropped), "held"}; DELETE withdraws
  POST   /control/killswitch/fire  kills now, for an answer held after bodyBytes
Accounts (see auth.py, termsofservice.py):
  POST   /control/password       {"user", "password": text|null} the user's new password;
                                 null revokes it: every later login of the user gets 401
  POST   /control/userid         {"user", "id": text|null} the id the user endpoint answers
                                 the user (a login taken for somebody else); null: its own
  POST   /control/terms          {"user", "hasSigned": bool} whether the user accepted the
                                 terms of service; until then WebDAV answers 403 with
                                 TermsNotSignedException
End-to-end encryption keys (see e2e.py):
  GET    /control/e2e?user=      {"certificate": PEM|null, "privateKey": text|null} the keys
                                 the server keeps for the user
  POST   /control/e2e            {"user", "certificate": PEM|null, "privateKey": text|null}
                                 replaces the keys given (null forgets one)
  POST   /control/e2e/identity   {"user", "commonName" (default: the user), "signed": bool}
                                 a new key and certificate naming commonName, signed by the
                                 server's CA (or self-signed), kept as the user's certificate;
                                 -> {"certificate", "privateKey"}
  GET    /control/e2e/ca         {"certificate": the CA's PEM certificate}
Encrypted folders (see e2efolders.py):
  GET    /control/e2efolders?user=&path=  {"fileId", "encrypted" (its own mark),
                                 "listedEncrypted", "metadata", "signature", "counter",
                                 "lock": {"token", "expiresIn", "counter"}|null, "lockTimeout"}
  POST   /control/e2efolders     {"user", "path", "encrypted", "metadata", "signature",
                                 "counter"} plants the fields given; answers as GET
  POST   /control/e2efolders/lock  {"user", "path", "token" (default: a new one)} locks the
                                 folder as another client would, or lifts the lock with
                                 "release": true; -> {"token"}
  PUT    /control/e2efolders     {"lockTimeout": seconds for new locks, "expireLocks": bool}
Diagnostics (see diagnostics.py):
  PUT    /control/diagnostics    {"announce": bool} announces "security_guard"/"diagnostics"
                                 in the capabilities (false withdraws it); GET: {"announced",
                                 "reports": [{"user", "contentType", "report"}]}, oldest first
Push service (see push.py):
  GET    /control/push           the announcement and the connections with their frames
  PUT    /control/push           {"announce", "url", "types", "rejectLogins", "answerPings",
                                 "closeAfter", "closeHow"}
  POST   /control/push           {"user", "text"} a text frame to the user's connections
The update server's check address (see updateserver.py):
  PUT    /control/updateserver   {"status", "contentType", "body", "delayMs"} the answers of
                                 GET /client/ from now on

Usage reports (see collect.py):
  PUT    /control/collect        {"status": int} the status later hits get (0: the
                                 service's own 204); GET, PUT: {"status", "hits": [{"path",
                                 "query", "items": [[key, value]...], "headers", "bodyLength"}]}
Remote wipe (see wipe.py):
  POST   /control/wipe           {"user", "password": text|null} orders the wipe of the device
                                 that holds the password (null: the user's current one), which
                                 is refused for logins from then on; -> {"token"}
  GET    /control/wipe           {"ordered": [{"user", "token"}], "confirmed": [{"user",
                                 "token"}]}, the confirmations in the order they arrived
Web-view login (see webviewlogin.py):
  PUT    /control/webviewlogin   {"server": "http"|"otherHost"|null, "omitUser", "order",
                                 "extra"} shapes the next result URL; answers {"shape"}
Browser login flow and app passwords (see loginflow.py, apppasswords.py):
  POST   /control/loginflow/approve  {"user", "flow" (default: the latest waiting)} approves
                                 a flow for the user; -> {"flow"}
  POST   /control/loginflow/shape    {"request": "token"|"poll", "shape": "http"|"otherHost"|
                                 "unavailable"|"error"|"notJson"|"empty"|"missing", "member",
                                 "message", "count"} shapes the next answers of that request
  GET    /control/loginflow      {"flows": [{"flow", "user", "delivered"}]}, oldest first
  GET    /control/apppasswords   {"appPasswords": [{"id", "user", "password", "revoked"}]}
  POST   /control/apppasswords/revoke  {"user", "password", "id"} revokes the app passwords
                                 that match all given fields; -> {"revoked": count}
Webroot (see webroot.py):
  PUT    /control/webroot        {"webroot": "/cloud"} every area answers below it as well
                                 ("": only at the root)
Activities (activities.py) and unified search (unifiedsearch.py):
  PUT    /control/activities     {"user", "activities": [...] newest first} and/or
                                 {"announced": bool} the app and its capability
  PUT    /control/fileactivities {"objectType", "objectId", "activities": [...] oldest first}
                                 what the activity filter answers for that object
  PUT    /control/search         {"providers": [...]} and/or {"provider", "entries", "pageSize",
                                 "delayMs", "status", "isPaginated"} and/or {"filesProvider":
                                 bool} the server's own files provider (a reset: the
                                 start-up setting, --files-search); GET, PUT: {"searches":
                                 [{"provider", "term" (decoded), "cursor"}]}
Sharing API (see sharingapi.py):
  PUT    /control/sharing        {"receivedShare": {...}, "sharees": {category: [...]},
                                 "nextAnswer": {"status", "message"}|{"raw"}}; GET, PUT:
                                 {"shares": [...]}
The token comes in the header X-Control-Token or the query item token.
"""

import hmac
import ipaddress
import json

import activities
import assistant
import bulkupload
import calls
import chatreply
import fileactivities
import chunking
import collect
import updateserver
import apppasswords
import davnamespaces as ns
import diagnostics
import downloads
import e2e
import e2efolders
import filetags
import groupfolders
import hovercard
import killswitch
import listing
import localediting
import locks
import loginflow
import webviewlogin
import navigationapps
import notifications
import polling
import push
import serverstate
import shares
import sharingapi
import termsofservice
import testactions
import unifiedsearch
import userstatus
import webroot
import wipe
from faults import FaultError
from httpcore import HttpError, Response
from storage import split_path

TOKEN_HEADER = "X-Control-Token"
MAX_BODY = 16 * 1024 * 1024


def json_response(data, status=200):
    return Response(status, json.dumps(data, separators=(",", ":")).encode("utf-8"),
                    content_type="application/json; charset=utf-8")


class Control:
    def __init__(self, state):
        self.state = state
        self.routes = {
            ("GET", "info"): self.info,
            ("GET", "requests"): self.requests,
            ("DELETE", "requests"): self.clear_requests,
            ("GET", "requests/mark"): self.request_mark,
            ("GET", "requests/count"): self.request_count,
            ("GET", "faults"): self.faults,
            ("POST", "faults"): self.add_fault,
            ("DELETE", "faults"): self.reset_faults,
            ("POST", "faults/release"): self.release_fault,
            ("GET", "capabilities"): self.capabilities,
            ("PUT", "capabilities"): self.set_capabilities,
            ("DELETE", "capabilities"): self.reset_capabilities,
            ("GET", "status"): self.status,
            ("PATCH", "status"): self.update_status,
            ("POST", "status"): self.update_status,
            ("DELETE", "status"): self.reset_status,
            ("POST", "properties"): self.set_properties,
            ("POST", "reset"): self.reset,
            ("POST", "checksum"): self.set_checksum,
        }
        self.routes[("PUT", "polls")] = self.set_polls
        # Sharing.
        self.routes.update({
            ("POST", "permissions"): self.set_permissions,
            ("POST", "share"): self.set_share,
            ("POST", "mount"): self.set_mount,
            ("PUT", "fingerprint"): self.set_fingerprint,
            ("POST", "move"): self.move,
            ("POST", "listing"): self.listing,
        })
        self.routes[("POST", "lock")] = self.set_lock
        self.routes[("GET", "trash")] = self.trash
        self.routes[("GET", "uploadfolders")] = self.upload_folders
        self.routes[("POST", "uploadfolders")] = self.put_upload_chunks
        self.routes[("GET", "bulkupload")] = self.bulk_upload
        self.routes[("PUT", "bulkupload")] = self.set_bulk_upload
        self.routes[("GET", "diagnostics")] = self.diagnostics
        self.routes[("PUT", "diagnostics")] = self.set_diagnostics
        self.routes.update({
            ("POST", "password"): self.set_password,
            ("POST", "userid"): self.set_user_id,
            ("POST", "terms"): self.set_terms,
        })
        self.routes.update({
            ("GET", "e2e"): self.e2e_keys,
            ("POST", "e2e"): self.set_e2e_keys,
            ("POST", "e2e/identity"): self.make_e2e_identity,
            ("GET", "e2e/ca"): self.e2e_ca,
        })
        self.routes.update({
            ("GET", "e2efolders"): self.e2e_folder,
            ("POST", "e2efolders"): self.set_e2e_folder,
            ("POST", "e2efolders/lock"): self.lock_e2e_folder,
            ("PUT", "e2efolders"): lambda r: json_response(
                e2efolders.folders_of(self.state).control_settings(self._json_body(r))),
        })
        self.routes.update({
            ("GET", "userstatus"): lambda r: json_response(userstatus.app_of(self.state).snapshot()),
            ("PUT", "userstatus"): lambda r: json_response(
                userstatus.app_of(self.state).control(self._json_body(r))),
            ("PUT", "hovercard"): lambda r: json_response(
                hovercard.hovercards_of(self.state).control(self._json_body(r))),
            ("GET", "assistant"): lambda r: json_response(
                assistant.assistant_of(self.state).control({})),
            ("PUT", "assistant"): lambda r: json_response(
                assistant.assistant_of(self.state).control(self._json_body(r))),
            ("GET", "push"): lambda request: json_response(push.push_of(self.state).control_get()),
            ("PUT", "push"): self.set_push,
            ("PUT", "updateserver"): lambda r: json_response(
                updateserver.update_server_of(self.state).control(self._json_body(r))),
            ("GET", "collect"): lambda r: json_response(collect.collect_of(self.state).control({})),
            ("PUT", "collect"): lambda r: json_response(
                collect.collect_of(self.state).control(self._json_body(r))),
            ("POST", "push"): self.push_text,
        })
        # The tray's notifications, their action targets and per-user navigation apps.
        self.routes.update({
            ("PUT", "notifications"): lambda r: json_response(
                notifications.notifications_of(self.state).control(self._json_body(r))),
            ("GET", "testactions"): lambda r: json_response(testactions.test_actions_of(self.state).control({})),
            ("PUT", "testactions"): lambda r: json_response(
                testactions.test_actions_of(self.state).control(self._json_body(r))),
            ("PUT", "navigation"): lambda r: json_response(
                navigationapps.navigation_apps_of(self.state).control(self._json_body(r))),
            ("PUT", "groupfolders"): lambda r: json_response(
                groupfolders.groupfolders_of(self.state).control(self._json_body(r))),
            ("GET", "chatreplies"): lambda r: json_response(chatreply.chat_replies_of(self.state).control({})),
            ("PUT", "chatreplies"): lambda r: json_response(
                chatreply.chat_replies_of(self.state).control(self._json_body(r))),
            ("GET", "calls"): lambda r: json_response(calls.calls_of(self.state).control({})),
            ("PUT", "calls"): lambda r: json_response(calls.calls_of(self.state).control(self._json_body(r))),
            ("GET", "sharing"): lambda r: json_response(sharingapi.sharing_of(self.state).control({})),
            ("PUT", "sharing"): lambda r: json_response(
                sharingapi.sharing_of(self.state).control(self._json_body(r))),
            ("PUT", "filetags"): lambda r: json_response(filetags.control(self.state, self._json_body(r))),
            ("PUT", "quota"): lambda r: json_response(
                groupfolders.groupfolders_of(self.state).set_quota(self._json_body(r))),
        })
        self.routes.update({
            ("POST", "killswitch"): self.arm_kill_switch,
            ("GET", "killswitch"): self.kill_switch,
            ("DELETE", "killswitch"): self.withdraw_kill_switch,
            ("POST", "killswitch/fire"): self.fire_kill_switch,
        })
        self.routes[("PUT", "webviewlogin")] = lambda r: json_response(
            webviewlogin.web_view_login_of(self.state).control(self._json_body(r)))
        self.routes[("POST", "localediting")] = lambda r: json_response(
            localediting.local_editing_of(self.state).control(self._json_body(r)))
        self.routes.update({
            ("POST", "wipe"): self.order_wipe,
            ("GET", "wipe"): lambda r: json_response(wipe.wipe_of(self.state).snapshot()),
        })
        self.routes.update({
            ("POST", "loginflow/approve"): self.approve_login_flow,
            ("POST", "loginflow/shape"): self.shape_login_flow,
            ("GET", "loginflow"): lambda r: json_response(
                {"flows": loginflow.login_flow_of(self.state).snapshot()}),
            ("GET", "apppasswords"): lambda r: json_response(
                {"appPasswords": apppasswords.app_passwords_of(self.state).snapshot()}),
            ("POST", "apppasswords/revoke"): self.revoke_app_passwords,
            ("PUT", "webroot"): self.set_webroot,
            ("PUT", "activities"): lambda r: json_response(
                activities.activities_of(self.state).control(self._json_body(r))),
            ("PUT", "fileactivities"): lambda r: json_response(
                fileactivities.file_activities_of(self.state).control(self._json_body(r))),
            ("GET", "search"): lambda r: json_response(unifiedsearch.search_of(self.state).control({})),
            ("PUT", "search"): lambda r: json_response(
                unifiedsearch.search_of(self.state).control(self._json_body(r))),
        })

    @staticmethod
    def matches(path):
        return path == "/control" or path.startswith("/control/")

    def error_response(self, request, error):
        return json_response({"error": error.message}, error.status)

    def handle(self, request):
        try:
            loopback = ipaddress.ip_address(request.client_address[0]).is_loopback
        except ValueError:
            loopback = False
        if not loopback:
            raise HttpError(403, "The control endpoint answers only loopback peers")
        token = request.header(TOKEN_HEADER) or request.query_value("token") or ""
        if not hmac.compare_digest(token.encode("utf-8"), self.state.token.encode("utf-8")):
            raise HttpError(403, "Wrong or missing control token")
        name = request.path[len("/control"):].strip("/")
        route = self.routes.get((request.method, name))
        if route is None:
            raise HttpError(404, "No control call %s %s" % (request.method, name))
        return route(request)

    @staticmethod
    def _json_body(request, kind=dict):
        try:
            data = json.loads(request.read_body(MAX_BODY) or b"null")
        except ValueError as e:
            raise HttpError(400, "The body is not JSON: %s" % e)
        if not isinstance(data, kind):
            raise HttpError(400, "The body must be a JSON %s" % ("object" if kind is dict
                                                                 else kind.__name__))
        return data

    # -- calls -----------------------------------------------------------------------------

    def info(self, request):
        return json_response({
            "namespaces": {"dav": ns.DAV, "tw": ns.TW, "vy": ns.VY, "ocs": ns.OCS},
            "users": self.state.users.names(),
            "dataDir": self.state.storage.data_dir,
            "instanceId": self.state.storage.instance_id,
            "version": serverstate.VERSION_TEXT,
        })

    def requests(self, request):
        try:
            entries = self.state.recorder.snapshot(request.query_value("method"),
                                                   request.query_value("path"),
                                                   request.query_value("match", "prefix"))
        except ValueError as e:
            raise HttpError(400, str(e))
        return json_response({"requests": entries})

    def request_mark(self, request):
        return json_response({"mark": self.state.recorder.mark()})

    def request_count(self, request):
        try:
            since = int(request.query_value("since", "0"))
            count = self.state.recorder.count(request.query_value("method"),
                                              request.query_value("path"),
                                              request.query_value("match", "prefix"), since)
        except ValueError as e:
            raise HttpError(400, str(e))
        return json_response({"count": count})

    def clear_requests(self, request):
        self.state.recorder.clear()
        return json_response({})

    def faults(self, request):
        return json_response({"faults": self.state.faults.list()})

    def add_fault(self, request):
        try:
            fault_id = self.state.faults.add(self._json_body(request))
        except FaultError as e:
            raise HttpError(400, str(e))
        return json_response({"id": fault_id})

    def release_fault(self, request):
        fault_id = self._json_body(request).get("id")
        if isinstance(fault_id, bool) or not isinstance(fault_id, int):
            raise HttpError(400, "id must be an integer")
        if not self.state.faults.release(fault_id):
            raise HttpError(404, "no held fault with id %d" % fault_id)
        return json_response({})

    def reset_faults(self, request):
        self.state.faults.reset()
        return json_response({})

    def capabilities(self, request):
        return json_response(self.state.capabilities_document())

    def set_capabilities(self, request):
        data = self._json_body(request)
        capabilities = data.get("capabilities")
        version = data.get("version")
        if capabilities is None and version is None:
            raise HttpError(400, "Give \"capabilities\" or \"version\"")
        for value in (capabilities, version):
            if value is not None and not isinstance(value, dict):
                raise HttpError(400, "\"capabilities\" and \"version\" are JSON objects")
        self.state.set_capabilities(capabilities, version)
        return json_response({})

    def reset_capabilities(self, request):
        self.state.reset_capabilities()
        return json_response({})

    def status(self, request):
        return json_response(self.state.status())

    def update_status(self, request):
        self.state.update_status(self._json_body(request))
        return json_response(self.state.status())

    def reset_status(self, request):
        self.state.update_status(serverstate.default_status())
        return json_response(self.state.status())

    def set_push(self, request):
        service = push.push_of(self.state)
        service.control_set(self._json_body(request))
        return json_response(service.control_get())

    def push_text(self, request):
        data = self._json_body(request)
        if not isinstance(data.get("user"), str) or not isinstance(data.get("text"), str):
            raise HttpError(400, "push needs user and text")
        return json_response({"sent": push.push_of(self.state).push_text(data["user"], data["text"])})

    def reset(self, request):
        killswitch.switch_of(self.state).withdraw()
        termsofservice.terms_of(self.state).reset()
        self.state.reset()
        polling.jobs_of(self.state).started_answers = 0
        bulkupload.bulk_of(self.state).reset()
        diagnostics.diagnostics_of(self.state).reset()
        e2e.keys_of(self.state).reset()
        push.push_of(self.state).reset()
        return json_response({})

    def set_checksum(self, request):
        data = self._json_body(request)
        user = data.get("user")
        if not isinstance(user, str) or self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user")
        path, value = data.get("path"), data.get("checksum")
        if not isinstance(path, str) or (value is not None and not isinstance(value, str)):
            raise HttpError(400, "path is a string, checksum a string or null")
        segments = split_path("/".join(p.replace("%", "%25") for p in path.split("/")))
        if not downloads.set_stored_checksum(self.state.storage, user, segments, value):
            raise HttpError(404, "No file %s" % path)
        return json_response({})

    def set_properties(self, request):
        data = self._json_body(request)
        user = data.get("user")
        if not isinstance(user, str) or self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user")
        path = data.get("path", "")
        if not isinstance(path, str):
            raise HttpError(400, "path must be a string")
        properties = data.get("properties", {})
        if not isinstance(properties, dict):
            raise HttpError(400, "properties must be an object")
        overrides = {}
        for key, value in properties.items():
            name = ns.parse_property_name(key)
            if name is None:
                raise HttpError(400, "Bad property name %r" % key)
            if value is not None and not isinstance(value, str):
                raise HttpError(400, "Property values are strings or null")
            overrides[name] = value
        # The path is given decoded, as in the data folder.
        segments = split_path("/".join(p.replace("%", "%25") for p in path.split("/")))
        storage = self.state.storage
        with storage.lock:
            node = storage.lookup(user, segments)
            if node is None:
                raise HttpError(404, "No entry %s" % path)
            if data.get("clear"):
                node.props.clear()
            node.props.update(overrides)
        return json_response({})

    def upload_folders(self, request):
        user = request.query_value("user") or ""
        if self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user")
        return json_response({"folders": chunking.control_folders(self.state.storage, user)})

    def put_upload_chunks(self, request):
        data = self._json_body(request)
        chunks = data.get("chunks")
        if not isinstance(chunks, list) or not all(isinstance(c, dict) for c in chunks):
            raise HttpError(400, "chunks must be a list of objects")
        chunking.control_put_chunks(self.state.storage, self._user(data),
                                    str(data.get("transfer", "")), chunks)
        return json_response({})

    def bulk_upload(self, request):
        return json_response(bulkupload.control_get(self.state))

    def set_bulk_upload(self, request):
        bulkupload.control_set(self.state, self._json_body(request))
        return json_response(bulkupload.control_get(self.state))

    def diagnostics(self, request):
        return json_response(diagnostics.control_get(self.state))

    def set_diagnostics(self, request):
        diagnostics.control_set(self.state, self._json_body(request))
        return json_response(diagnostics.control_get(self.state))

    def set_polls(self, request):
        count = self._json_body(request).get("startedAnswers")
        if isinstance(count, bool) or not isinstance(count, int) or count < 0:
            raise HttpError(400, "startedAnswers must be a number of at least 0")
        polling.jobs_of(self.state).started_answers = count
        return json_response({})

    # -- sharing ---------------------------------------------------------------------------

    def _user(self, data):
        user = data.get("user")
        if not isinstance(user, str) or self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user")
        return user

    @staticmethod
    def _segments(data, key):
        """A decoded path of the body, as in the data folder, checked segment by segment."""
        path = data.get(key, "")
        if not isinstance(path, str):
            raise HttpError(400, "%s must be a string" % key)
        return split_path("/".join(p.replace("%", "%25") for p in path.split("/")))

    def _entry(self, data):
        """The node that a control call's "user" and "path" name."""
        user = self._user(data)
        path = data.get("path", "")
        segments = self._segments(data, "path")
        node = self.state.storage.lookup(user, segments)
        if node is None:
            raise HttpError(404, "No entry %s" % path)
        return node

    @staticmethod
    def _letters(data):
        """The permission letters of a control call, checked; None when it names none."""
        letters = data.get("permissions")
        if letters is not None:
            shares.check_letters(letters)
        return letters

    def set_permissions(self, request):
        data = self._json_body(request)
        letters = self._letters(data)
        storage = self.state.storage
        with storage.lock:
            shares.set_permissions(storage, self._entry(data), letters, data.get("recursive", False))
        return json_response({})

    def set_share(self, request):
        data = self._json_body(request)
        storage = self.state.storage
        with storage.lock:
            shares.set_share_types(storage, self._entry(data), data.get("shareTypes", []))
        return json_response({})

    def set_mount(self, request):
        data = self._json_body(request)
        letters = self._letters(data)
        storage = self.state.storage
        with storage.lock:
            node = self._entry(data)
            shares.set_mount(storage, node, data.get("kind"), data.get("attributes"))
            if letters is not None:
                shares.set_permissions(storage, node, letters, True)
        return json_response({})

    def set_fingerprint(self, request):
        fingerprint = self._json_body(request).get("fingerprint")
        if not isinstance(fingerprint, str):
            raise HttpError(400, "fingerprint must be a string")
        storage = self.state.storage
        with storage.lock:
            storage.data_fingerprint = fingerprint
            for user in self.state.users.names():
                storage.renew_etags(storage.lookup(user, []))
        return json_response({})

    def move(self, request):
        data = self._json_body(request)
        user = self._user(data)
        self.state.storage.move(user, self._segments(data, "from"), self._segments(data, "to"), True)
        return json_response({})

    def listing(self, request):
        data = self._json_body(request)
        user = self.state.users.get(self._user(data))
        tls = getattr(request.handler.server, "ssl_context", None) is not None
        base_url = "%s://%s" % ("https" if tls else "http", request.header("Host") or "127.0.0.1")
        entries = listing.list_entries(self.state.storage, user, self._segments(data, "path"),
                                       str(data.get("depth", "1")), base_url)
        return json_response({"entries": entries})

    # -- accounts --------------------------------------------------------------------------

    def set_password(self, request):
        data = self._json_body(request)
        user = self._user(data)
        password = data.get("password")
        if password is not None and (not isinstance(password, str) or not password):
            raise HttpError(400, "password is a text that is not empty, or null")
        self.state.users.set_password(user, password)
        return json_response({})

    def approve_login_flow(self, request):
        data = self._json_body(request)
        flow = data.get("flow")
        if flow is not None and not isinstance(flow, str):
            raise HttpError(400, "flow is a text")
        return json_response({"flow": loginflow.login_flow_of(self.state).approve(
            self._user(data), flow)})

    def shape_login_flow(self, request):
        loginflow.login_flow_of(self.state).shape(self._json_body(request))
        return json_response({})

    def revoke_app_passwords(self, request):
        data = self._json_body(request)
        user, password, entry_id = data.get("user"), data.get("password"), data.get("id")
        if (user is not None and not isinstance(user, str)) or \
                (password is not None and not isinstance(password, str)) or \
                (entry_id is not None and (not isinstance(entry_id, int) or isinstance(entry_id, bool))):
            raise HttpError(400, "user and password are texts, id a number")
        if user is None and password is None and entry_id is None:
            raise HttpError(400, "name the user, the password or the id")
        return json_response({"revoked": apppasswords.app_passwords_of(self.state).revoke(
            user, password, entry_id)})

    def set_webroot(self, request):
        webroot.webroot_of(self.state).set(self._json_body(request).get("webroot"))
        return json_response({})

    def order_wipe(self, request):
        data = self._json_body(request)
        user = self._user(data)
        password = data.get("password")
        if password is not None and (not isinstance(password, str) or not password):
            raise HttpError(400, "password is a text that is not empty, or null")
        return json_response({"token": wipe.wipe_of(self.state).order(user, password)})

    def set_user_id(self, request):
        data = self._json_body(request)
        user = self._user(data)
        answered = data.get("id")
        if answered is not None and not isinstance(answered, str):
            raise HttpError(400, "id is a text or null")
        self.state.users.get(user).answered_id = answered
        return json_response({})

    def set_terms(self, request):
        data = self._json_body(request)
        user = self._user(data)
        signed = data.get("hasSigned")
        if not isinstance(signed, bool):
            raise HttpError(400, "hasSigned is true or false")
        termsofservice.terms_of(self.state).set_signed(user, signed)
        return json_response({})

    # -- end-to-end encryption keys --------------------------------------------------------

    def e2e_keys(self, request):
        user = request.query_value("user") or ""
        if self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user %r" % user)
        keys = e2e.keys_of(self.state)
        return json_response({"certificate": keys.certificate(user),
                              "privateKey": keys.private_key(user)})

    def set_e2e_keys(self, request):
        data = self._json_body(request)
        user = self._user(data)
        keys = e2e.keys_of(self.state)
        for field, setter in (("certificate", keys.set_certificate),
                              ("privateKey", keys.set_private_key)):
            if field in data:
                value = data[field]
                if value is not None and not isinstance(value, str):
                    raise HttpError(400, "%s is a text or null" % field)
                setter(user, value)
        return json_response({})

    def make_e2e_identity(self, request):
        data = self._json_body(request)
        user = self._user(data)
        common_name = data.get("commonName", user)
        signed = data.get("signed", True)
        if not isinstance(common_name, str) or not isinstance(signed, bool):
            raise HttpError(400, "commonName is a text, signed true or false")
        certificate, key = e2e.keys_of(self.state).make_identity(user, common_name, signed)
        return json_response({"certificate": certificate, "privateKey": key})

    def e2e_ca(self, request):
        return json_response({"certificate": e2e.keys_of(self.state).ca_certificate_pem()})

    # -- encrypted folders -----------------------------------------------------------------

    def e2e_folder(self, request):
        data = {"user": request.query_value("user") or "", "path": request.query_value("path") or ""}
        user = self._user(data)
        return json_response(e2efolders.folders_of(self.state).control_get(
            user, self._segments(data, "path")))

    def set_e2e_folder(self, request):
        data = self._json_body(request)
        user = self._user(data)
        return json_response(e2efolders.folders_of(self.state).control_set(
            user, self._segments(data, "path"), data))

    def lock_e2e_folder(self, request):
        data = self._json_body(request)
        user = self._user(data)
        token = data.get("token")
        if token is not None and not isinstance(token, str):
            raise HttpError(400, "token is a text")
        return json_response(e2efolders.folders_of(self.state).control_lock(
            user, self._segments(data, "path"), data))

    # -- locks -----------------------------------------------------------------------------

    def set_lock(self, request):
        data = self._json_body(request)
        storage = self.state.storage
        owner = data.get("owner")
        with storage.lock:
            node = self._entry(data)
            if owner is None:
                locks.clear_lock(storage, node)
                return json_response({"token": ""})
            texts = {key: data.get(key, "") for key in ("owner", "displayName", "editor", "token")}
            numbers = {key: data.get(key) for key in ("ownerType", "time", "timeout")}
            if not all(isinstance(v, str) for v in texts.values()) or not texts["owner"]:
                raise HttpError(400, "owner, displayName, editor and token are strings; "
                                "owner is not empty")
            if not all(v is None or (isinstance(v, int) and not isinstance(v, bool) and v >= 0)
                       for v in numbers.values()):
                raise HttpError(400, "ownerType, time and timeout are non-negative integers")
            owner_type = numbers["ownerType"] or locks.USER_LOCK
            if owner_type not in locks.OWNER_TYPES:
                raise HttpError(400, "ownerType is 0, 1 or 2")
            timeout = numbers["timeout"]
            lock = locks.set_lock(storage, node, locks.Lock(
                owner, texts["displayName"], owner_type, texts["editor"], numbers["time"],
                locks.DEFAULT_TIMEOUT if timeout is None else timeout, texts["token"] or None))
        return json_response({"token": lock.token})

    def trash(self, request):
        user = request.query_value("user", "")
        if self.state.users.get(user) is None:
            raise HttpError(400, "Unknown user")
        return json_response({"entries": self.state.trash.entries(user)})

    # -- killed clients --------------------------------------------------------------------

    def arm_kill_switch(self, request):
        killswitch.switch_of(self.state).register(self._json_body(request))
        return json_response({})

    def kill_switch(self, request):
        return json_response(killswitch.switch_of(self.state).status())

    def withdraw_kill_switch(self, request):
        killswitch.switch_of(self.state).withdraw()
        return json_response({})

    def fire_kill_switch(self, request):
        killswitch.switch_of(self.state).fire()
        return json_response({})
