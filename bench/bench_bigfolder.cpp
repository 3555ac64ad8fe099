// Discovery of one server folder with 1,000,000 new files (TWC_BENCH_ENTRIES changes the
// count): the local folder and the journal are empty, so every entry becomes an item to
// download, and the items are kept as the engine keeps them. The server is a child process
// that writes the listing as it goes (chunked), so that only the client's memory grows.
// Prints the listing's size, wall and CPU time and the client's peak memory (getrusage);
// "/usr/bin/time -v" on this program reports the same peak.

#include "account/account.h"
#include "creds/dummycredentials.h"
#include "webdav/davnamespaces.h"
#include "discovery/discoveryphase.h"
#include "excludedfiles.h"
#include "discovery/processdirectoryjob.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace TWC;

namespace {

// Unset, the count is 1,000,000; a set value that does not parse gives 0, and the listing then
// holds only the folder's own response.
const int entryCount = qEnvironmentVariableIsSet("TWC_BENCH_ENTRIES") ? qEnvironmentVariableIntValue("TWC_BENCH_ENTRIES") : 1000000;
const QByteArray folderHref = "/remote.php/dav/files/alice/";

// One response as a server of the family writes it for the discovery property list, with a
// 404 propstat for the properties the entry lacks.
QByteArray entry(int i)
{
    // Every field derives from i: for i = 255 the name is IMG_0000255.jpg, the size 2000255, the
    // etag ends in 000000ff and the fileid is 1255. Only the unpadded fileid changes width, so an
    // entry grows by at most three bytes over a million entries.
    const QByteArray n = QByteArray::number(i);
    return "<d:response><d:href>" + folderHref + "IMG_" + n.rightJustified(7, '0') + ".jpg</d:href><d:propstat><d:prop>"
        "<d:resourcetype/><d:getlastmodified>Tue, 05 Mar 2024 10:20:30 GMT</d:getlastmodified>"
        "<d:getcontentlength>" + QByteArray::number(2000000 + i % 100000) + "</d:getcontentlength>"
        "<d:getetag>&quot;65e6f1a2" + QByteArray::number(i, 16).rightJustified(8, '0') + "&quot;</d:getetag>"
        "<tw:size>" + QByteArray::number(2000000 + i % 100000) + "</tw:size>"
        "<tw:id>" + QByteArray::number(1000 + i).rightJustified(8, '0') + "ocabcdef123</tw:id>"
        "<tw:fileid>" + QByteArray::number(1000 + i) + "</tw:fileid><tw:permissions>RGDNVW</tw:permissions>"
        "<tw:checksums><tw:checksum>SHA1:" + QByteArray::number(i, 16).rightJustified(40, 'a') + "</tw:checksum></tw:checksums>"
        "<vy:is-encrypted>0</vy:is-encrypted><tw:share-types/><vy:share-attributes>[]</vy:share-attributes>"
        "<vy:is-mount-root>false</vy:is-mount-root></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><tw:downloadURL/><tw:dDC/><vy:metadata-files-live-photo/></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
}

// Loops because write may take only part of the buffer; an error or a zero-byte write returns
// false and leaves the rest unsent.
bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// Chunked framing is the size in hex, CRLF, the bytes, CRLF, so a 300-byte piece starts with 12c.
// A zero-size chunk ends the body, so callers never pass an empty piece.
bool writeChunk(int fd, const QByteArray &data)
{
    return writeAll(fd, QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
}

// Answers every request on one connection at a time; a listing of the folder is written in
// chunks as it is made, anything else gets 404.
[[noreturn]] void serve(int listener)
{
    // Connections are served one at a time; other clients wait in the listen backlog until accept
    // takes them.
    while (true) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            _exit(1);
        }
        QByteArray request;
        char buffer[65536];
        while (true) {
            const auto headerEnd = request.indexOf("\r\n\r\n");
            // A request is answered only once its headers and its whole Content-Length body are
            // buffered; mid(15) skips "content-length:", and trimmed drops the space and the CR
            // left by splitting on LF.
            if (headerEnd >= 0) {
                qsizetype contentLength = 0;
                for (const auto &line : request.left(headerEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:")) {
                        contentLength = line.mid(15).trimmed().toLongLong();
                    }
                }
                if (request.size() >= headerEnd + 4 + contentLength) {
                    const QByteArray head = request.left(headerEnd);
                    // Removing only this request keeps any bytes of a following request on the
                    // same connection for the next pass.
                    request.remove(0, headerEnd + 4 + contentLength);
                    const QByteArray path = QByteArray::fromPercentEncoding(head.split(' ').value(1));
                    // The decoded path must be the folder href, with or without its trailing
                    // slash; anything else gets a zero-length 404, which keeps the connection
                    // usable.
                    if (!head.startsWith("PROPFIND") || (path != folderHref && path != folderHref.chopped(1))) {
                        writeAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                        continue;
                    }
                    writeAll(fd, "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n");
                    QByteArray piece = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
                        + "\" xmlns:vy=\"" + DavNamespaces::vy() + "\"><d:response><d:href>" + folderHref
                        + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                          "<d:getetag>&quot;root&quot;</d:getetag><tw:id>00000001ocabcdef123</tw:id><tw:fileid>1</tw:fileid>"
                          "<tw:permissions>RGDNVCK</tw:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                          "</d:response>\n";
                    for (int i = 0; i < entryCount; ++i) {
                        piece += entry(i);
                        // Flushing past 256 KiB keeps the server's buffer at about one chunk plus
                        // one entry, whatever the count, so its memory stays flat.
                        if (piece.size() > 256 * 1024) {
                            writeChunk(fd, piece);
                            piece.clear();
                        }
                    }
                    // The closing tag rides in the last data chunk, so that chunk is never empty
                    // even with a count of 0; the zero-size chunk after it ends the response.
                    writeChunk(fd, piece + "</d:multistatus>\n");
                    writeAll(fd, "0\r\n\r\n");
                    continue;
                }
            }
            // Reached only when no complete request is buffered; 0 (client closed) or an error
            // drops the connection.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            request.append(buffer, n);
        }
        ::close(fd);
    }
}

