/*
 * Drives a Python test server process for the tests. The constructor creates a temporary data
 * folder and random per-user passwords; launch() starts the script and reads the port and control
 * token it announces on its first stdout line. request() speaks HTTP/1.1 over a fresh socket for
 * every call. Every fault, recorded request, share, lock, push and other setting goes through
 * control(), which sends the token to a /control/ path and turns any non-200 answer into a failure
 * with _error set. restart() needs a running server: it reads the port, stops, and relaunches on
 * that port.
 */
#include "testserver.h"

#include "testfiles.h"
#include "waiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUuid>

namespace TestUtils {

namespace {
// Generous: a loaded machine can take seconds to start an interpreter.
constexpr int startTimeoutMs = scaledMs(60000);
// Applied twice in stop(): once for a clean exit after stdin closes and once more after kill(), so
// stopping takes at most about ten seconds.
constexpr int stopTimeoutMs = 5000;

// Case-insensitive linear search that returns the value of the first header with that name; a
// missing header and one with an empty value both give an empty array.
QByteArray findHeader(const TestServer::Headers &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return {};
}

// Encodes each segment of a relative path; "/" separates segments.
QByteArray encodePath(const QString &path)
{
    // Empty segments are kept and every segment is encoded on its own, e.g. "a b/c#d" becomes
    // "a%20b/c%23d" and "a//b" stays "a//b".
    QByteArrayList parts;
    const auto segments = path.split(QLatin1Char('/'));
    for (const auto &segment : segments) {
        parts.append(QUrl::toPercentEncoding(segment));
    }
    return parts.join('/');
}

// Debian's interpreter, not whatever wrapper comes first in PATH (a version-manager shim adds
// a noticeable delay to every start); any python3 3.9 or later will do.
QString pythonProgram()
{
    const auto system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Falls back to a PATH lookup of python3 when /usr/bin holds none.
    return system.isEmpty() ? QStringLiteral("python3") : system;
}

} // namespace

// Blocks until the script prints its first line or startTimeoutMs runs out. That line must be
// exactly four space-separated words, e.g. "PORT 40123 TOKEN t" gives port 40123 and token "t". On
// failure, error gets a message, port and token stay untouched, and the process is left for the
// caller to stop.
bool startServerScript(QProcess &process, const QStringList &arguments, const QString &what, quint16 *port,
    QByteArray *token, QString *error)
{
    process.start(pythonProgram(), arguments);
    if (!process.waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("cannot start python3: ") + process.errorString();
        return false;
    }
    // One deadline covers the whole wait, so repeated partial reads cannot stretch it; the loop
    // also ends as soon as the process exits.
    QDeadlineTimer deadline(startTimeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    const auto line = process.readLine().trimmed().split(' ');
    // toUShort() returns 0 for a non-number or a value above 65535, so an unusable port counts as
    // no announcement.
    if (line.size() != 4 || line[0] != "PORT" || line[2] != "TOKEN" || line[1].toUShort() == 0) {
        *error = what + QStringLiteral(" did not announce its port");
        return false;
    }
    *token = line[3];
    *port = line[1].toUShort();
    return true;
}

// A missing or non-object level yields an empty object at each step, so a malformed body gives an
// empty result rather than an error.
QJsonObject ocsDataOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
}

QByteArray TestServer::RecordedRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

// Unlike header(), this tells a header present with an empty value apart from a missing one.
bool TestServer::RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QByteArray TestServer::HttpResult::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

// Without users the server gets a single "alice". Each user receives a fresh UUID password, copied
// to _initialPasswords so reset() can restore them. Failures leave _error set and the server not
// running; the constructor itself reports nothing else.
TestServer::TestServer(const QStringList &users, Scheme scheme, const QString &dataParent,
    const QSslCertificate &clientCa, ClientCertificates clientCertificates)
    : _dataDir(dataParent.isEmpty()
              ? std::make_unique<QTemporaryDir>()
              : std::make_unique<QTemporaryDir>(QDir(dataParent).filePath(QStringLiteral("twc-testserver-XXXXXX"))))
    , _scheme(scheme)
    , _users(users.isEmpty() ? QStringList{QStringLiteral("alice")} : users)
{
    // Returning before launch() leaves no process and a zero port.
    if (!_dataDir->isValid()) {
        _error = QStringLiteral("cannot create a temporary data folder");
        return;
    }
    for (qsizetype i = 0; i < _users.size(); ++i) {
        _passwords.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    _initialPasswords = _passwords;
    _clientCa = clientCa;
    _clientCertificates = clientCertificates;
    launch(0);
}

// Builds the user list and arguments and starts the script; for HTTPS it then loads the
// certificate the script wrote into the data folder. _port is set only on full success, and every
// failure after the start calls stop(), so no half-started process remains.
bool TestServer::launch(quint16 wantedPort)
{
    QStringList specs;
    for (qsizetype i = 0; i < _users.size(); ++i) {
        specs.append(_users.at(i) + QLatin1Char(':') + _passwords.at(i));
    }
    // Passwords travel in the environment, not on the command line where `ps` shows them.
    auto env = QProcessEnvironment::systemEnvironment();
    // Users go as name:password pairs joined by commas, e.g. "alice:p1,bob:p2".
    env.insert(QStringLiteral("TWC_TESTSERVER_USERS"), specs.join(QLatin1Char(',')));
    // An inherited TWC_TESTSERVER_TOKEN never reaches the script.
    env.remove(QStringLiteral("TWC_TESTSERVER_TOKEN"));
    _process.setProcessEnvironment(env);
    // The script's stderr shows up in the test's own output, while stdout stays readable for the
    // port announcement.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral(TWC_TEST_SERVER_SCRIPT), QStringLiteral("--data"), _dataDir->path()};
    // With 0, no --port is passed and whatever port the script announces is used.
    if (wantedPort != 0) {
        arguments << QStringLiteral("--port") << QString::number(wantedPort);
    }
    if (_scheme == Scheme::Https) {
        arguments.append(QStringLiteral("--tls"));
        // The client CA is written as PEM into the data folder and passed as a file path. A null
        // CA sends no client-certificate options at all, so Required has effect only together with
        // a CA.
        if (!_clientCa.isNull()) {
            const QString caPath = QDir(_dataDir->path()).filePath(QStringLiteral(".twc-client-ca.pem"));
            QFile caFile(caPath);
            if (!caFile.open(QIODevice::WriteOnly) || caFile.write(_clientCa.toPem()) < 0) {
                _error = QStringLiteral("cannot write the client CA");
                return false;
            }
            arguments << QStringLiteral("--tls-client-ca") << caPath;
            if (_clientCertificates == ClientCertificates::Required) {
                arguments << QStringLiteral("--tls-client-required");
            }
        }
    }
    quint16 port = 0;
    if (!startServerScript(_process, arguments, QStringLiteral("the test server"), &port, &_token, &_error)) {
        stop();
        return false;
    }
    if (_scheme == Scheme::Https) {
        QFile cert(QDir(_dataDir->path()).filePath(QStringLiteral(".twc-server/tls/cert.pem")));
        // The assignment inside the condition keeps the parsed certificate in _certificate; a
        // missing file and unparsable PEM both count as failure.
        if (!cert.open(QIODevice::ReadOnly) || (_certificate = QSslCertificate(cert.readAll())).isNull()) {
            _error = QStringLiteral("the test server wrote no certificate");
            stop();
            return false;
        }
        // The server key is loaded only when client certificates are required, because request()
        // then presents the server's own certificate and key as its client identity. It is read as
        // an EC key, so a key of another type gives a null QSslKey and a failed launch.
        if (_clientCertificates == ClientCertificates::Required && !_clientCa.isNull()) {
            QFile key(QDir(_dataDir->path()).filePath(QStringLiteral(".twc-server/tls/key.pem")));
            if (!key.open(QIODevice::ReadOnly) || (_certificateKey = QSslKey(key.readAll(), QSsl::Ec)).isNull()) {
                _error = QStringLiteral("the test server wrote no key");
                stop();
                return false;
            }
        }
    }
    _port = port;
    return true;
}

// Reuses the previous port so that URLs already handed to the client stay valid. whileStopped runs
// while nothing listens, e.g. to change the data folder. When the server is not running, it fails
// without stopping anything.
bool TestServer::restart(const std::function<void()> &whileStopped)
{
    const quint16 port = _port;
    if (port == 0) {
        _error = QStringLiteral("the test server is not running");
        return false;
    }
    stop();
    if (whileStopped) {
        whileStopped();
    }
    return launch(port);
}

// The tree is made writable before _dataDir is destroyed after this body, so QTemporaryDir can
// remove parts that a test made read-only.
TestServer::~TestServer()
{
    stop();
    if (_dataDir && _dataDir->isValid()) {
        makeWritable(_dataDir->path());
    }
}

// Can be called repeatedly: with no process running it only clears _port, which restart() reads as
// not running.
void TestServer::stop()
{
    if (_process.state() != QProcess::NotRunning) {
        // The server ends at the end of its stdin.
        _process.closeWriteChannel();
        // If the script ignores the closed stdin for stopTimeoutMs, it is killed.
        if (!_process.waitForFinished(stopTimeoutMs)) {
            _process.kill();
            _process.waitForFinished(stopTimeoutMs);
        }
    }
    _port = 0;
}

QUrl TestServer::url() const
{
    QUrl u;
    u.setScheme(_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    // The same numeric loopback address that request() connects to and names in its Host header.
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(_port);
    return u;
}

QUrl TestServer::davUrl(const QString &user) const
{
    auto u = url();
    // The path ends with a slash; the user name is inserted unencoded here, unlike in davTarget().
    u.setPath(QStringLiteral("/remote.php/dav/files/") + (user.isEmpty() ? this->user() : user) + QLatin1Char('/'));
    return u;
}

QString TestServer::user() const
{
    return _users.value(0);
}

QString TestServer::password(const QString &user) const
{
    // An empty user means the first one; an unknown user makes indexOf return -1, and value(-1)
    // gives an empty string.
    const auto index = user.isEmpty() ? 0 : _users.indexOf(user);
    return _passwords.value(index);
}

QByteArray TestServer::authorizationHeader(const QString &user) const
{
    const auto name = user.isEmpty() ? this->user() : user;
    // E.g. user "alice" with password "pw" gives "Basic YWxpY2U6cHc=", the base64 of "alice:pw".
    return "Basic " + (name + QLatin1Char(':') + password(name)).toUtf8().toBase64();
}

QString TestServer::dataDir() const
{
    return _dataDir->path();
}

QString TestServer::userDir(const QString &user) const
{
    return QDir(dataDir()).filePath(user.isEmpty() ? this->user() : user);
}

// All leading slashes are stripped, so "/x" and "x" give the same target. The user name is encoded
// as a whole and the path per segment, e.g. alice and "/a b/c" give
// "/remote.php/dav/files/alice/a%20b/c".
QByteArray TestServer::davTarget(const QString &user, const QString &path) const
{
    const auto name = user.isEmpty() ? this->user() : user;
    auto relative = path;
    while (relative.startsWith(QLatin1Char('/'))) {
        relative.remove(0, 1);
    }
    return "/remote.php/dav/files/" + QUrl::toPercentEncoding(name) + '/' + encodePath(relative);
}

// Opens a new connection for every call and sends Connection: close, so no state is carried
// between requests. Failures return before ok is set to true and, apart from the not-running case,
// leave a message in _error.
TestServer::HttpResult TestServer::request(const QByteArray &verb, const QByteArray &target,
    const QByteArray &body, const Headers &headers, int timeoutMs)
{
    HttpResult result;
    if (!isRunning()) {
        return result;
    }
    QSslSocket socket;
    // The control channel trusts only the server's own certificate. The timeout covers the TCP
    // connect and the TLS handshake together.
    if (_scheme == Scheme::Https) {
        // The control channel trusts exactly the server's own certificate.
        auto config = socket.sslConfiguration();
        config.setCaCertificates({_certificate});
        if (!_certificateKey.isNull()) {
            // A server that requires a client certificate takes its own from the test.
            config.setLocalCertificate(_certificate);
            config.setPrivateKey(_certificateKey);
        }
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
        if (!socket.waitForEncrypted(timeoutMs)) {
            _error = socket.errorString();
            return result;
        }
    } else {
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), _port);
        if (!socket.waitForConnected(timeoutMs)) {
            _error = socket.errorString();
            return result;
        }
    }
    // Content-Length is always sent, with 0 for an empty body.
    QByteArray out = verb + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(_port)
        + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto &h : headers) {
        out += h.first + ": " + h.second + "\r\n";
    }
    out += "\r\n" + body;
    socket.write(out);
    // After connecting, one deadline bounds both writing the request and reading the answer.
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    }
    // The server closes the connection after its answer (Connection: close); an answer with
    // a length is complete earlier (a TLS peer's close is not always seen at once).
    QByteArray in;
    // The head ends at the first blank line. A HEAD answer, or a 204 or 304 without a length, is
    // complete there; any other answer without a length waits for the close. Otherwise the value
    // starts 16 characters after the matched newline, the length of "\ncontent-length:". E.g. with
    // "content-length: 5", the answer is complete once 5 bytes follow the blank line.
    const auto complete = [&in, &verb] {
        const auto end = in.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        const auto head = in.left(end).toLower();
        const auto at = head.indexOf("\ncontent-length:");
        if (at < 0) {
            return verb == "HEAD" || head.startsWith("http/1.1 204") || head.startsWith("http/1.1 304");
        }
        const auto lineEnd = head.indexOf('\n', at + 1);
        const auto length = head.mid(at + 16, lineEnd < 0 ? -1 : lineEnd - at - 16).trimmed().toLongLong();
        return verb == "HEAD" || in.size() - end - 4 >= length;
    };
    // The loop stops when the peer closes, the deadline passes, a wait brings no data, or
    // complete() holds; the final readAll picks up whatever is still buffered.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired() && !complete()) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        in += socket.readAll();
    }
    in += socket.readAll();

    const auto headEnd = in.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        _error = QStringLiteral("no HTTP answer");
        return result;
    }
    // Lines are split on '\n' and trimmed, which also drops each '\r'; header lines without a
    // colon, or starting with one, are skipped.
    const auto lines = in.left(headEnd).split('\n');
    const auto statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.")) {
        _error = QStringLiteral("bad HTTP status line");
        return result;
    }
    // Only the numeric code is kept and the reason phrase is ignored; a non-number gives 0.
    result.status = statusLine[1].toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const auto line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon > 0) {
            result.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    // Everything after the blank line is the body, including any bytes beyond Content-Length.
    result.body = in.mid(headEnd + 4);
    bool hasLength = false;
    // A HEAD answer may announce a length with no body, so only other verbs are checked; a missing
    // or non-numeric Content-Length skips the check.
    const auto length = result.header("Content-Length").toLongLong(&hasLength);
    if (hasLength && verb != "HEAD" && result.body.size() != length) {
        _error = QStringLiteral("short HTTP answer");
        return result;
    }
    result.ok = true;
    return result;
}

