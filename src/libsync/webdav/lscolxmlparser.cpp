#include "webdav/lscolxmlparser.h"

#include "network/urlorigin.h"
#include "webdav/davxml.h"
#include "webdav/lscoljob.h"

#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>

namespace TWC {

namespace {
    constexpr qsizetype hrefLogLimit = 512;

    // Where an href points, seen from the listed folder.
    struct Href
    {
        enum Kind {
            Entry, // the folder itself or one child of it
            Refused, // unusable for this entry alone
            Outside, // not below the listed folder: the listing is wrong as a whole
        };
        Kind kind = Refused;
        QString path; // decoded; a trailing "/" as the href wrote it
        const char *reason = "";
    };

    Href refused(const char *reason)
    {
        return { Href::Refused, QString(), reason };
    }

    QString forLog(const QString &text)
    {
        return text.size() <= hrefLogLimit ? text : text.left(hrefLogLimit) + QLatin1String("...");
    }

    // One path segment, percent-decoded; nothing when the bytes are not UTF-8. A leading
    // byte-order mark stays part of the name.
    std::optional<QString> decodeSegment(QStringView encoded)
    {
        // Without escapes and surrogates the round trip through UTF-8 gives the same text.
        if (!encoded.contains(QLatin1Char('%'))
            && std::none_of(encoded.begin(), encoded.end(), [](QChar c) { return c.isSurrogate(); })) {
            return encoded.toString();
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = decoder.decode(QByteArray::fromPercentEncoding(encoded.toUtf8()));
        if (decoder.hasError()) {
            return std::nullopt;
        }
        return decoded;
    }

    bool isAsciiLetter(QChar c)
    {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    }

    // "^[A-Za-z][A-Za-z0-9+.-]*:", checked by hand: a regular expression match per listed
    // entry was a visible part of parsing a large listing.
    bool hasScheme(QStringView href)
    {
        if (href.isEmpty() || !isAsciiLetter(href.front())) {
            return false;
        }
        for (qsizetype i = 1; i < href.size(); ++i) {
            const QChar c = href.at(i);
            if (c == QLatin1Char(':')) {
                return true;
            }
            if (!isAsciiLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('+')
                && c != QLatin1Char('.') && c != QLatin1Char('-')) {
                return false;
            }
        }
        return false;
    }

    // Whether an encoded segment names the expected one. A segment without escapes and
    // without surrogates decodes to itself, so most entries need no decoding at all.
    bool segmentMatches(QStringView encoded, const QString &expected)
    {
        if (encoded == expected && !encoded.contains(QLatin1Char('%'))) {
            const bool hasSurrogate = std::any_of(encoded.begin(), encoded.end(), [](QChar c) { return c.isSurrogate(); });
            if (!hasSurrogate) {
                return true;
            }
        }
        const auto decoded = decodeSegment(encoded);
        return decoded && *decoded == expected;
    }

    // The segments of the listed folder's path, without a trailing empty one ("/" gives one
    // empty segment).
    QStringList pathSegments(QString path)
    {
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path.split(QLatin1Char('/'));
    }

    // Names from the server become local paths, so an href is taken only when it is the
    // listed folder itself or names one child of it by a single, plain path segment.
    Href resolveHref(const QString &text, const QUrl &baseUrl, const QStringList &expected, const QString &expectedPath)
    {
        const QStringView href = QStringView(text).trimmed();
        if (href.isEmpty()) {
            return refused("empty href");
        }

        // Segments are looked at in place: splitting every href of a large listing into a
        // list of strings was a visible part of reading it.
        QString absoluteUrlPath;
        QStringView encodedPath = href;
        if (href.startsWith(QLatin1String("//")) || hasScheme(href)) {
            if (!baseUrl.isValid()) {
                return refused("absolute href without a listed URL to compare with");
            }
            QUrl url(href.toString());
            if (url.scheme().isEmpty()) {
                url.setScheme(baseUrl.scheme());
            }
            if (!url.isValid() || !UrlOrigin::isSameOrigin(url, baseUrl)) {
                return refused("href of another origin");
            }
            if (url.hasQuery() || url.hasFragment()) {
                return refused("href with a query or fragment");
            }
            absoluteUrlPath = url.path(QUrl::FullyEncoded);
            encodedPath = absoluteUrlPath;
        }
        if (!encodedPath.startsWith(QLatin1Char('/'))) {
            return { Href::Outside, encodedPath.toString(), "" };
        }
        const auto outside = [&] {
            return Href{ Href::Outside, QString::fromUtf8(QByteArray::fromPercentEncoding(encodedPath.toUtf8())), "" };
        };

        const bool trailingSlash = encodedPath.endsWith(QLatin1Char('/'));
        const QStringView segments = trailingSlash ? encodedPath.chopped(1) : encodedPath;
        const QString slash = trailingSlash ? QStringLiteral("/") : QString();

        qsizetype segmentCount = 0;
        QStringView lastSegment;
        for (qsizetype from = 0;;) {
            const qsizetype end = segments.indexOf(QLatin1Char('/'), from);
            lastSegment = segments.mid(from, end < 0 ? segments.size() - from : end - from);
            if (segmentCount < expected.size() && !segmentMatches(lastSegment, expected.at(segmentCount))) {
                return outside();
            }
            ++segmentCount;
            if (end < 0) {
                break;
            }
            from = end + 1;
        }

        if (segmentCount < expected.size()) {
            return outside();
        }
        if (segmentCount == expected.size()) {
            return { Href::Entry, expectedPath + slash, "" };
        }
        if (segmentCount > expected.size() + 1) {
            return refused("more than one level below the listed folder");
        }

        const auto name = decodeSegment(lastSegment);
        if (!name) {
            return refused("name is not UTF-8");
        }
        if (name->isEmpty()) {
            return refused("empty name");
        }
        if (*name == QLatin1String(".") || *name == QLatin1String("..")) {
            return refused("name is a dot segment");
        }
        if (name->contains(QLatin1Char('/'))) {
            return refused("name holds an encoded slash");
        }
        if (name->contains(QChar(0))) {
            return refused("name holds a NUL character");
        }
        return { Href::Entry, expectedPath + QLatin1Char('/') + *name + slash, "" };
    }
}

struct LsColXMLParser::State
{
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    QStringList expectedSegments;
    QString expectedJoined;
    QStringList folders;
    bool entriesSignalled = false;
    QString error;
};

LsColXMLParser::LsColXMLParser()
    : _reader([this](const MultistatusReader::Response &response) { return takeResponse(response); })
{
}

LsColXMLParser::~LsColXMLParser() = default;

void LsColXMLParser::setBaseUrl(const QUrl &url)
{
    _baseUrl = url;
}

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    begin(folderInfos, expectedPath);
    addData(xml);
    return finish();
}

void LsColXMLParser::begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _state = std::make_unique<State>();
    _state->folderInfos = folderInfos;
    _state->expectedPath = expectedPath;
    _state->expectedSegments = pathSegments(expectedPath);
    _state->expectedJoined = _state->expectedSegments.join(QLatin1Char('/'));
    _reader.begin();
}