// RUSAGE_SELF counts user plus system time of this process alone, so the server child that builds
// the listing stays out of the client figure.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so this gives whole megabytes, rounded down.
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 in the zero-filled address lets bind pick a free loopback port; getsockname writes it
    // back for the account URL.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 1;
    }
    // Forking before QCoreApplication exists leaves the child without Qt state; the child inherits
    // the listener and never returns from serve.
    const pid_t child = fork();
    if (child == 0) {
        serve(listener);
    }
    ::close(listener);

    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.*.info=false"));
    QTemporaryDir dir;
    const QString local = dir.path() + QLatin1Char('/');
    // A fresh temporary folder and journal hold nothing, so every server entry is new and becomes
    // an item.
    SyncJournalDb journal(local + QStringLiteral(".sync_000000000000.db"));
    journal.open();

    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port))));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new DummyCredentials);
    ExcludedFiles excludes(local);
    excludes.reloadExcludeFiles();

    // entry(0) is the shortest entry, and the header and root response are left out, so the
    // printed figure is a little below the bytes actually sent.
    printf("One folder with %d new server entries, %lld bytes of listing\n", entryCount,
        static_cast<long long>(entry(0).size()) * entryCount);
    fflush(stdout);

    DiscoveryPhase phase;
    phase.localPath = local;
    phase.remotePath = QStringLiteral("/");
    phase.journal = &journal;
    phase.account = account;
    phase.excludedFiles = &excludes;
    std::vector<SyncFileItemPtr> items;
    // Reserving every slot up front keeps the vector from reallocating mid-run, which would
    // briefly hold both the old and the new array and raise the peak.
    items.reserve(static_cast<size_t>(entryCount) + 1);
    bool done = false;
    bool ok = false;
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase, [&items](const SyncFileItemPtr &item) { items.push_back(item); });
    // finished sets both flags and fatalError only done, so the wait ends either way and ok tells
    // which signal came.
    QObject::connect(&phase, &DiscoveryPhase::finished, &phase, [&] {
        done = true;
        ok = true;
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase, [&](const QString &message) {
        fprintf(stderr, "fatal: %s\n", qPrintable(message));
        done = true;
    });

    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds();
    timer.start();
    auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
    phase.startJob(root);
    // WaitForMoreEvents blocks between events instead of spinning, so idle waits add no client
    // CPU.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    printf("discovery %s: wall %lld ms  client CPU %.2f s  items %zu  peak %ld MB\n", ok ? "done" : "FAILED",
        static_cast<long long>(timer.elapsed()), cpuSeconds() - cpuBefore, items.size(), peakMegabytes());
    fflush(stdout);

    journal.close();
    // The server stops only on a signal, so it is terminated and reaped before the exit.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return ok ? 0 : 1;
}