TestServer::HttpResult TestServer::davRequest(const QByteArray &verb, const QString &user,
    const QString &path, const QByteArray &body, const Headers &headers)
{
    // The caller's headers come first, followed by Basic authorization for user, where an empty
    // user means the first one.
    auto all = headers;
    all.append({"Authorization", authorizationHeader(user)});
    return request(verb, davTarget(user, path), body, all);
}

bool TestServer::putFile(const QString &user, const QString &path, const QByteArray &content)
{
    const auto r = davRequest("PUT", user, path, content);
    // 201 for a new file and 204 for an overwrite both count as success.
    return r.ok && (r.status == 201 || r.status == 204);
}

bool TestServer::makeDir(const QString &user, const QString &path)
{
    const auto r = davRequest("MKCOL", user, path);
    // Only 201 counts, so an answer for a folder that already exists is a failure.
    return r.ok && r.status == 201;
}

// Every call carries the token the script announced. A non-empty JSON body is sent compact with
// its Content-Type; an empty object sends no body at all. A transport failure keeps the _error set
// by request(), and any status other than 200 becomes a failure whose _error names the verb, the
// path, the status and the body.
TestServer::HttpResult TestServer::control(const QByteArray &verb, const QByteArray &name, const QJsonObject &body)
{
    Headers headers{{"X-Control-Token", _token}};
    QByteArray data;
    if (!body.isEmpty()) {
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    auto r = request(verb, "/control/" + name, data, headers);
    if (r.ok && r.status != 200) {
        _error = QStringLiteral("control call %1 %2 failed with %3: %4")
                     .arg(QString::fromLatin1(verb), QString::fromLatin1(name))
                     .arg(r.status)
                     .arg(QString::fromUtf8(r.body));
        r.ok = false;
    }
    return r;
}

bool TestServer::controlOk(const QByteArray &verb, const QByteArray &name, const QJsonObject &body)
{
    return control(verb, name, body).ok;
}

QJsonObject TestServer::info()
{
    const auto r = control("GET", "info");
    // Empty object when the call fails.
    return r.ok ? QJsonDocument::fromJson(r.body).object() : QJsonObject();
}

QList<TestServer::RecordedRequest> TestServer::fetchRecordedRequests(const QByteArray &query)
{
    QList<RecordedRequest> out;
    // The query, if any, is appended after "?" exactly as given, so callers must encode it
    // themselves.
    const auto r = control("GET", query.isEmpty() ? QByteArrayLiteral("requests") : "requests?" + query);
    if (!r.ok) {
        return out;
    }
    const auto entries = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("requests")).toArray();
    for (const auto &value : entries) {
        const auto o = value.toObject();
        RecordedRequest rec;
        // Fields missing from an entry take QJsonValue defaults such as 0 and empty strings.
        rec.id = o.value(QStringLiteral("id")).toInt();
        rec.method = o.value(QStringLiteral("method")).toString().toLatin1();
        rec.path = o.value(QStringLiteral("path")).toString();
        rec.rawPath = o.value(QStringLiteral("rawPath")).toString().toLatin1();
        rec.query = o.value(QStringLiteral("query")).toString().toLatin1();
        rec.parameters = o.value(QStringLiteral("parameters")).toString().toUtf8();
        const auto headers = o.value(QStringLiteral("headers")).toArray();
        for (const auto &h : headers) {
            const auto pair = h.toArray();
            // The server reads header bytes as Latin-1 and sends them back as such.
            rec.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
        }
        rec.bodyLength = o.value(QStringLiteral("bodyLength")).toInteger();
        const auto body = o.value(QStringLiteral("body"));
        // bodyKept tells whether the server returned a body at all; a kept body arrives as base64,
        // and an absent one decodes to an empty array.
        rec.bodyKept = body.isString();
        rec.body = QByteArray::fromBase64(body.toString().toLatin1());
        rec.status = o.value(QStringLiteral("status")).toInt();
        rec.user = o.value(QStringLiteral("user")).toString();
        rec.clientCertificate = o.value(QStringLiteral("clientCertificate")).toString();
        out.append(rec);
    }
    return out;
}

