// Discovery over 100,000 files in 1,000 folders, both sides and the journal in sync:
// (a) the folders' ETags are unchanged, so only the root is listed on the server;
// (b) every folder's ETag differs from the journal's, so every folder is listed again.
// The server is a small WebDAV stand-in in a child process, so that the client's CPU time
// (getrusage of this process) holds only discovery's work. Prints wall time, CPU time,
// entries per CPU second and peak memory for each case.

#include "account.h"
#include "benchperf.h"
#include "creds/dummycredentials.h"
#include "davnamespaces.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "processdirectoryjob.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

using namespace TWC;

namespace {

// TWC_BENCH_FOLDERS scales the tree down, for runs under a profiler.
const int folderCount = qEnvironmentVariableIsSet("TWC_BENCH_FOLDERS") ? qEnvironmentVariableIntValue("TWC_BENCH_FOLDERS") : 1000;
// TWC_BENCH_CASES ("a", "b" or "ab") runs only some cases, for runs under a profiler.
const QByteArray benchCases = qEnvironmentVariableIsSet("TWC_BENCH_CASES") ? qgetenv("TWC_BENCH_CASES") : QByteArray("ab");
constexpr int filesPerFolder = 100;
constexpr qint64 fileTime = 1700000000;
const QByteArray davRoot = "/remote.php/dav/files/alice/";

QString folderName(int d) { return QStringLiteral("folder%1").arg(d, 4, 10, QLatin1Char('0')); }
QString fileName(int f) { return QStringLiteral("file%1.dat").arg(f, 3, 10, QLatin1Char('0')); }
QByteArray folderEtag(int d) { return "d" + QByteArray::number(d); }
QByteArray fileEtag(int d, int f) { return "f" + QByteArray::number(d * 1000 + f); }
QByteArray folderId(int d) { return QByteArray::number(1000000 + d).rightJustified(8, '0') + "oc"; }
QByteArray fileId(int d, int f) { return QByteArray::number(2000000 + d * 1000 + f).rightJustified(8, '0') + "oc"; }
qint64 fileSize(int f) { return 10 + f; }

QByteArray response(const QByteArray &href, bool isDir, const QByteArray &etag, const QByteArray &id, qint64 size)
{
    QByteArray props = isDir ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
    props += "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>";
    if (!isDir) {
        props += "<d:getcontentlength>" + QByteArray::number(size) + "</d:getcontentlength>";
    }
    props += "<d:getetag>&quot;" + etag + "&quot;</d:getetag>";
    props += "<tw:size>" + QByteArray::number(size) + "</tw:size>";
    props += "<tw:id>" + id + "</tw:id><tw:fileid>" + QByteArray::number(id.toLongLong()) + "</tw:fileid>";
    props += "<tw:permissions>" + QByteArray(isDir ? "GDNVCK" : "GWDNV") + "</tw:permissions>";
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

QByteArray multistatus(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw() + "\">" + inner
        + "</d:multistatus>";
}

// The server side: one body per listed path, answered over persistent connections.
[[noreturn]] void serve(int portPipe)
{
    int argc = 1;
    char name[] = "bench_discovery_server";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QHash<QByteArray, QByteArray> bodies;
    QByteArray root = response(davRoot, true, "root", "00000001oc", 0);
    for (int d = 0; d < folderCount; ++d) {
        const QByteArray dir = davRoot + folderName(d).toUtf8() + '/';
        root += response(dir, true, folderEtag(d), folderId(d), 0);
        QByteArray inner = response(dir, true, folderEtag(d), folderId(d), 0);
        for (int f = 0; f < filesPerFolder; ++f) {
            inner += response(dir + fileName(f).toUtf8(), false, fileEtag(d, f), fileId(d, f), fileSize(f));
        }
        bodies.insert(dir.chopped(1), multistatus(inner));
    }
    bodies.insert(davRoot.chopped(1), multistatus(root));

    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    if (write(portPipe, &port, sizeof port) != sizeof port) {
        _exit(1);
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &bodies] {
        while (auto *socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, &bodies] {
                buffer->append(socket->readAll());
                while (true) {
                    const auto headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0) {
                        return;
                    }
                    const QByteArray header = buffer->left(headerEnd);
                    qsizetype contentLength = 0;
                    for (const auto &line : header.split('\n')) {
                        if (line.toLower().startsWith("content-length:")) {
                            contentLength = line.mid(15).trimmed().toLongLong();
                        }
                    }
                    if (buffer->size() < headerEnd + 4 + contentLength) {
                        return;
                    }
                    buffer->remove(0, headerEnd + 4 + contentLength);
                    QByteArray path = header.split(' ').value(1);
                    path = QByteArray::fromPercentEncoding(path);
                    if (path.endsWith('/')) {
                        path.chop(1);
                    }
                    const auto it = bodies.constFind(path);
                    QByteArray reply;
                    if (it == bodies.constEnd()) {
                        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                    } else {
                        reply = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                                "Content-Length: "
                            + QByteArray::number(it->size()) + "\r\n\r\n" + *it;
                    }
                    socket->write(reply);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    app.exec();
    _exit(0);
}

double userSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}

double systemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct RunResult
{
    qint64 wallMs = 0;
    double cpu = 0;
    double user = 0;
    int items = 0;
    bool ok = false;
};

RunResult runDiscovery(const AccountPtr &account, SyncJournalDb &journal, ExcludedFiles &excludes, const QString &local)
{
    RunResult result;
    DiscoveryPhase phase;
    phase.localPath = local;
    phase.remotePath = QStringLiteral("/");
    phase.journal = &journal;
    phase.account = account;
    phase.excludedFiles = &excludes;
    bool done = false;
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&result](const SyncFileItemPtr &) { ++result.items; });
    QObject::connect(&phase, &DiscoveryPhase::finished, &phase, [&] {
        done = true;
        result.ok = true;
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase, [&](const QString &message) {
        fprintf(stderr, "fatal: %s\n", qPrintable(message));
        done = true;
    });
    perfControl("enable\n");
    QElapsedTimer timer;
    const double userBefore = userSeconds();
    const double systemBefore = systemSeconds();
    timer.start();
    auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
    phase.startJob(root);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    result.wallMs = timer.elapsed();
    result.user = userSeconds() - userBefore;
    result.cpu = result.user + systemSeconds() - systemBefore;
    perfControl("disable\n");
    return result;
}

void report(const char *label, const RunResult &r)
{
    const double entries = double(folderCount) * filesPerFolder + folderCount;
    printf("%-32s wall %6lld ms  client CPU %6.3f s (user %6.3f s)  %8.0f entries/CPU-s  peak %4ld MB  items %d%s\n",
        label, static_cast<long long>(r.wallMs), r.cpu, r.user, entries / r.cpu, peakMegabytes(), r.items,
        r.ok ? "" : "  FAILED");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        serve(pipeFds[1]);
    }
    close(pipeFds[1]);
    quint16 port = 0;
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) {
        return 1;
    }

