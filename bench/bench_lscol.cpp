// Listing speed: a 10,000-entry multistatus parsed by LsColXMLParser into RemoteInfo records,
// against a bare QXmlStreamReader pass over the same document that only reads tokens.

#include "webdav/davnamespaces.h"
#include "webdav/lscoljob.h"
#include "webdav/lscolxmlparser.h"

#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

using namespace TWC;

namespace {

// The document holds this many responses, and the first is the listed folder. The parser run
// therefore expects entryCount - 1 records, 9999 here.
constexpr int entryCount = 10000;
const QString listedPath = QStringLiteral("/remote.php/dav/files/alice/Photos/2024");

// One response as a server of the family writes it for the discovery property list, with a
// 404 propstat for the properties the entry lacks.
QByteArray entry(int i, bool isDir)
{
    // Every tenth entry (i % 10 == 0) is a directory, so entries 10, 20 and so on are "Album N"
    // and the rest are JPEG names.
    const QByteArray name = isDir ? "Album " + QByteArray::number(i) : "IMG_" + QByteArray::number(100000 + i) + ".jpg";
    // Spaces in directory names are percent-encoded in the href, and directory hrefs end in a
    // slash.
    const QByteArray href = "/remote.php/dav/files/alice/Photos/2024/" + QByteArray(name).replace(" ", "%20")
        + (isDir ? "/" : "");
    QByteArray props;
    props += isDir ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/>";
    props += "<d:getlastmodified>Tue, 05 Mar 2024 10:20:30 GMT</d:getlastmodified>";
    if (!isDir) {
        props += "<d:getcontentlength>" + QByteArray::number(2000000 + i * 17) + "</d:getcontentlength>";
    }
    // The ETag is wrapped in &quot; entities, with i as eight hex digits. For example, i = 255
    // gives "000000ff".
    props += "<d:getetag>&quot;65e6f1a2" + QByteArray::number(i, 16).rightJustified(8, '0') + "&quot;</d:getetag>";
    if (isDir) {
        props += "<d:quota-available-bytes>-3</d:quota-available-bytes><d:quota-used-bytes>"
            + QByteArray::number(i * 1000) + "</d:quota-used-bytes>";
    }
    props += "<tw:size>" + QByteArray::number(2000000 + i * 17) + "</tw:size>";
    props += "<tw:id>" + QByteArray::number(1000 + i).rightJustified(8, '0') + "ocabcdef123</tw:id>";
    props += "<tw:fileid>" + QByteArray::number(1000 + i) + "</tw:fileid>";
    props += "<tw:permissions>" + QByteArray(isDir ? "RGDNVCK" : "RGDNVW") + "</tw:permissions>";
    if (!isDir) {
        props += "<tw:checksums><tw:checksum>SHA1:" + QByteArray::number(i, 16).rightJustified(40, 'a')
            + " MD5:" + QByteArray::number(i, 16).rightJustified(32, 'b') + "</tw:checksum></tw:checksums>";
    }
    props += "<vy:is-encrypted>0</vy:is-encrypted>";
    props += "<tw:share-types/>";
    props += "<vy:lock>0</vy:lock>";
    props += "<vy:share-attributes>[]</vy:share-attributes>";
    props += "<vy:is-mount-root>false</vy:is-mount-root>";

    // These elements are empty because the 404 propstat only names properties the entry lacks.
    const QByteArray missing = "<tw:downloadURL/><tw:dDC/><vy:metadata-files-live-photo/><vy:lock-owner/>";

    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>" + missing
        + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
}

const QByteArray &document()
{
    // The static lambda builds the document once, on first call. Both benchmarks share it, and
    // building it is never timed.
    static const QByteArray doc = [] {
        QByteArray d = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\" "
                       "xmlns:tw=\""
            + DavNamespaces::tw() + "\" xmlns:vy=\"" + DavNamespaces::vy() + "\">\n";
        // Entry 0's href loses its "Album%200/" part, so it becomes
        // "/remote.php/dav/files/alice/Photos/2024/", which is listedPath with a slash. That makes
        // the first response the listed folder itself, as a server puts it first in a listing.
        d += entry(0, true).replace("Album%200/", "");
        for (int i = 1; i < entryCount; ++i) {
            d += entry(i, i % 10 == 0);
        }
        d += "</d:multistatus>\n";
        return d;
    }();
    return doc;
}

double peakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is the process's peak
    // so far, which includes every earlier benchmark.
    return usage.ru_maxrss / 1024.0;
}

void BM_LsColXMLParser(benchmark::State &state)
{
    const QByteArray &doc = document();
    // The records are reserved once outside the loop, and clear() keeps that capacity.
    // Reallocation then stays out of the timed iterations.
    std::vector<RemoteInfo> records;
    records.reserve(entryCount);
    for (auto _ : state) {
        records.clear();
        QHash<QString, ExtraFolderInfo> folderInfos;
        LsColXMLParser parser;
        // The first directoryListingIterated signal is dropped because it is taken to be the
        // listed folder from entry 0, not a child.
        bool first = true;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&](const QString &file, const QMap<QString, QString> &map) {
                if (first) {
                    first = false;
                    return;
                }
                RemoteInfo info;
                info.name = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
                // The size starts at -1 before the property map is applied, and a directory's size
                // is forced to 0 afterwards, whatever the map held.
                info.size = -1;
                LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::ConsultMountRoot, info);
                if (info.isDirectory) {
                    info.size = 0;
                }
                records.push_back(std::move(info));
            });
        const bool ok = parser.parse(doc, &folderInfos, listedPath);
        // A failed parse or a count other than 9999 stops the run, so a broken document can't
        // report a fast time.
        if (!ok || records.size() != static_cast<size_t>(entryCount - 1)) {
            state.SkipWithError("the document did not parse into the expected records");
            break;
        }
        // DoNotOptimize keeps the filled records observable, so the signal handler's work can't be
        // optimised away.
        benchmark::DoNotOptimize(records.data());
    }
    // Items per iteration count all entryCount responses, the root included, the same as the bare
    // pass. Items per second are therefore directly comparable.
    state.SetItemsProcessed(state.iterations() * entryCount);
    state.SetBytesProcessed(state.iterations() * doc.size());
    state.counters["peak_rss_MiB"] = peakRssMiB();
    state.counters["document_MiB"] = doc.size() / (1024.0 * 1024.0);
}

void BM_BareXmlTokens(benchmark::State &state)
{
    const QByteArray &doc = document();
    for (auto _ : state) {
        QXmlStreamReader reader(doc);
        qint64 tokens = 0;
        // Every token is counted, including whitespace text between elements. The pass reads the
        // document without interpreting any of it.
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        // The error is checked only after the loop, because atEnd() also becomes true when the
        // reader stops on a malformed document.
        if (reader.hasError()) {
            state.SkipWithError("the document is not well-formed");
            break;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
    state.SetBytesProcessed(state.iterations() * doc.size());
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

} // namespace

// The bare pass runs first, so that its peak memory is not the parser's.
BENCHMARK(BM_BareXmlTokens)->Unit(benchmark::kMillisecond);
// This is registered second so that the peak RSS it reports is at least the bare pass's peak, and
// any growth comes from the parser.
BENCHMARK(BM_LsColXMLParser)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