QList<TestServer::RecordedRequest> TestServer::recordedRequests()
{
    return fetchRecordedRequests({});
}

// The server filters, so that a lookup does not fetch the bodies of every other request.
QList<TestServer::RecordedRequest> TestServer::recordedRequests(const QByteArray &method, const QString &pathPrefix)
{
    // E.g. PUT with prefix "/remote.php/dav/files/alice/" sends
    // "method=PUT&path=%2Fremote.php%2Fdav%2Ffiles%2Falice%2F&match=prefix".
    return fetchRecordedRequests("method=" + QUrl::toPercentEncoding(QString::fromLatin1(method))
        + "&path=" + QUrl::toPercentEncoding(pathPrefix) + "&match=prefix");
}

QList<TestServer::RecordedRequest> TestServer::recordedRequestsTo(const QByteArray &method, const QString &path)
{
    // Same query as the prefix form, but with match=exact, so only requests to that very path are
    // returned.
    return fetchRecordedRequests("method=" + QUrl::toPercentEncoding(QString::fromLatin1(method))
        + "&path=" + QUrl::toPercentEncoding(path) + "&match=exact");
}

bool TestServer::clearRecordedRequests()
{
    // Clears the server's request log, so later lookups see only what follows.
    return controlOk("DELETE", "requests");
}

// Returns -1 when the call fails or the answer holds no numeric mark; a valid mark is meant as
// sinceMark for requestCount().
int TestServer::requestMark()
{
    const auto r = control("GET", "requests/mark");
    const auto mark = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("mark"));
    return r.ok && r.status == 200 && mark.isDouble() ? mark.toInt() : -1;
}

// Counts only requests after sinceMark. The result is -1 on failure, so a comparison with 0 must
// not read -1 as none.
int TestServer::requestCount(const QByteArray &method, const QString &path, int sinceMark, PathMatch match)
{
    const auto r = control("GET", "requests/count?method=" + QUrl::toPercentEncoding(QString::fromLatin1(method))
            + "&path=" + QUrl::toPercentEncoding(path) + "&match=" + (match == PathMatch::Exact ? "exact" : "prefix")
            + "&since=" + QByteArray::number(sinceMark));
    const auto count = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("count"));
    return r.ok && r.status == 200 && count.isDouble() ? count.toInt() : -1;
}

