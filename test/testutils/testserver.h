#pragma once

#include "waiting.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

#include <memory>
#include <optional>

namespace TestUtils {

// Starts one of the test server's Python scripts in `process` and reads the line it announces
// itself with, "PORT <port> TOKEN <token>". False, with `error` set (naming `what`), when it
// does not start or announce.
bool startServerScript(QProcess &process, const QStringList &arguments, const QString &what, quint16 *port,
    QByteArray *token, QString *error);

// The "data" object of an OCS answer's body (empty when there is none).
QJsonObject ocsDataOf(const QByteArray &body);

// Runs the project's loopback test server (test/server/testserver.py) for the lifetime of the
// object: a Vantory stand-in on 127.0.0.1 with a temporary data folder, one folder per user
// below dataDir(). The control calls talk to it with blocking sockets, so they never run the
// caller's event loop.
class TestServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // One request as the server saw it.
    struct RecordedRequest
    {
        int id = 0;
        QByteArray method;
        QString path; // decoded, without the query
        QByteArray rawPath; // as sent
        QByteArray query;
        // The query and, for a form POST, the body's fields: what the server reads as the
        // request's parameters.
        QByteArray parameters;
        Headers headers;
        qint64 bodyLength = 0;
        QByteArray body; // only when bodyKept (bodies up to 64 KiB)
        bool bodyKept = false;
        int status = 0; // 0: the connection was dropped without an answer
        QString user; // the logged-in user, if any
        QString clientCertificate; // the common name of the certificate the client presented

        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray &name) const;
    };

    // A fault for the next `count` requests whose method ("*": any) and decoded path (without
    // the query) match: first a delay, then either an answer with `status` (and `body`,
    // `headers`; with `truncateAt` only that many bytes of the body before the connection is
    // closed) or a dropped connection; with neither the request is served normally after the
    // delay. The first matching fault applies. Qt sends a request once more after a
    // connection closed without an answer, so one failed request through Qt takes two drops.
    struct Fault
    {
        enum class Match { Prefix, Exact, Regex }; // Regex: a search anywhere in the path
        QByteArray method = "*";
        QString path;
        Match match = Match::Prefix;
        int count = 1; // -1: every matching request until resetFaults()
        int skip = 0; // matching requests let through before the fault applies
        int status = 0;
        QByteArray body;
        Headers headers;
        int delayMs = 0;
        // Keeps the request waiting (after the delay) until releaseFault(): what the client does
        // meanwhile happens before the answer, however slow the machine.
        bool hold = false;
        bool drop = false;
        int truncateAt = -1; // -1: the whole body
        QByteArray depth; // "0", "1" or "infinity": only requests with that Depth (none counts as "1"); empty: any
        // On the request's side: close the connection without an answer once at least this
        // many bytes of the request body arrived (-1: never), an upload cut off in transit;
        // and read the body no faster than this (0: as fast as it comes).
        qint64 dropAfterBytes = -1;
        qint64 bodyBytesPerSecond = 0;
        // On the answer the server gives anyway (without status and drop): headers replaced
        // (a null value removes the header; for Content-Length the body then ends with the
        // connection), the body cut off after cutAfter bytes and the
        // connection closed, or the body sent at about bytesPerSecond.
        Headers setHeaders;
        int cutAfter = -1; // -1: the whole body
        int bytesPerSecond = 0; // 0: as fast as possible
        // The served body gzip-compressed for a client that accepts it, with `inflate` blanks
        // added before its last tag first: a small answer that unpacks to a huge one.
        bool gzip = false;
        int inflate = 0;
        // Answer `status` (400 or more) as the serving area's own error (WebDAV: the XML error
        // body) with this message and exception name (empty: the status's usual one).
        bool error = false;
        QString message;
        QByteArray exception;
    };

    struct HttpResult
    {
        bool ok = false; // an HTTP answer arrived
        int status = 0;
        Headers headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
    };

    enum class Scheme { Http, Https };
    // With a client CA: whether a client may present a certificate issued by it, or must
    // (the handshake fails without one).
    enum class ClientCertificates { Optional, Required };

    // Starts the server with these users (at least "alice"), each with a random password.
    // With Https it serves TLS with a self-signed certificate made at start-up (see
    // certificate()). The temporary data folder goes below `dataParent` (empty: the system's
    // temporary folder), for trees too large for it. With Https and a `clientCa`, clients may
    // present a certificate issued by it (see CollectHit and RecordedRequest), or must with
    // ClientCertificates::Required. Check isRunning().
    explicit TestServer(const QStringList &users = {QStringLiteral("alice")}, Scheme scheme = Scheme::Http,
        const QString &dataParent = {}, const QSslCertificate &clientCa = QSslCertificate(),
        ClientCertificates clientCertificates = ClientCertificates::Optional);
    ~TestServer();

    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Stops the server and starts it again on the same port and data folder, with the users'
    // current passwords: the same server after a restart (faults, recorded requests and
    // other state set through the control calls are gone). `whileStopped` runs in between.
    // False when it did not come back.
    bool restart(const std::function<void()> &whileStopped = {});

    bool isRunning() const { return _port != 0; }
    QString errorString() const { return _error; }

    quint16 port() const { return _port; }
    // The server's process id (0 when it is not running), for measuring what it spends.
    qint64 processId() const { return _process.processId(); }
    QUrl url() const; // http://127.0.0.1:<port> (https with TLS)
    // The server's self-signed certificate (for 127.0.0.1 and localhost); null without TLS.
    QSslCertificate certificate() const { return _certificate; }
    QUrl davUrl(const QString &user = {}) const; // .../remote.php/dav/files/<user>/
    QString user() const; // the first user
    QStringList users() const { return _users; }
    QString password(const QString &user = {}) const;
    QByteArray authorizationHeader(const QString &user = {}) const; // "Basic ..."
    QString dataDir() const;
    QString userDir(const QString &user = {}) const; // the folder with the user's files
    QByteArray controlToken() const { return _token; }

    // Control calls; false or empty results mean the call failed (see errorString()).
    QJsonObject info();
    // The request log in arrival order, all of it or only the requests of `method` (empty:
    // any) whose decoded path starts with `pathPrefix` ("/" matches every request)...
    QList<RecordedRequest> recordedRequests();
    QList<RecordedRequest> recordedRequests(const QByteArray &method, const QString &pathPrefix);
    // ... or is exactly `path`.
    QList<RecordedRequest> recordedRequestsTo(const QByteArray &method, const QString &path);
    bool clearRecordedRequests();
    // A mark in the request log (the id of the latest request so far; -1 when the call
    // failed), and how many requests of `method` (empty: any) to `path` (exactly, or as a
    // prefix) arrived after it (-1 when the call failed). Marks survive clearRecordedRequests().
    int requestMark();
    enum class PathMatch { Exact, Prefix };
    int requestCount(const QByteArray &method, const QString &path, int sinceMark = 0,
        PathMatch match = PathMatch::Exact);
    int injectFault(const Fault &fault); // the fault's id, 0 on failure
    int injectStatus(const QByteArray &method, const QString &path, int status, int count = 1);
    int injectDelay(const QByteArray &method, const QString &path, int delayMs, int count = 1);
    int injectDrop(const QByteArray &method, const QString &path, int count = 1);
    // Holds the answers of the next `count` requests until releaseFault(id) (or resetFaults(),
    // reset()); a request nobody releases is served after two minutes.
    int injectHold(const QByteArray &method, const QString &path, int count = 1);
    bool releaseFault(int id);
    // Answers requests to exactly `path` with a redirect to `location` (taken as it is).
    int injectRedirect(const QByteArray &method, const QString &path, int status, const QByteArray &location,
        int count = 1);
    bool resetFaults();
    // Empties the users' folders and drops faults, the request log, property overrides and
    // changed documents: a fresh server without the start-up time (users and token stay).
    bool reset();
    // Replaces the "capabilities" object of the capabilities answer.
    bool setCapabilities(const QJsonObject &capabilities);
    bool resetCapabilities();
    // The "capabilities" object the OCS capabilities request answers the first user; empty
    // when the request fails.
    QJsonObject capabilities();
    // Merges fields into status.php (for example {"maintenance": true}).
    bool setStatus(const QJsonObject &fields);
    // Accounts. A new password for the user: later logins with the old one get 401, and
    // password() and authorizationHeader() give the new one. reset() restores the passwords of
    // the start.
    bool setPassword(const QString &user, const QString &password);
    // Revokes the user's password: every later login of the user gets 401 (password() keeps
    // the revoked one).
    bool revokePassword(const QString &user);
    // The id that the user endpoint answers for `user`, as when a login was taken for
    // somebody else; empty: the user's own.
    bool setAnsweredUserId(const QString &user, const QString &id);
    // Whether the user accepted the terms of service (all have at start); until then WebDAV
    // answers 403 with the terms app's exception.
    bool setTermsSigned(const QString &user, bool hasSigned);
    // Remote wipe: orders the wipe of the device that holds `password` (empty: the user's
    // current one); that password no longer logs in. Answers the token, empty on failure.
    QString orderWipe(const QString &user, const QString &password = {});
    // The wipes the server was told of ({"user", "token"}), oldest first.
    QJsonArray confirmedWipes();
    // Overrides WebDAV properties of one entry ("tw:permissions", "{ns}name" or "ns:name";
    // a null value makes the property absent).
    bool setProperties(const QString &user, const QString &path, const QJsonObject &properties);
    // The entry's tags (vy:tags) and system tags (vy:system-tags; objects of "name" and the
    // attributes, such as "id", "can-assign", "checked"), listed when a PROPFIND names them.
    bool setFileTags(const QString &user, const QString &path, const QStringList &tags, const QJsonArray &systemTags = {});

    // Sharing; each gives the entry and the folders above it new ETags, as a real server's
    // ETag propagation would. The entry's permission letters ("RGDNVCK" and the like), which
    // the server enforces on WebDAV changes with 403; `recursive`: for everything below as
    // well (files drop the folder letters C and K, folders the file letter W). A null text
    // restores the server's own letters.
    bool setPermissions(const QString &user, const QString &path, const QString &letters, bool recursive = false);
    // Outgoing shares of an entry: the share-type numbers listed in tw:share-types.
    bool setShareTypes(const QString &user, const QString &path, const QList<int> &shareTypes);
    // Makes a folder a mount root (vy:is-mount-root "true"; "M" in the letters of it and of
    // everything below). A received share also adds "S", and may carry share attributes
    // (vy:share-attributes of everything in it) and letters for everything in it.
    enum class MountKind { None, External, ReceivedShare };
    bool setMount(const QString &user, const QString &path, MountKind kind, const QString &permissions = {},
        const QJsonArray &shareAttributes = {});
    // The tw:data-fingerprint of the users' roots (empty at start).
    bool setDataFingerprint(const QString &fingerprint);
    // What a PROPFIND (all properties) of `path` would list, read past the injected faults
    // and the request log: depth "0", "1" or "infinity", parents before their children.
    // Empty on failure.
    struct ListedEntry
    {
        QString path; // decoded, relative to the user's root, no trailing "/"
        bool isDirectory = false;
        QMap<QString, QString> properties; // Clark name -> text, child elements as "<name>text</name>"
    };
    QList<ListedEntry> listEntries(const QString &user, const QString &path, const QByteArray &depth = "1");
    // Moves an entry (replacing what is at `to`) as its owner would: file ids and ETags stay,
    // permissions are not checked.
    bool moveAsOwner(const QString &user, const QString &from, const QString &to);

    // Makes the listing (PROPFIND with Depth 1) of one folder fail; depth-0 requests on it
    // and other folders' listings still work. Drop closes the connection without an answer
    // (Qt sends once more: count 2 for one failed request); Delay answers normally after
    // delayMs, for time-outs.
    enum class ListingFault { Forbidden, NotFound, ServiceUnavailable, Malformed, NotXml, NoEntries, Drop, Delay };
    int injectListingFault(const QString &user, const QString &folder, ListingFault fault, int count = 1,
        int delayMs = 0);

    // Changes through WebDAV, so that the server sees them at once (files written straight
    // into userDir() are noticed too, but a same-size rewrite within one clock tick is not).
    bool putFile(const QString &user, const QString &path, const QByteArray &content);
    bool makeDir(const QString &user, const QString &path);

    // A blocking HTTP/1.1 request to the server; `target` is the raw request target (path and
    // query, percent-encoded as it should go on the wire).
    HttpResult request(const QByteArray &verb, const QByteArray &target, const QByteArray &body = {},
        const Headers &headers = {}, int timeoutMs = scaledMs(10000));
    // A request as `user` (Authorization added) on a path below the user's WebDAV root.
    HttpResult davRequest(const QByteArray &verb, const QString &user, const QString &path,
        const QByteArray &body = {}, const Headers &headers = {});
    QByteArray davTarget(const QString &user, const QString &path) const; // encoded target

    // Asynchronous uploads (a PUT with "TW-LazyOps: true" is answered 202 with a poll
    // location): the first `count` polls of every later such upload answer "started".
    bool setStartedPollAnswers(int count);
    // The checksum the server keeps for a file ("SHA1:<hex>"; sent in TW-Checksum with GET and
    // listed); a null text: none, as for a file written straight into the data folder.
    bool setStoredChecksum(const QString &user, const QString &path, const QByteArray &checksum);
    // Answers the next `count` requests of `method` whose path starts with `path` with
    // `status` as the server's own error answer (for WebDAV the XML error body).
    int injectError(const QByteArray &method, const QString &path, int status, int count = 1);

    // A file lock on an entry, as the server's file-locking extension keeps it. Anybody but
    // the owner of a user lock gets 423 for DELETE, MOVE and PUT unless the request names the
    // token in an "If" header; the entry lists the lock in the vy:lock... properties.
    struct Lock
    {
        QString owner; // user id; need not be a user of this server
        QString displayName; // empty: the owner
        int ownerType = 0; // 0 user, 1 application, 2 token
        QString editor;
        qint64 time = -1; // seconds since the epoch; -1: now
        int timeout = -1; // seconds, 0 never ends; -1: the server's default
        QByteArray token; // empty: the server makes one
    };
    // The lock's token, empty on failure.
    QByteArray setLock(const QString &user, const QString &path, const Lock &lock);
    bool clearLock(const QString &user, const QString &path);

    // Encrypted folders (e2efolders.py), addressed by path relative to the user's root. A
    // folder counts as encrypted when it or a folder above it carries the mark (listed as
    // vy:is-encrypted "1"); WebDAV changes inside one need the token of a lock held on an
    // encrypted folder above the entry, in the header "e2e-token".
    struct E2eFolder
    {
        bool ok = false; // the call worked
        QByteArray fileId; // the numeric file id, as listed
        bool encrypted = false; // the folder's own mark
        bool listedEncrypted = false;
        bool hasMetadata = false;
        QByteArray metadata; // the stored document, as the client sent it
        QByteArray signature; // empty: none
        quint64 counter = 0;
        bool locked = false;
        QByteArray lockToken;
    };
    E2eFolder e2eFolder(const QString &path, const QString &user = {});
    // Plants fields of a folder's state: "encrypted" (bool), "metadata", "signature" (text or
    // null), "counter".
    bool setE2eFolder(const QString &path, const QJsonObject &fields, const QString &user = {});
    // Locks the folder as another client would (with `token`, or a new one); the token, empty
    // on failure.
    QByteArray lockE2eFolder(const QString &path, const QByteArray &token = {}, const QString &user = {});
    bool releaseE2eFolderLock(const QString &path, const QString &user = {});
    // Seconds until a lock taken from now on expires (0: at once).
    bool setE2eLockTimeout(double seconds);

    // The original paths (relative to the user's root) of what DELETE moved into the user's
    // trash bin, oldest first; a DELETE with "X-VY-Skip-Trashbin: true" removes for good.
    QStringList trashedPaths(const QString &user = {});

    // The security guard's diagnostics service: announced in the capabilities or withdrawn,
    // and the reports it took, oldest first ({"user", "contentType", "report": the JSON body}).
    bool setDiagnosticsAnnounced(bool announced);
    QJsonArray diagnosticsReports();

    // The user's upload folders of chunked uploads: transfer id -> chunk name -> size.
    QMap<QString, QMap<QString, qint64>> uploadFolders(const QString &user = {});
    struct UploadChunk
    {
        QString name;
        qint64 size = 0;
        QByteArray data; // repeated to `size` bytes; empty: zeros (a sparse file)
    };
    // Fills an upload folder (made when missing) as an interrupted client would have left it.
    bool putUploadChunks(const QString &transferId, const QList<UploadChunk> &chunks, const QString &user = {});

    // A client process killed at a chosen request (SIGKILL, then the server waits until it
    // is gone before it serves that request, or drops it). Only the registered pid can be
    // killed, once, while registered; arming again replaces the registration.
    struct KillSwitch
    {
        qint64 pid = 0;
        int count = 1; // the count-th WebDAV request that matches method and path prefix
        QByteArray method = "*";
        QString path; // decoded path prefix, "" any
        bool serve = true; // serve the request after the kill, else drop it
        // With 0 or more: the request is served and its answer's body held after this many
        // bytes until fireKillSwitch() (a download interrupted part-way).
        qint64 bodyBytes = -1;
    };
    struct KillSwitchState
    {
        bool ok = false; // the call worked
        bool armed = false;
        bool killed = false;
        bool held = false; // an answer waits for fireKillSwitch()
        int seen = 0; // matching requests so far
    };
    bool armKillSwitch(const KillSwitch &killSwitch);
    KillSwitchState killSwitchState();
    bool withdrawKillSwitch();
    bool fireKillSwitch();

    // The activity app (activities.py): a user's activities (empty: the first user) as the
    // server sends them, newest first; the app and its capability (announced at start).
    bool setActivities(const QString &user, const QJsonArray &activities);
    bool setActivitiesAnnounced(bool announced);
    // The activity filter of one object (fileactivities.py): what it answers for a file id,
    // oldest first.
    bool setFileActivities(const QString &objectId, const QJsonArray &activities);
    // Unified search (unifiedsearch.py): the providers list as served, and per provider its
    // results, paged by pageSize (0: all at once), answered after delayMs or failing with
    // status; isPaginated forced on every page when set.
    struct SearchResults
    {
        QJsonArray entries {};
        int pageSize = 0;
        int delayMs = 0;
        int status = 0;
        std::optional<bool> isPaginated {};
    };
    bool setSearchProviders(const QJsonArray &providers);
    // The server's own files provider "files" (off at start and after reset()): listed before
    // the providers set, unless one of them is "files", it finds the searching user's files and
    // folders whose name holds the term in any case, by path, five a page.
    bool setFilesSearch(bool on);
    bool setSearchResults(const QString &providerId, const SearchResults &results);
    // Every search the server took, {"provider", "term" (decoded), "cursor"}, oldest first.
    QJsonArray searches();

    // Server apps. The user-status app (off at start; switching it on announces it in the
    // capabilities): {"enabled", "supportsEmoji", "supportsBusy", "predefined": [...], "user",
    // "status": {fields}}; answers {"enabled", "statuses": {user: status}}, empty on failure.
    QJsonObject setUserStatusApp(const QJsonObject &settings);
    QJsonObject userStatusApp();
    // The hovercard actions the server lists for a user id (a null value: a server user's
    // default one); their icons may name /apps/profile-icons/ plain.svg, declared.svg (an XML
    // declaration first), blank.svg (a blank first) or picture.png.
    bool setHovercard(const QString &userId, const QJsonValue &actions);
    // The assistant (off at start; switching it on announces it in the capabilities) and the
    // forms it was sent to schedule tasks, each decoded as the server reads it: [[key, value]...].
    bool setAssistantEnabled(bool enabled);
    QJsonArray assistantForms();
    // The assistant's task types, capability version and how scheduled tasks end ({"types",
    // "version", "finishAfter", "finishStatus", "output", "omitId", "extraTasks"}, assistant.py);
    // the tasks it keeps.
    bool setAssistant(const QJsonObject &settings);
    QJsonArray assistantTasks();
    // The push web socket (push.py): announced as "notify_push" in the capabilities, at the
    // server's own address unless `url` names another one.
    bool announcePush(bool announce = true, const QString &url = {});
    // The change types the announcement names ("files", "activities", "notifications").
    bool setPushTypes(const QStringList &types);
    struct PushBehaviour
    {
        int rejectLogins = 0; // the next n logins get "err: Invalid credentials"
        bool answerPings = true;
        QString closeAfter; // "handshake" or "login": the next connection ends there; empty: none
        QString closeHow = QStringLiteral("close"); // "close" (a close frame) or "drop"
    };
    bool setPushBehaviour(const PushBehaviour &behaviour);
    struct PushConnection
    {
        QString user; // the first frame of the login
        bool authenticated = false;
        bool open = false;
        QStringList frames; // the text frames after the login
        int pings = 0;
        int closeCode = -1; // of the client's close frame; -1: none came
    };
    QList<PushConnection> pushConnections();
    int pushText(const QString &user, const QString &text); // connections reached, -1 on failure

    // The usage-report collect endpoint ("/g/collect", "/debug/g/collect"; collect.py): the
    // status later hits get (0: the service's own answer), and the hits it took, oldest first.
    struct CollectHit
    {
        QString path;
        QByteArray query; // as sent
        QList<QPair<QString, QString>> items; // decoded, in their order
        Headers headers;
        qint64 bodyLength = 0;
        QString clientCertificate; // the common name of the certificate the client presented

        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray &name) const;
    };
    bool setCollectStatus(int status);
    QList<CollectHit> collectHits();

    // The update server's check address ("/client/"; updateserver.py): the answers of GET from
    // now on, any of "status", "contentType", "body" and "delayMs".
    bool setUpdateServerAnswer(const QJsonObject &answer);

    // The browser login flow (loginflow.py): POST /index.php/login/v2 starts a flow whose
    // link serves an approval form; its poll answers 404 until the flow is approved, then
    // once the login with a fresh app password. Approves the flow `flow` (empty: the latest
    // waiting one) for `user`, as the user would in the browser; the flow's id, empty on
    // failure.
    QString approveLoginFlow(const QString &user, const QString &flow = {});
    // Shapes the next `count` answers of the token request or of the poll: addresses with
    // "http" or another host (the poll's only once it delivers a login; it does, with the
    // changed server address), or in place of the answer: 503, 400 {"error": …}, a body
    // that is not JSON, {}, or the answer without `member` ("token", "endpoint", "login" /
    // "server", "loginName", "appPassword"). A shaped poll answer leaves the login for later.
    enum class LoginFlowRequest { Token, Poll };
    enum class LoginFlowAnswer { HttpAddress, OtherHost, Unavailable, Error, NotJson, Empty, Missing };
    bool shapeLoginFlow(LoginFlowRequest request, LoginFlowAnswer answer, const QString &member = {},
        int count = 1);
    struct LoginFlowState
    {
        QString flow; // the id in its link
        QString user; // approved for; empty while it waits
        bool delivered = false; // the login went out
    };
    QList<LoginFlowState> loginFlows(); // oldest first
    // App passwords the flow issued; Basic authentication takes them like the user's
    // password until they are revoked (also by DELETE /ocs/v2.php/core/apppassword sent with
    // one).
    struct AppPassword
    {
        int id = 0;
        QString user;
        QString password;
        bool revoked = false;
    };
    QList<AppPassword> appPasswords(); // oldest first
    // Revokes the user's app passwords (only `password` when given); how many, -1 on failure.
    int revokeAppPasswords(const QString &user, const QString &password = {});
    // Shapes the next result of the web-view login (webviewlogin.py): {"server": "http" or
    // "otherHost", "omitUser": true, "order": ["user", "password", "server"], "extra": [...]}.
    bool shapeWebViewLogin(const QJsonObject &shape);
    // A webroot such as "/cloud": every area answers below it as well (empty: only at the
    // root); addresses the server hands out name the prefix a request came through.
    bool setWebroot(const QString &webroot);
    // A local-editing token (localediting.py) for the user and path ("Documents/Report.odt");
    // empty on failure.
    QString issueLocalEditingToken(const QString &user, const QString &path);
    // The notifications app (notifications.py): a user's notifications (the "data" objects of
    // the list, in the order served); the capability (announced at start) and the ETag header
    // (sent at start) switched on or off.
    bool setNotifications(const QString &user, const QJsonArray &notifications);
    bool setNotificationsAnnounced(bool announced);
    bool setNotificationsEtag(bool sendEtag);
    // The action targets /ocs/v2.php/apps/testactions/<name> (testactions.py): the OCS status
    // they answer and whether as JSON (else XML), and the calls they took, oldest first
    // ({"method", "name", "user"}).
    bool setTestActionAnswer(int statusCode, bool json = false);
    // The "data" of their answers, and a "root" beside "ocs" in a JSON answer (null: none).
    bool setTestActionReply(const QJsonValue &data, const QJsonValue &root = QJsonValue::Null);
    QJsonArray testActionCalls();
    // The navigation apps the user's server lists ({"id", "name", "path", "icon", "order"});
    // a null value restores the fixed list (navigationapps.py).
    bool setNavigationApps(const QString &user, const QJsonValue &apps);
    // The team folders the user's server lists ({id: {"mount_point"}}) and how it answers: a
    // raw body instead (null: the folders), an HTTP status instead (groupfolders.py).
    bool setGroupFolders(const QString &user, const QJsonObject &folders);
    bool setGroupFoldersAnswer(const QJsonValue &raw, int status = 200);
    // The user's quota in bytes; negative: no limit.
    bool setQuota(const QString &user, qint64 bytes);
    // Replies to chat messages as they arrived, decoded ({"token", "message", "replyTo",
    // "user"}), and the HTTP status the endpoint answers (201 stores) (chatreply.py).
    QJsonArray chatReplies();
    bool setChatReplyStatus(int status);
    // The users in the call of a conversation (calls.py): answered by the chat app's call
    // endpoints as "actorId" (v4) or "userId" (v1); std::nullopt: no such call (404).
    bool setCallParticipants(const QString &token, const std::optional<QStringList> &participants);
    // The sharing API (sharingapi.py). A share `owner` made of `user`'s entry at `path` with
    // `user` (listed by shared_with_me; the entry's owner and share-permissions follow it).
    struct ReceivedShare
    {
        QString user;
        QString path;
        QString owner = QStringLiteral("sharer");
        QString ownerDisplayName = QStringLiteral("Sharer");
        int permissions = 19;
        QString expiration; // "yyyy-MM-dd hh:mm:ss"; empty: none
    };
    bool addReceivedShare(const ReceivedShare &share);
    // Sharee search entries beside the users, by category ("groups", "emails", "remotes",
    // "circles", "rooms", "lookup"): [{"label", "shareWith", "shareType",
    // "shareWithAdditionalInfo"}].
    bool setSharees(const QJsonObject &byCategory);
    // The answer of the next sharing request: an OCS failure, or a body that is not JSON.
    bool setNextSharingAnswer(int ocsStatus, const QString &message);
    bool setNextSharingRawAnswer(const QString &body);
    // Every share the API keeps, with the passwords it received.
    QJsonArray apiShares();

private:
    HttpResult control(const QByteArray &verb, const QByteArray &name, const QJsonObject &body = {});
    bool controlOk(const QByteArray &verb, const QByteArray &name, const QJsonObject &body = {});
    QList<RecordedRequest> fetchRecordedRequests(const QByteArray &query);
    void stop();
    bool launch(quint16 wantedPort);

    std::unique_ptr<QTemporaryDir> _dataDir;
    QSslCertificate _clientCa;
    ClientCertificates _clientCertificates = ClientCertificates::Optional;
    QSslKey _certificateKey; // with Required client certificates: request() presents the server's own
    Scheme _scheme = Scheme::Http;
    QSslCertificate _certificate;
    QProcess _process;
    QStringList _users;
    QStringList _passwords;
    QStringList _initialPasswords;
    quint16 _port = 0;
    QByteArray _token;
    QString _error;
};

} // namespace TestUtils