    QCoreApplication app(argc, argv);
    // One info line per listed folder would bury the figures; QT_LOGGING_RULES still wins.
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.networkjob*.info=false"));
    QTemporaryDir dir;
    const QString local = dir.path() + QLatin1Char('/');

    printf("Preparing %d folders with %d files each...\n", folderCount, filesPerFolder);
    fflush(stdout);
    SyncJournalDb journal(local + QStringLiteral(".sync_000000000000.db"));
    journal.open();
    for (int d = 0; d < folderCount; ++d) {
        const QString folder = folderName(d);
        QDir(local).mkdir(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            const QString path = local + folder + QLatin1Char('/') + fileName(f);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(fileSize(f), 'x'));
            // Qt sets file times only on an open file; a later write would move the time again.
            file.flush();
            file.setFileTime(QDateTime::fromSecsSinceEpoch(fileTime), QFileDevice::FileModificationTime);
            file.close();
            struct stat sb;
            stat(QFile::encodeName(path).constData(), &sb);
            SyncJournalFileRecord rec;
            rec._path = (folder + QLatin1Char('/') + fileName(f)).toUtf8();
            rec._inode = sb.st_ino;
            rec._modtime = fileTime;
            rec._type = ItemTypeFile;
            rec._etag = fileEtag(d, f);
            rec._fileId = fileId(d, f);
            rec._fileSize = fileSize(f);
            rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("GWDNV"),
                RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
            journal.setFileRecord(rec);
        }
        struct stat sb;
        stat(QFile::encodeName(local + folder).constData(), &sb);
        SyncJournalFileRecord rec;
        rec._path = folder.toUtf8();
        rec._inode = sb.st_ino;
        rec._modtime = fileTime;
        rec._type = ItemTypeDirectory;
        rec._etag = folderEtag(d);
        rec._fileId = folderId(d);
        rec._remotePerm = RemotePermissions::fromServerString(QStringLiteral("GDNVCK"),
            RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
        journal.setFileRecord(rec);
    }
    journal.commit(QStringLiteral("bench setup"));

    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new DummyCredentials);
    ExcludedFiles excludes(local);
    excludes.reloadExcludeFiles();

    printf("Server on port %u, %d local threads\n", port, QThreadPool::globalInstance()->maxThreadCount());
    for (int i = 0; benchCases.contains('a') && i < 3; ++i) {
        report("(a) folder ETags unchanged", runDiscovery(account, journal, excludes, local));
    }

    // Every folder's ETag in the journal differs from the server's: each is listed again.
    for (int d = 0; d < folderCount; ++d) {
        SyncJournalFileRecord rec;
        journal.getFileRecord(folderName(d), &rec);
        rec._etag = "stale";
        journal.setFileRecord(rec);
    }
    journal.commit(QStringLiteral("bench stale etags"));
    for (int i = 0; benchCases.contains('b') && i < 3; ++i) {
        report("(b) every folder listed again", runDiscovery(account, journal, excludes, local));
    }

    journal.close();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