// Method, path, match, count, status, body, headers, delayMs and drop are always sent. Optional
// fields go out only when they differ from their off value: skip and rates above 0, offsets and
// truncation at 0 or more, non-empty depth and setHeaders, and true flags. Returns the id the
// server assigns, usable with releaseFault(), or 0 on failure.
int TestServer::injectFault(const Fault &fault)
{
    QJsonObject o;
    o.insert(QStringLiteral("method"), QString::fromLatin1(fault.method));
    o.insert(QStringLiteral("path"), fault.path);
    // Any match other than Exact or Regex is sent as prefix.
    o.insert(QStringLiteral("match"),
        fault.match == Fault::Match::Exact       ? QStringLiteral("exact")
            : fault.match == Fault::Match::Regex ? QStringLiteral("regex")
                                                 : QStringLiteral("prefix"));
    o.insert(QStringLiteral("count"), fault.count);
    if (fault.skip > 0) {
        o.insert(QStringLiteral("skip"), fault.skip);
    }
    o.insert(QStringLiteral("status"), fault.status);
    o.insert(QStringLiteral("body"), QString::fromUtf8(fault.body));
    QJsonArray headers;
    for (const auto &h : fault.headers) {
        headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    }
    o.insert(QStringLiteral("headers"), headers);
    o.insert(QStringLiteral("delayMs"), fault.delayMs);
    o.insert(QStringLiteral("drop"), fault.drop);
    if (fault.hold) {
        o.insert(QStringLiteral("hold"), true);
    }
    if (fault.truncateAt >= 0) {
        o.insert(QStringLiteral("truncateAt"), fault.truncateAt);
    }
    if (!fault.depth.isEmpty()) {
        o.insert(QStringLiteral("depth"), QString::fromLatin1(fault.depth));
    }
    if (fault.dropAfterBytes >= 0) {
        o.insert(QStringLiteral("dropAfterBytes"), fault.dropAfterBytes);
    }
    if (fault.bodyBytesPerSecond > 0) {
        o.insert(QStringLiteral("bodyBytesPerSecond"), fault.bodyBytesPerSecond);
    }
    if (!fault.setHeaders.isEmpty()) {
        QJsonArray set;
        for (const auto &h : fault.setHeaders) {
            set.append(QJsonArray{QString::fromLatin1(h.first),
                h.second.isNull() ? QJsonValue() : QJsonValue(QString::fromLatin1(h.second))});
        }
        o.insert(QStringLiteral("setHeaders"), set);
    }
    if (fault.cutAfter >= 0) {
        o.insert(QStringLiteral("cutAfter"), fault.cutAfter);
    }
    if (fault.bytesPerSecond > 0) {
        o.insert(QStringLiteral("bytesPerSecond"), fault.bytesPerSecond);
    }
    if (fault.gzip) {
        o.insert(QStringLiteral("gzip"), true);
    }
    if (fault.inflate != 0) {
        o.insert(QStringLiteral("inflate"), fault.inflate);
    }
    // message and exception are sent only together with the error flag.
    if (fault.error) {
        o.insert(QStringLiteral("error"), true);
        o.insert(QStringLiteral("message"), fault.message);
        o.insert(QStringLiteral("exception"), QString::fromLatin1(fault.exception));
    }
    const auto r = control("POST", "faults", o);
    return r.ok ? QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toInt() : 0;
}

namespace {
    // A fault for the next `count` requests of `method` to paths starting with `path`, to which
    // the caller adds what goes wrong.
    TestServer::Fault faultFor(const QByteArray &method, const QString &path, int count)
    {
        TestServer::Fault f;
        f.method = method;
        f.path = path;
        f.count = count;
        return f;
    }
} // namespace

// Like the other inject helpers, returns injectFault()'s id, or 0 on failure.
int TestServer::injectStatus(const QByteArray &method, const QString &path, int status, int count)
{
    Fault f = faultFor(method, path, count);
    f.status = status;
    return injectFault(f);
}

int TestServer::injectDelay(const QByteArray &method, const QString &path, int delayMs, int count)
{
    Fault f = faultFor(method, path, count);
    f.delayMs = delayMs;
    return injectFault(f);
}

// The returned id is what releaseFault() sends to faults/release.
int TestServer::injectHold(const QByteArray &method, const QString &path, int count)
{
    Fault f = faultFor(method, path, count);
    f.hold = true;
    return injectFault(f);
}

bool TestServer::releaseFault(int id)
{
    return controlOk("POST", "faults/release", QJsonObject{{QStringLiteral("id"), id}});
}

int TestServer::injectDrop(const QByteArray &method, const QString &path, int count)
{
    Fault f = faultFor(method, path, count);
    f.drop = true;
    return injectFault(f);
}

// Unlike the faultFor() helpers, this matches the path exactly, so only requests to that very path
// get the status with the Location header.
int TestServer::injectRedirect(const QByteArray &method, const QString &path, int status, const QByteArray &location,
    int count)
{
    Fault f;
    f.method = method;
    f.path = path;
    f.match = Fault::Match::Exact;
    f.status = status;
    f.headers = {{"Location", location}};
    f.count = count;
    return injectFault(f);
}

bool TestServer::resetFaults()
{
    // Drops every injected fault at once, whether or not it has been used up.
    return controlOk("DELETE", "faults");
}

// The local passwords go back to the initial ones only after the server has accepted the reset,
// which keeps password() and authorizationHeader() in step with it.
bool TestServer::reset()
{
    if (!controlOk("POST", "reset")) {
        return false;
    }
    _passwords = _initialPasswords;
    return true;
}

bool TestServer::setCapabilities(const QJsonObject &capabilities)
{
    return controlOk("PUT", "capabilities", QJsonObject{{QStringLiteral("capabilities"), capabilities}});
}

bool TestServer::resetCapabilities()
{
    return controlOk("DELETE", "capabilities");
}

// Asked through the public OCS endpoint as the first user rather than over the control channel, so
// it shows what a client receives; empty on any failure or non-200 answer.
QJsonObject TestServer::capabilities()
{
    const auto answer = request("GET", "/ocs/v2.php/cloud/capabilities?format=json", {},
        {{"Authorization", authorizationHeader()}, {"OCS-APIREQUEST", "true"}});
    if (!answer.ok || answer.status != 200) {
        return {};
    }
    return ocsDataOf(answer.body).value(QStringLiteral("capabilities")).toObject();
}

bool TestServer::setStatus(const QJsonObject &fields)
{
    return controlOk("PATCH", "status", fields);
}

// An unknown user fails without contacting the server, and the local copy changes only after the
// server accepts the new password.
bool TestServer::setPassword(const QString &user, const QString &password)
{
    const auto index = _users.indexOf(user);
    if (index < 0 || !controlOk("POST", "password", {{QStringLiteral("user"), user}, {QStringLiteral("password"), password}})) {
        return false;
    }
    _passwords[index] = password;
    return true;
}