bool LsColXMLParser::addData(const QByteArray &data)
{
    Q_ASSERT(_state);
    return _reader.addData(data) || readerFailed();
}

bool LsColXMLParser::finish()
{
    Q_ASSERT(_state);
    if (!_reader.finish()) {
        return readerFailed();
    }
    if (!_reader.seenMultistatus()) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << _reader.excerpt();
        return refuse(tr("The server’s answer is no WebDAV listing."));
    }

    emit directoryListingSubfolders(_state->folders);
    emit finishedWithoutError();
    return true;
}

void LsColXMLParser::abandon()
{
    _reader.abandon();
}

bool LsColXMLParser::hasSignalledEntries() const
{
    return _state && _state->entriesSignalled;
}

QString LsColXMLParser::errorString() const
{
    return _state ? _state->error : QString();
}

bool LsColXMLParser::refuse(const QString &text)
{
    _state->error = text;
    return false;
}

bool LsColXMLParser::readerFailed()
{
    if (!_state->error.isEmpty()) {
        return false;
    }
    switch (_reader.failure()) {
    case MultistatusReader::Failure::None:
    case MultistatusReader::Failure::Refused:
    case MultistatusReader::Failure::Abandoned:
        return false;
    case MultistatusReader::Failure::PartTooLong:
        qCWarning(lcLsColJob) << "ERROR one part runs over" << MultistatusReader::maxPartSize << "bytes" << _reader.excerpt();
        return refuse(tr("The server’s listing could not be read: one part of it runs over more than %1 MiB.")
                          .arg(MultistatusReader::maxPartSize / (1024 * 1024)));
    case MultistatusReader::Failure::Xml:
        break;
    }
    qCWarning(lcLsColJob) << "ERROR" << _reader.xmlError() << _reader.excerpt();
    if (const auto position = _reader.xmlErrorPosition()) {
        return refuse(tr("The server’s listing could not be read: %1 (line %2, column %3)")
                          .arg(_reader.xmlError(), QString::number(position->first), QString::number(position->second)));
    }
    return refuse(tr("The server’s listing could not be read: %1").arg(_reader.xmlError()));
}

