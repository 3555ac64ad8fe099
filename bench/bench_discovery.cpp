// Discovery over 100,000 files in 1,000 folders, both sides and the journal in sync:
// (a) the folders' ETags are unchanged, so only the root is listed on the server;
// (b) every folder's ETag differs from the journal's, so every folder is listed again;
// and (c) one server folder with 1,000,000 new files (TWC_BENCH_NEW_ENTRIES), an empty local
// folder and a fresh journal, for the peak memory of a large listing.
// The server is a small WebDAV stand-in in a child process, so that the client's CPU time
// (getrusage of this process) holds only discovery's work. Prints wall time, CPU time,
// entries per CPU second and peak memory of each run, three runs of (a) and (b) and each one's
// median against its goal. Every discovered entry must come out as the case expects (unchanged
// in (a) and (b), a new download in (c)) and nothing may be logged inside the timed window;
// otherwise the benchmark fails.

#include "account/account.h"
#include "benchperf.h"
#include "creds/dummycredentials.h"
#include "webdav/davnamespaces.h"
#include "discovery/discoveryphase.h"
#include "excludedfiles.h"
#include "discovery/processdirectoryjob.h"
#include "item/syncfileitem.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace TWC;

namespace {

// TWC_BENCH_FOLDERS scales the tree down, for runs under a profiler.
const int folderCount = qEnvironmentVariableIsSet("TWC_BENCH_FOLDERS") ? qEnvironmentVariableIntValue("TWC_BENCH_FOLDERS") : 1000;
// TWC_BENCH_CASES (any of "a", "b", "c") runs only some cases, for runs under a profiler.
const QByteArray benchCases = qEnvironmentVariableIsSet("TWC_BENCH_CASES") ? qgetenv("TWC_BENCH_CASES") : QByteArray("abc");
const int newEntryCount = qEnvironmentVariableIsSet("TWC_BENCH_NEW_ENTRIES") ? qEnvironmentVariableIntValue("TWC_BENCH_NEW_ENTRIES") : 1000000;
constexpr int filesPerFolder = 100;
constexpr qint64 fileTime = 1700000000;
const QByteArray davRoot = "/remote.php/dav/files/alice/";
// The root of the user whose one folder holds the new entries of case (c).
const QByteArray newEntriesRoot = "/remote.php/dav/files/bob/";

QString folderName(int d) { return QStringLiteral("folder%1").arg(d, 4, 10, QLatin1Char('0')); }
QString fileName(int f) { return QStringLiteral("file%1.dat").arg(f, 3, 10, QLatin1Char('0')); }
QByteArray folderEtag(int d) { return "d" + QByteArray::number(d); }
QByteArray fileEtag(int d, int f) { return "f" + QByteArray::number(d * 1000 + f); }
QByteArray folderId(int d) { return QByteArray::number(1000000 + d).rightJustified(8, '0') + "oc"; }
QByteArray fileId(int d, int f) { return QByteArray::number(2000000 + d * 1000 + f).rightJustified(8, '0') + "oc"; }
qint64 fileSize(int f) { return 10 + f; }
QString newFileName(int i) { return QStringLiteral("new%1.dat").arg(i, 7, 10, QLatin1Char('0')); }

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
            // The entries of case (c) still to send (-1: no such answer under way). That
            // listing is made as it goes out, in chunks, as a large one would be.
            auto nextNewEntry = std::make_shared<int>(-1);
            auto serveRequests = std::make_shared<std::function<void()>>();
            *serveRequests = [socket, buffer, nextNewEntry, &bodies] {
                while (*nextNewEntry < 0) {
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
                    if (path == newEntriesRoot.chopped(1)) {
                        socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n");
                        *nextNewEntry = 0;
                        break;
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
                // The next piece of the large listing once the socket took most of the last.
                while (*nextNewEntry >= 0 && socket->bytesToWrite() < 4 * 1024 * 1024) {
                    QByteArray piece;
                    if (*nextNewEntry == 0) {
                        piece = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
                            + "\">" + response(newEntriesRoot, true, "newroot", "00000002oc", 0);
                    }
                    const int end = std::min(newEntryCount, *nextNewEntry + 10000);
                    for (int i = *nextNewEntry; i < end; ++i) {
                        piece += response(newEntriesRoot + newFileName(i).toUtf8(), false, "n" + QByteArray::number(i),
                            QByteArray::number(3000000 + i).rightJustified(8, '0') + "oc", fileSize(i % 100));
                    }
                    *nextNewEntry = end;
                    if (end == newEntryCount) {
                        piece += "</d:multistatus>";
                    }
                    socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                    if (end == newEntryCount) {
                        socket->write("0\r\n\r\n");
                        *nextNewEntry = -1;
                        break;
                    }
                }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, serveRequests] {
                buffer->append(socket->readAll());
                (*serveRequests)();
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [nextNewEntry, serveRequests] {
                if (*nextNewEntry >= 0) {
                    (*serveRequests)();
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

// Peak resident memory since resetPeak(), in MB; the peak of the process where the kernel
// cannot reset it.
long peakSinceResetMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const auto &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
            }
        }
    }
    return peakMegabytes();
}

void resetPeak()
{
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

// Log lines written while a run is timed: the figures would measure the log, not discovery.
bool timing = false;
int linesWhileTiming = 0;
QtMessageHandler defaultHandler = nullptr;

void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (timing) {
        ++linesWhileTiming;
    }
    defaultHandler(type, context, message);
}

// What one case expects of every discovered entry.
struct Expected
{
    int entries = 0;
    SyncInstructions files = TundroEnums::TUNDRO_INSTRUCTION_NONE;
    SyncFileItem::Direction direction = SyncFileItem::None; // of the files, unless their instruction is NONE
    SyncInstructions folders = TundroEnums::TUNDRO_INSTRUCTION_NONE;

    bool matches(const SyncFileItem &item) const
    {
        if (item.isDirectory()) {
            return item._instruction == folders;
        }
        return item._instruction == files && (files == TundroEnums::TUNDRO_INSTRUCTION_NONE || item._direction == direction);
    }
};

const char *instructionName(SyncInstructions instruction)
{
    return QMetaEnum::fromType<SyncInstructions>().valueToKey(instruction);
}

struct RunResult
{
    qint64 wallMs = 0;
    double cpu = 0;
    double user = 0;
    int items = 0;
    long peakMb = 0;
    bool finished = false;
    int unexpected = 0; // entries not classified as the case expects
    QString firstUnexpected;
    int logLines = 0;

    bool ok(const Expected &expected) const
    {
        return finished && unexpected == 0 && items == expected.entries && logLines == 0;
    }
};

RunResult runDiscovery(const AccountPtr &account, SyncJournalDb &journal, ExcludedFiles &excludes, const QString &local,
    const Expected &expected)
{
    RunResult result;
    DiscoveryPhase phase;
    phase.localPath = local;
    phase.remotePath = QStringLiteral("/");
    phase.journal = &journal;
    phase.account = account;
    phase.excludedFiles = &excludes;
    bool done = false;
    // Kept as the engine keeps them: they are part of what discovery's memory holds.
    SyncFileItemVector items;
    items.reserve(expected.entries);
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&](const SyncFileItemPtr &item) {
        items.append(item);
        if (!expected.matches(*item) && result.unexpected++ == 0) {
            result.firstUnexpected = item->_file + QLatin1Char(' ') + QLatin1String(instructionName(item->_instruction));
        }
    });
    QObject::connect(&phase, &DiscoveryPhase::finished, &phase, [&] {
        done = true;
        result.finished = true;
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase, [&](const QString &message) {
        fprintf(stderr, "fatal: %s\n", qPrintable(message));
        done = true;
    });
    resetPeak();
    linesWhileTiming = 0;
    timing = true;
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
    timing = false;
    result.logLines = linesWhileTiming;
    result.items = items.size();
    result.peakMb = peakSinceResetMegabytes();
    return result;
}

// One run's figures; false, with the reason, when the run is not a valid measurement.
bool report(const char *label, int entries, const Expected &expected, const RunResult &r)
{
    printf("%-32s wall %6lld ms  client CPU %6.3f s (user %6.3f s)  %8.0f entries/CPU-s  peak %4ld MB  items %d\n", label,
        static_cast<long long>(r.wallMs), r.cpu, r.user, entries / r.cpu, r.peakMb, r.items);
    if (!r.finished) {
        printf("    FAILED: discovery did not finish\n");
    }
    if (r.items != expected.entries) {
        printf("    FAILED: %d entries discovered, %d expected\n", r.items, expected.entries);
    }
    if (r.unexpected > 0) {
        printf("    FAILED: %d entries not classified as expected (files %s, folders %s), the first: %s\n", r.unexpected,
            instructionName(expected.files), instructionName(expected.folders), qPrintable(r.firstUnexpected));
    }
    if (r.logLines > 0) {
        printf("    FAILED: %d log lines written inside the timed window\n", r.logLines);
    }
    fflush(stdout);
    return r.ok(expected);
}

// Three runs of a case and their median against the goal, in entries per CPU second.
bool runThree(const char *label, double goal, const std::function<RunResult()> &run, const Expected &expected)
{
    const double entries = double(folderCount) * filesPerFolder + folderCount;
    QList<double> rates;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        const auto r = run();
        ok = report(label, int(entries), expected, r) && ok;
        rates.append(entries / r.cpu);
    }
    std::sort(rates.begin(), rates.end());
    printf("%-32s median %8.0f entries/CPU-s", label, rates.at(1));
    if (goal > 0) {
        printf("  (goal %.0f or more: %s)", goal, !ok ? "not measured, a run FAILED" : rates.at(1) >= goal ? "met" : "MISSED");
    }
    printf("\n");
    fflush(stdout);
    return ok;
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
    // A line per listed folder would measure the log; QT_LOGGING_RULES still wins, and then the
    // runs report the lines they wrote as a failure.
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    defaultHandler = qInstallMessageHandler(countingHandler);
    QTemporaryDir dir;
    const QString local = dir.path() + QStringLiteral("/synced/");
    QDir().mkpath(local);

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
    // Nothing changed, so every entry comes out unchanged; only a folder whose ETag differs from
    // the journal's has its record brought up to date.
    const Expected unchanged{ .entries = folderCount * filesPerFolder + folderCount };
    bool ok = true;
    if (benchCases.contains('a')) {
        ok = runThree("(a) folder ETags unchanged", 0,
                 [&] { return runDiscovery(account, journal, excludes, local, unchanged); }, unchanged)
            && ok;
    }