bool TestServer::revokePassword(const QString &user)
{
    // Sends a null password; the local copy is left as it was, so password() still returns the
    // previous value.
    return controlOk("POST", "password", {{QStringLiteral("user"), user}, {QStringLiteral("password"), QJsonValue::Null}});
}

bool TestServer::setAnsweredUserId(const QString &user, const QString &id)
{
    // An empty id is sent as JSON null rather than as an empty string.
    return controlOk("POST", "userid",
        {{QStringLiteral("user"), user}, {QStringLiteral("id"), id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id)}});
}

bool TestServer::setGroupFolders(const QString &user, const QJsonObject &folders)
{
    // Gives the folders for one user; setGroupFoldersAnswer() uses the same endpoint to send a raw
    // value with a status instead.
    return controlOk("PUT", "groupfolders", { { QStringLiteral("user"), user }, { QStringLiteral("folders"), folders } });
}

bool TestServer::setGroupFoldersAnswer(const QJsonValue &raw, int status)
{
    return controlOk("PUT", "groupfolders", { { QStringLiteral("raw"), raw }, { QStringLiteral("status"), status } });
}

QJsonArray TestServer::chatReplies()
{
    const HttpResult result = control("GET", "chatreplies");
    // An empty array when the call fails or the body holds no messages array, because fromJson on
    // a non-JSON body yields an empty object.
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("messages")).toArray();
}

bool TestServer::setChatReplyStatus(int status)
{
    return controlOk("PUT", "chatreplies", { { QStringLiteral("status"), status } });
}

bool TestServer::setCallParticipants(const QString &token, const std::optional<QStringList> &participants)
{
    // An empty optional sends null, while an engaged empty list sends [].
    return controlOk("PUT", "calls",
        { { QStringLiteral("token"), token },
            { QStringLiteral("participants"), participants ? QJsonValue(QJsonArray::fromStringList(*participants)) : QJsonValue() } });
}

bool TestServer::addReceivedShare(const ReceivedShare &share)
{
    // An empty expiration is sent as null.
    const QJsonObject received {
        { QStringLiteral("user"), share.user },
        { QStringLiteral("path"), share.path },
        { QStringLiteral("owner"), share.owner },
        { QStringLiteral("ownerDisplayName"), share.ownerDisplayName },
        { QStringLiteral("permissions"), share.permissions },
        { QStringLiteral("expiration"), share.expiration.isEmpty() ? QJsonValue() : QJsonValue(share.expiration) },
    };
    return controlOk("PUT", "sharing", { { QStringLiteral("receivedShare"), received } });
}

bool TestServer::setSharees(const QJsonObject &byCategory)
{
    return controlOk("PUT", "sharing", { { QStringLiteral("sharees"), byCategory } });
}

bool TestServer::setNextSharingAnswer(int ocsStatus, const QString &message)
{
    const QJsonObject answer { { QStringLiteral("status"), ocsStatus }, { QStringLiteral("message"), message } };
    // Sets a structured OCS status and message for the next sharing answer;
    // setNextSharingRawAnswer() sends a raw body under the same nextAnswer key instead.
    return controlOk("PUT", "sharing", { { QStringLiteral("nextAnswer"), answer } });
}

bool TestServer::setNextSharingRawAnswer(const QString &body)
{
    return controlOk("PUT", "sharing", { { QStringLiteral("nextAnswer"), QJsonObject { { QStringLiteral("raw"), body } } } });
}

QJsonArray TestServer::apiShares()
{
    const HttpResult result = control("GET", "sharing");
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("shares")).toArray();
}

bool TestServer::setQuota(const QString &user, qint64 bytes)
{
    // A negative byte count sends null.
    return controlOk("PUT", "quota",
        { { QStringLiteral("user"), user }, { QStringLiteral("quota"), bytes < 0 ? QJsonValue() : QJsonValue(bytes) } });
}

bool TestServer::setTermsSigned(const QString &user, bool hasSigned)
{
    return controlOk("POST", "terms", {{QStringLiteral("user"), user}, {QStringLiteral("hasSigned"), hasSigned}});
}

QString TestServer::orderWipe(const QString &user, const QString &password)
{
    // An empty password is sent as null. Returns the token from the answer, or an empty string on
    // failure or a non-200 status.
    const QJsonObject body { { QStringLiteral("user"), user },
        { QStringLiteral("password"), password.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(password) } };
    const auto result = control("POST", "wipe", body);
    if (!result.ok || result.status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("token")).toString();
}

QJsonArray TestServer::confirmedWipes()
{
    const auto result = control("GET", "wipe");
    return result.ok ? QJsonDocument::fromJson(result.body).object().value(QStringLiteral("confirmed")).toArray()
                     : QJsonArray();
}

bool TestServer::setActivities(const QString &user, const QJsonArray &activities)
{
    // Like most per-user setters below, an empty user means the first one.
    return controlOk("PUT", "activities",
        {{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("activities"), activities}});
}

bool TestServer::setActivitiesAnnounced(bool announced)
{
    return controlOk("PUT", "activities", {{QStringLiteral("announced"), announced}});
}

bool TestServer::setFileActivities(const QString &objectId, const QJsonArray &activities)
{
    return controlOk("PUT", "fileactivities", {{QStringLiteral("objectId"), objectId}, {QStringLiteral("activities"), activities}});
}

bool TestServer::setSearchProviders(const QJsonArray &providers)
{
    return controlOk("PUT", "search", {{QStringLiteral("providers"), providers}});
}

bool TestServer::setFilesSearch(bool on)
{
    return controlOk("PUT", "search", {{QStringLiteral("filesProvider"), on}});
}

bool TestServer::setSearchResults(const QString &providerId, const SearchResults &results)
{
    QJsonObject body {{QStringLiteral("provider"), providerId}, {QStringLiteral("entries"), results.entries},
        {QStringLiteral("pageSize"), results.pageSize}, {QStringLiteral("delayMs"), results.delayMs},
        {QStringLiteral("status"), results.status}};
    // isPaginated is sent only when the optional holds a value, so an unset one leaves the key
    // out.
    if (results.isPaginated) {
        body.insert(QStringLiteral("isPaginated"), *results.isPaginated);
    }
    return controlOk("PUT", "search", body);
}

QJsonArray TestServer::searches()
{
    const auto result = control("GET", "search");
    return result.ok ? QJsonDocument::fromJson(result.body).object().value(QStringLiteral("searches")).toArray()
                     : QJsonArray();
}