bool LsColXMLParser::takeResponse(const MultistatusReader::Response &response)
{
    State &s = *_state;
    if (response.hrefs.isEmpty()) {
        qCWarning(lcLsColJob) << "Ignoring a response without href in the listing of" << s.expectedPath;
        return true;
    }
    // Every href must lie below the listed folder, even one that its response cannot use.
    const char *hrefProblem = response.hrefs.size() > 1 ? "several hrefs in one response" : nullptr;
    QString entryPath;
    for (const QString &text : response.hrefs) {
        const Href href = resolveHref(text, _baseUrl, s.expectedSegments, s.expectedJoined);
        if (href.kind == Href::Outside) {
            qCWarning(lcLsColJob) << "Invalid href" << forLog(href.path) << "expected starting with" << s.expectedPath;
            return refuse(tr("The server listed the entry “%1”, which lies outside the folder “%2” that was asked for.")
                              .arg(forLog(href.path), s.expectedPath));
        }
        if (!hrefProblem && href.kind == Href::Refused) {
            hrefProblem = href.reason;
        }
        entryPath = href.path;
    }
    if (hrefProblem) {
        qCWarning(lcLsColJob) << "Ignoring the entry" << forLog(response.hrefs.constLast()) << "in the listing of"
                              << s.expectedPath << "because of" << hrefProblem;
        return true;
    }

    // Properties of any other status are absent, never empty values; a later 200 propstat
    // replaces an earlier one.
    static const QMap<QString, QString> none;
    const QMap<QString, QString> *properties = &none;
    for (const auto &propstat : response.propstats) {
        if (propstat.ok) {
            properties = &propstat.properties;
        }
    }

    if (properties->value(QStringLiteral("resourcetype")) == MultistatusReader::collectionMarker) {
        s.folders.append(entryPath);
    }
    if (s.folderInfos) {
        // One hash lookup per entry, and none for an entry without either value.
        ExtraFolderInfo *info = nullptr;
        const auto sizeIt = properties->constFind(QStringLiteral("size"));
        if (sizeIt != properties->constEnd()) {
            if (const auto size = DavXml::nonNegativeNumber(sizeIt.value())) {
                info = &(*s.folderInfos)[entryPath];
                info->size = *size;
            }
        }
        const auto fileIdIt = properties->constFind(QStringLiteral("fileid"));
        if (fileIdIt != properties->constEnd()) {
            if (!info) {
                info = &(*s.folderInfos)[entryPath];
            }
            info->fileId = fileIdIt.value().toUtf8();
        }
    }
    QString name = entryPath;
    if (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    s.entriesSignalled = true;
    emit directoryListingIterated(name, *properties);
    return true;
}

} // namespace TWC

#include "moc_lscolxmlparser.cpp"