    // Every folder's ETag in the journal differs from the server's: each is listed again.
    for (int d = 0; d < folderCount; ++d) {
        SyncJournalFileRecord rec;
        journal.getFileRecord(folderName(d), &rec);
        rec._etag = "stale";
        journal.setFileRecord(rec);
    }
    journal.commit(QStringLiteral("bench stale etags"));
    if (benchCases.contains('b')) {
        Expected newEtags = unchanged;
        newEtags.folders = TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA;
        ok = runThree("(b) every folder listed again", 50000,
                 [&] { return runDiscovery(account, journal, excludes, local, newEtags); }, newEtags)
            && ok;
    }

    if (benchCases.contains('c')) {
        auto newAccount = Account::create();
        newAccount->setUrl(account->url());
        newAccount->setDavUser(QStringLiteral("bob"));
        newAccount->setCredentials(new DummyCredentials);
        const QString newLocal = dir.path() + QStringLiteral("/new/");
        QDir().mkpath(newLocal);
        SyncJournalDb newJournal(dir.path() + QStringLiteral("/new.db"));
        newJournal.open();
        ExcludedFiles newExcludes(newLocal);
        newExcludes.reloadExcludeFiles();
        const Expected news{ .entries = newEntryCount, .files = TundroEnums::TUNDRO_INSTRUCTION_NEW, .direction = SyncFileItem::Down };
        const auto r = runDiscovery(newAccount, newJournal, newExcludes, newLocal, news);
        char label[64];
        snprintf(label, sizeof label, "(c) %d new entries in a folder", newEntryCount);
        ok = report(label, newEntryCount, news, r) && ok;
        printf("%-32s peak %ld MB (goal under 1536 MB: %s)\n", label, r.peakMb,
            !r.ok(news) ? "not measured, the run FAILED" : r.peakMb < 1536 ? "met" : "MISSED");
        fflush(stdout);
        newJournal.close();
    }

    journal.close();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return ok ? 0 : 1;
}