QJsonObject TestServer::setUserStatusApp(const QJsonObject &settings)
{
    // Returns the whole answer object, or an empty one on failure or a non-200 status.
    const auto result = control("PUT", "userstatus", settings);
    if (!result.ok || result.status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(result.body).object();
}

QString TestServer::issueLocalEditingToken(const QString &user, const QString &path)
{
    // Returns the token from the answer, or an empty string on failure or a non-200 status.
    const auto result = control("POST", "localediting", QJsonObject { { QStringLiteral("user"), user }, { QStringLiteral("path"), path } });
    if (!result.ok || result.status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(result.body).object().value(QLatin1String("token")).toString();
}

QJsonObject TestServer::userStatusApp()
{
    const auto result = control("GET", "userstatus");
    return result.ok ? QJsonDocument::fromJson(result.body).object() : QJsonObject();
}

bool TestServer::setHovercard(const QString &userId, const QJsonValue &actions)
{
    return controlOk("PUT", "hovercard", {{QStringLiteral("userId"), userId}, {QStringLiteral("actions"), actions}});
}

bool TestServer::setNotifications(const QString &user, const QJsonArray &notifications)
{
    return controlOk("PUT", "notifications",
        {{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("notifications"), notifications}});
}

bool TestServer::setNotificationsAnnounced(bool announced)
{
    return controlOk("PUT", "notifications", {{QStringLiteral("announced"), announced}});
}

bool TestServer::setNotificationsEtag(bool sendEtag)
{
    return controlOk("PUT", "notifications", {{QStringLiteral("etag"), sendEtag}});
}

bool TestServer::setTestActionAnswer(int statusCode, bool json)
{
    return controlOk("PUT", "testactions", {{QStringLiteral("statuscode"), statusCode}, {QStringLiteral("json"), json}});
}

bool TestServer::setTestActionReply(const QJsonValue &data, const QJsonValue &root)
{
    return controlOk("PUT", "testactions", {{QStringLiteral("data"), data}, {QStringLiteral("root"), root}});
}

QJsonArray TestServer::testActionCalls()
{
    const auto result = control("GET", "testactions");
    return result.ok ? QJsonDocument::fromJson(result.body).object().value(QStringLiteral("calls")).toArray()
                     : QJsonArray();
}

bool TestServer::setNavigationApps(const QString &user, const QJsonValue &apps)
{
    return controlOk("PUT", "navigation",
        {{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("apps"), apps}});
}

bool TestServer::setAssistantEnabled(bool enabled)
{
    return controlOk("PUT", "assistant", {{QStringLiteral("enabled"), enabled}});
}

bool TestServer::setAssistant(const QJsonObject &settings)
{
    return controlOk("PUT", "assistant", settings);
}

QJsonArray TestServer::assistantTasks()
{
    const auto result = control("GET", "assistant");
    return result.ok ? QJsonDocument::fromJson(result.body).object().value(QStringLiteral("tasks")).toArray() : QJsonArray();
}

// Makes the same GET as assistantTasks(), so each call fetches the state anew.
QJsonArray TestServer::assistantForms()
{
    const auto result = control("GET", "assistant");
    return result.ok ? QJsonDocument::fromJson(result.body).object().value(QStringLiteral("forms")).toArray()
                     : QJsonArray();
}

bool TestServer::setProperties(const QString &user, const QString &path, const QJsonObject &properties)
{
    return controlOk("POST", "properties",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("properties"), properties}});
}

bool TestServer::setFileTags(const QString &user, const QString &path, const QStringList &tags, const QJsonArray &systemTags)
{
    // Plain tags go as a string array and system tags are passed through unchanged.
    return controlOk("PUT", "filetags",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("tags"), QJsonArray::fromStringList(tags)}, {QStringLiteral("systemTags"), systemTags}});
}

bool TestServer::setPermissions(const QString &user, const QString &path, const QString &letters, bool recursive)
{
    // A null letters string sends null, while an empty non-null one sends "".
    return controlOk("POST", "permissions",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("permissions"), letters.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(letters)},
            {QStringLiteral("recursive"), recursive}});
}

bool TestServer::setShareTypes(const QString &user, const QString &path, const QList<int> &shareTypes)
{
    // Share types are converted one by one into a JSON array of numbers.
    QJsonArray types;
    for (const auto type : shareTypes) {
        types.append(type);
    }
    return controlOk("POST", "share",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("shareTypes"), types}});
}

bool TestServer::setMount(const QString &user, const QString &path, MountKind kind, const QString &permissions,
    const QJsonArray &shareAttributes)
{
    // Any kind other than External or ReceivedShare sends a null kind; empty permissions and
    // attributes are left out.
    QJsonObject o{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
        {QStringLiteral("kind"),
            kind == MountKind::External            ? QJsonValue(QStringLiteral("external"))
                : kind == MountKind::ReceivedShare ? QJsonValue(QStringLiteral("share"))
                                                   : QJsonValue(QJsonValue::Null)}};
    if (!permissions.isEmpty()) {
        o.insert(QStringLiteral("permissions"), permissions);
    }
    if (!shareAttributes.isEmpty()) {
        o.insert(QStringLiteral("attributes"), shareAttributes);
    }
    return controlOk("POST", "mount", o);
}

bool TestServer::setDataFingerprint(const QString &fingerprint)
{
    return controlOk("PUT", "fingerprint", QJsonObject{{QStringLiteral("fingerprint"), fingerprint}});
}

// Each property value goes through toString(), so non-string JSON values become empty strings. An
// empty list means either failure or no entries.
QList<TestServer::ListedEntry> TestServer::listEntries(const QString &user, const QString &path, const QByteArray &depth)
{
    QList<ListedEntry> out;
    const auto r = control("POST", "listing",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("depth"), QString::fromLatin1(depth)}});
    if (!r.ok) {
        return out;
    }
    const auto entries = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("entries")).toArray();
    for (const auto &value : entries) {
        const auto o = value.toObject();
        ListedEntry entry;
        entry.path = o.value(QStringLiteral("path")).toString();
        entry.isDirectory = o.value(QStringLiteral("isDirectory")).toBool();
        const auto properties = o.value(QStringLiteral("properties")).toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            entry.properties.insert(it.key(), it.value().toString());
        }
        out.append(entry);
    }
    return out;
}

bool TestServer::moveAsOwner(const QString &user, const QString &from, const QString &to)
{
    // Moves an entry as user from one path to another through the control channel instead of
    // WebDAV.
    return controlOk("POST", "move",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("from"), from},
            {QStringLiteral("to"), to}});
}

// Builds a PROPFIND Depth 1 fault whose path is a regex over the decoded DAV path of folder. For
// alice and "Docs/", the trailing slash is chopped, the target decodes to
// "/remote.php/dav/files/alice/Docs", and the pattern becomes
// "^/remote\.php/dav/files/alice/Docs/?$". Returns the fault id, or 0 on failure.
int TestServer::injectListingFault(const QString &user, const QString &folder, ListingFault fault, int count, int delayMs)
{
    static const QByteArray xml = "application/xml; charset=utf-8";
    auto relative = folder;
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    // The client may ask with or without the folder's trailing slash.
    const auto base = QUrl::fromPercentEncoding(davTarget(user, relative));
    QJsonObject o{{QStringLiteral("method"), QStringLiteral("PROPFIND")}, {QStringLiteral("depth"), QStringLiteral("1")},
        {QStringLiteral("match"), QStringLiteral("regex")},
        {QStringLiteral("path"), QLatin1Char('^') + QRegularExpression::escape(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base)
                + QStringLiteral("/?$")},
        {QStringLiteral("count"), count}};
    auto answer = [&o](int status, const QByteArray &contentType, const QByteArray &body) {
        o.insert(QStringLiteral("status"), status);
        o.insert(QStringLiteral("headers"), QJsonArray{QJsonArray{QStringLiteral("Content-Type"), QString::fromLatin1(contentType)}});
        o.insert(QStringLiteral("body"), QString::fromUtf8(body));
    };
    // %1 and %2 are replaced on a fresh copy for every error, giving the exception class and the
    // message of the XML error body.
    const QByteArray sabre = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                             "<s:exception>Sabre\\DAV\\Exception\\%1</s:exception><s:message>%2</s:message></d:error>\n";
    auto error = [&](int status, const char *exception, const char *message) {
        answer(status, xml, QByteArray(sabre).replace("%1", exception).replace("%2", message));
    };
    switch (fault) {
    case ListingFault::Forbidden:
        error(403, "Forbidden", "Access to this folder is forbidden");
        break;
    case ListingFault::NotFound:
        error(404, "NotFound", "File with name could not be located");
        break;
    case ListingFault::ServiceUnavailable:
        error(503, "ServiceUnavailable", "System in maintenance mode.");
        break;
    case ListingFault::Malformed:
        // A 207 whose XML stops partway through an element.
        answer(207, xml, "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/dav/");
        break;
    case ListingFault::NotXml:
        answer(200, "text/html; charset=utf-8", "<!DOCTYPE html>\n<html><body>Not a listing</body></html>\n");
        break;
    case ListingFault::NoEntries:
        answer(207, xml, "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\"></d:multistatus>\n");
        break;
    case ListingFault::Drop:
        o.insert(QStringLiteral("drop"), true);
        break;
    case ListingFault::Delay:
        o.insert(QStringLiteral("delayMs"), delayMs);
        break;
    }
    // Any fault, not only Delay, is also delayed when delayMs is positive; for Delay this writes
    // the same value again.
    if (delayMs > 0) {
        o.insert(QStringLiteral("delayMs"), delayMs);
    }
    const auto r = control("POST", "faults", o);
    return r.ok ? QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toInt() : 0;
}

bool TestServer::setStartedPollAnswers(int count)
{
    return controlOk("PUT", "polls", QJsonObject{{QStringLiteral("startedAnswers"), count}});
}

bool TestServer::setStoredChecksum(const QString &user, const QString &path, const QByteArray &checksum)
{
    return controlOk("POST", "checksum",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("checksum"), checksum.isNull() ? QJsonValue() : QJsonValue(QString::fromLatin1(checksum))}});
}

int TestServer::injectError(const QByteArray &method, const QString &path, int status, int count)
{
    Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.count = count;
    // The error flag makes injectFault() also send the fault's message and exception as they
    // stand.
    f.error = true;
    return injectFault(f);
}

QByteArray TestServer::setLock(const QString &user, const QString &path, const Lock &lock)
{
    QJsonObject o{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
        {QStringLiteral("owner"), lock.owner}, {QStringLiteral("displayName"), lock.displayName},
        {QStringLiteral("ownerType"), lock.ownerType}, {QStringLiteral("editor"), lock.editor},
        {QStringLiteral("token"), QString::fromUtf8(lock.token)}};
    // time and timeout are left out when negative. Returns the lock token from the answer, or an
    // empty array on failure.
    if (lock.time >= 0) {
        o.insert(QStringLiteral("time"), lock.time);
    }
    if (lock.timeout >= 0) {
        o.insert(QStringLiteral("timeout"), lock.timeout);
    }
    const auto r = control("POST", "lock", o);
    if (!r.ok || r.status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("token")).toString().toUtf8();
}

bool TestServer::clearLock(const QString &user, const QString &path)
{
    return controlOk("POST", "lock",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("owner"), QJsonValue::Null}});
}

// ok stays false on failure. hasMetadata tells an absent metadata value from an empty string, and
// locked is true when the answer holds a non-empty lock object.
TestServer::E2eFolder TestServer::e2eFolder(const QString &path, const QString &user)
{
    const auto r = control("GET", "e2efolders?user=" + QUrl::toPercentEncoding(user.isEmpty() ? this->user() : user)
            + "&path=" + QUrl::toPercentEncoding(path));
    E2eFolder out;
    if (!r.ok || r.status != 200) {
        return out;
    }
    const auto o = QJsonDocument::fromJson(r.body).object();
    out.ok = true;
    out.fileId = o.value(QStringLiteral("fileId")).toString().toUtf8();
    out.encrypted = o.value(QStringLiteral("encrypted")).toBool();
    out.listedEncrypted = o.value(QStringLiteral("listedEncrypted")).toBool();
    out.hasMetadata = o.value(QStringLiteral("metadata")).isString();
    out.metadata = o.value(QStringLiteral("metadata")).toString().toUtf8();
    out.signature = o.value(QStringLiteral("signature")).toString().toUtf8();
    out.counter = static_cast<quint64>(o.value(QStringLiteral("counter")).toInteger());
    const auto lock = o.value(QStringLiteral("lock")).toObject();
    out.locked = !lock.isEmpty();
    out.lockToken = lock.value(QStringLiteral("token")).toString().toUtf8();
    return out;
}

bool TestServer::setE2eFolder(const QString &path, const QJsonObject &fields, const QString &user)
{
    auto o = fields;
    // user and path are inserted after fields is copied, so they replace any keys of the same name
    // in fields.
    o.insert(QStringLiteral("user"), user.isEmpty() ? this->user() : user);
    o.insert(QStringLiteral("path"), path);
    return controlOk("POST", "e2efolders", o);
}

QByteArray TestServer::lockE2eFolder(const QString &path, const QByteArray &token, const QString &user)
{
    QJsonObject o{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path}};
    // With no token given, the key is left out; returns the token from the answer, or empty on
    // failure.
    if (!token.isEmpty()) {
        o.insert(QStringLiteral("token"), QString::fromUtf8(token));
    }
    const auto r = control("POST", "e2efolders/lock", o);
    if (!r.ok || r.status != 200) {
        return {};
    }
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("token")).toString().toUtf8();
}

bool TestServer::releaseE2eFolderLock(const QString &path, const QString &user)
{
    // The same endpoint as lockE2eFolder(), with release set to true.
    return controlOk("POST", "e2efolders/lock",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user}, {QStringLiteral("path"), path},
            {QStringLiteral("release"), true}});
}

bool TestServer::setE2eLockTimeout(double seconds)
{
    return controlOk("PUT", "e2efolders", QJsonObject{{QStringLiteral("lockTimeout"), seconds}});
}

QStringList TestServer::trashedPaths(const QString &user)
{
    const auto r = control("GET", "trash?user=" + QUrl::toPercentEncoding(user.isEmpty() ? this->user() : user));
    QStringList out;
    const auto entries = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("entries")).toArray();
    for (const auto &entry : entries) {
        // Collects each entry's originalLocation, in the order of the answer.
        out.append(entry.toObject().value(QStringLiteral("originalLocation")).toString());
    }
    return out;
}

bool TestServer::setDiagnosticsAnnounced(bool announced)
{
    return controlOk("PUT", "diagnostics", QJsonObject{{QStringLiteral("announce"), announced}});
}

QJsonArray TestServer::diagnosticsReports()
{
    const auto r = control("GET", "diagnostics");
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("reports")).toArray();
}

QByteArray TestServer::CollectHit::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool TestServer::CollectHit::hasHeader(const QByteArray &name) const
{
    // Like RecordedRequest::hasHeader(), this tells an empty header value apart from a missing
    // header.
    return std::any_of(headers.cbegin(), headers.cend(),
        [&name](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool TestServer::setCollectStatus(int status)
{
    return controlOk("PUT", "collect", QJsonObject{{QStringLiteral("status"), status}});
}

bool TestServer::setUpdateServerAnswer(const QJsonObject &answer)
{
    return controlOk("PUT", "updateserver", answer);
}

QList<TestServer::CollectHit> TestServer::collectHits()
{
    const auto r = control("GET", "collect");
    QList<CollectHit> out;
    const auto hits = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("hits")).toArray();
    for (const auto &value : hits) {
        const auto o = value.toObject();
        CollectHit hit;
        hit.path = o.value(QStringLiteral("path")).toString();
        hit.query = o.value(QStringLiteral("query")).toString().toLatin1();
        const auto items = o.value(QStringLiteral("items")).toArray();
        for (const auto &item : items) {
            const auto pair = item.toArray();
            // Items stay in the order of the answer, as name and value pairs.
            hit.items.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        const auto headers = o.value(QStringLiteral("headers")).toArray();
        for (const auto &h : headers) {
            const auto pair = h.toArray();
            hit.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
        }
        hit.bodyLength = o.value(QStringLiteral("bodyLength")).toInteger();
        hit.clientCertificate = o.value(QStringLiteral("clientCertificate")).toString();
        out.append(hit);
    }
    return out;
}

// Maps each upload folder name to its chunk names and sizes; an answer without a folders object
// gives an empty map.
QMap<QString, QMap<QString, qint64>> TestServer::uploadFolders(const QString &user)
{
    const auto r = control("GET", "uploadfolders?user=" + QUrl::toPercentEncoding(user.isEmpty() ? this->user() : user));
    QMap<QString, QMap<QString, qint64>> out;
    const auto folders = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("folders")).toObject();
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
        auto &chunks = out[folder.key()];
        const auto listed = folder.value().toObject();
        for (auto chunk = listed.begin(); chunk != listed.end(); ++chunk) {
            chunks.insert(chunk.key(), chunk.value().toInteger());
        }
    }
    return out;
}

bool TestServer::putUploadChunks(const QString &transferId, const QList<UploadChunk> &chunks, const QString &user)
{
    QJsonArray list;
    for (const auto &chunk : chunks) {
        // Chunk data is sent as a UTF-8 string, along with the size given for each chunk.
        list.append(QJsonObject{{QStringLiteral("name"), chunk.name}, {QStringLiteral("size"), chunk.size},
            {QStringLiteral("data"), QString::fromUtf8(chunk.data)}});
    }
    return controlOk("POST", "uploadfolders",
        QJsonObject{{QStringLiteral("user"), user.isEmpty() ? this->user() : user},
            {QStringLiteral("transfer"), transferId}, {QStringLiteral("chunks"), list}});
}

bool TestServer::armKillSwitch(const KillSwitch &killSwitch)
{
    QJsonObject o{{QStringLiteral("pid"), killSwitch.pid}, {QStringLiteral("count"), killSwitch.count},
        {QStringLiteral("method"), QString::fromLatin1(killSwitch.method)}, {QStringLiteral("path"), killSwitch.path},
        {QStringLiteral("serve"), killSwitch.serve}};
    // bodyBytes is sent only when it is zero or more.
    if (killSwitch.bodyBytes >= 0) {
        o.insert(QStringLiteral("bodyBytes"), killSwitch.bodyBytes);
    }
    return controlOk("POST", "killswitch", o);
}

TestServer::KillSwitchState TestServer::killSwitchState()
{
    const auto r = control("GET", "killswitch");
    KillSwitchState out;
    // ok stays false on failure, and the other fields keep their defaults.
    if (!r.ok) {
        return out;
    }
    const auto o = QJsonDocument::fromJson(r.body).object();
    out.ok = true;
    out.armed = o.value(QStringLiteral("armed")).toBool();
    out.killed = o.value(QStringLiteral("killed")).toBool();
    out.held = o.value(QStringLiteral("held")).toBool();
    out.seen = o.value(QStringLiteral("seen")).toInt();
    return out;
}

bool TestServer::announcePush(bool announce, const QString &url)
{
    // An empty url sends null.
    return controlOk("PUT", "push",
        {{QStringLiteral("announce"), announce}, {QStringLiteral("url"), url.isEmpty() ? QJsonValue() : QJsonValue(url)}});
}

bool TestServer::setPushTypes(const QStringList &types)
{
    return controlOk("PUT", "push", { { QStringLiteral("types"), QJsonArray::fromStringList(types) } });
}

bool TestServer::setPushBehaviour(const PushBehaviour &behaviour)
{
    return controlOk("PUT", "push",
        {{QStringLiteral("rejectLogins"), behaviour.rejectLogins}, {QStringLiteral("answerPings"), behaviour.answerPings},
            {QStringLiteral("closeAfter"),
                behaviour.closeAfter.isEmpty() ? QJsonValue() : QJsonValue(behaviour.closeAfter)},
            {QStringLiteral("closeHow"), behaviour.closeHow}});
}

QList<TestServer::PushConnection> TestServer::pushConnections()
{
    QList<PushConnection> out;
    const auto r = control("GET", "push");
    if (!r.ok || r.status != 200) {
        return out;
    }
    const auto connections = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("connections")).toArray();
    for (const auto &value : connections) {
        const auto o = value.toObject();
        PushConnection c;
        c.user = o.value(QStringLiteral("user")).toString();
        c.authenticated = o.value(QStringLiteral("authenticated")).toBool();
        c.open = o.value(QStringLiteral("open")).toBool();
        for (const auto &frame : o.value(QStringLiteral("frames")).toArray()) {
            c.frames.append(frame.toString());
        }
        c.pings = o.value(QStringLiteral("pings")).toInt();
        // -1 when the answer holds no close code.
        c.closeCode = o.value(QStringLiteral("closeCode")).toInt(-1);
        out.append(c);
    }
    return out;
}

// Returns the sent count from the answer, or -1 on failure, on a non-200 status, or when the count
// is missing.
int TestServer::pushText(const QString &user, const QString &text)
{
    const auto r = control("POST", "push", {{QStringLiteral("user"), user.isEmpty() ? this->user() : user},
                                               {QStringLiteral("text"), text}});
    if (!r.ok || r.status != 200) {
        return -1;
    }
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("sent")).toInt(-1);
}

bool TestServer::withdrawKillSwitch()
{
    // Removes an armed kill switch; fireKillSwitch() posts to killswitch/fire instead.
    return controlOk("DELETE", "killswitch");
}

bool TestServer::fireKillSwitch()
{
    return controlOk("POST", "killswitch/fire");
}

} // namespace TestUtils
