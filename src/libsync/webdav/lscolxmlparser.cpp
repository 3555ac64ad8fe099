#include "webdav/lscolxmlparser.h"

#include "webdav/davxml.h"
#include "webdav/fastxmlreader.h"
#include "webdav/lscoljob.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace TWC {

namespace {
    const auto davNamespace = QLatin1String("DAV:");
    const auto collectionMarker = QLatin1String("<collection></collection>");
    constexpr qsizetype hrefLogLimit = 512;
    // The fast reader holds all tokens of a body at once, several times its size: bodies up
    // to this size are read whole by it, larger ones stream through QXmlStreamReader.
    constexpr qsizetype fastReaderLimit = 4 * 1024 * 1024;
    // The start of a refused body that the log shows.
    constexpr qsizetype logExcerptSize = 4 * 1024;
    // After the document's end only blanks, comments and processing instructions may follow;
    // more than this is not read.
    constexpr qsizetype trailingLimit = 64 * 1024;
    // No part of a listing (a name, a value, a run of blanks) comes near this. QXmlStreamReader
    // keeps a part that has not ended in memory and reads some kinds again from their start
    // with every piece of the body (comments: time that grows with the square of their size),
    // so a server cannot make one part arbitrarily long.
    constexpr qsizetype maxPartSize = 16 * 1024 * 1024;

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

    int effectivePort(const QUrl &url)
    {
        if (url.scheme() == QLatin1String("https")) {
            return url.port(443);
        }
        if (url.scheme() == QLatin1String("http")) {
            return url.port(80);
        }
        return url.port();
    }

    bool isSameOrigin(const QUrl &url, const QUrl &base)
    {
        return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
            && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && effectivePort(url) == effectivePort(base);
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
            if (!url.isValid() || !isSameOrigin(url, baseUrl)) {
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

    bool isXmlBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // QXmlStreamReader's own texts, so that a refusal reads the same whichever way it came.
    QString xmlStreamText(const char *text)
    {
        return QCoreApplication::translate("QXmlStream", text);
    }
}

struct LsColXMLParser::State
{
    // What is being read of the current element.
    enum class Capture {
        None,
        Href, // text only, as QXmlStreamReader::readElementText() reads it
        Status,
        Property, // the content with nested elements written as bare "<name>" and "</name>"
        ResourceType, // whether a DAV collection element is a direct child
        Skip, // a property the system does not read
    };

    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    QStringList expectedSegments;
    QString expectedJoined;

    // The current response.
    QString currentHref;
    QString rawHref;
    int hrefCount = 0;
    const char *hrefProblem = nullptr;
    QMap<QString, QString> propstatProperties;
    QMap<QString, QString> okProperties;
    bool propstatIsOk = false;

    bool insideResponse = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool seenMultistatus = false;
    QStringList folders;

    Capture capture = Capture::None;
    int level = 0;
    QString captureName;
    QString captureText;
    bool isCollection = false;

    // A small body waits here until it is complete or too large for the fast reader.
    QByteArray pending;
    std::unique_ptr<QXmlStreamReader> stream;
    bool documentEnded = false;
    // What followed the document's end, from its first non-blank byte.
    QByteArray trailing;
    QByteArray head;
    qint64 received = 0;
    // Bytes given to the streaming reader since it last produced a token.
    qint64 bytesSinceToken = 0;

    bool entriesSignalled = false;
    bool refused = false;
    bool abandoned = false;
    QString error;

    [[nodiscard]] bool done() const { return refused || abandoned; }

    // The size and first bytes of the body, as bodyExcerpt() writes them.
    [[nodiscard]] QString excerpt() const
    {
        const QString start = QString::fromUtf8(head);
        return received <= logExcerptSize
            ? QStringLiteral("%1 bytes: %2").arg(QString::number(received), start)
            : QStringLiteral("%1 bytes, beginning: %2").arg(QString::number(received), start);
    }
};

LsColXMLParser::LsColXMLParser() = default;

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
}

bool LsColXMLParser::addData(const QByteArray &data)
{
    Q_ASSERT(_state);
    State &s = *_state;
    if (s.done()) {
        return false;
    }
    s.received += data.size();
    if (s.head.size() < logExcerptSize) {
        s.head += data.left(logExcerptSize - s.head.size());
    }
    if (s.documentEnded) {
        checkTrailingData(data);
        return !s.done();
    }
    if (!s.stream) {
        s.pending += data;
        if (s.pending.size() <= fastReaderLimit) {
            return true;
        }
        s.stream = std::make_unique<QXmlStreamReader>();
        s.stream->addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
        s.stream->addData(std::exchange(s.pending, QByteArray()));
    } else {
        s.stream->addData(data);
    }
    s.bytesSinceToken += data.size();
    readStream();
    if (!s.done() && s.bytesSinceToken > maxPartSize) {
        qCWarning(lcLsColJob) << "ERROR no token in" << s.bytesSinceToken << "bytes" << s.excerpt();
        refuse(tr("The server’s listing could not be read: one part of it runs over more than %1 MiB.")
                   .arg(maxPartSize / (1024 * 1024)));
    }
    return !s.done();
}

bool LsColXMLParser::finish()
{
    Q_ASSERT(_state);
    State &s = *_state;
    if (!s.done() && !s.stream) {
        // Listings are plain XML that the fast reader takes; whatever it refuses is read by
        // QXmlStreamReader, whose results and errors are the reference.
        const QByteArray body = std::exchange(s.pending, QByteArray());
        FastXmlReader fastReader;
        if (fastReader.load(body, u"d", u"DAV:")) {
            while (!fastReader.atEnd() && !s.done()) {
                if (!handleToken(fastReader, fastReader.readNext())) {
                    break;
                }
            }
            s.documentEnded = true;
        } else {
            s.stream = std::make_unique<QXmlStreamReader>();
            s.stream->addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
            s.stream->addData(body);
            readStream();
        }
    }
    if (!s.done() && !s.documentEnded) {
        // The body ended inside the document.
        refuseXml(*s.stream, s.stream->errorString());
    }
    if (!s.done() && !s.trailing.isEmpty()) {
        QXmlStreamReader check;
        check.addData("<x/>" + s.trailing);
        while (!check.atEnd()) {
            check.readNext();
        }
        if (check.hasError()) {
            refuseXml(check, check.errorString());
        }
    }
    if (s.done()) {
        return false;
    }
    if (!s.seenMultistatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << s.excerpt();
        return refuse(tr("The server’s answer is no WebDAV listing."));
    }

    emit directoryListingSubfolders(s.folders);
    emit finishedWithoutError();
    return true;
}

void LsColXMLParser::abandon()
{
    if (_state) {
        _state->abandoned = true;
    }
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
    _state->refused = true;
    _state->error = text;
    return false;
}

template<typename Reader>
bool LsColXMLParser::refuseXml(Reader &reader, const QString &message)
{
    qCWarning(lcLsColJob) << "ERROR" << message << _state->excerpt();
    if constexpr (std::is_same_v<Reader, QXmlStreamReader>) {
        return refuse(tr("The server’s listing could not be read: %1 (line %2, column %3)")
                          .arg(message, QString::number(reader.lineNumber()), QString::number(reader.columnNumber())));
    } else {
        Q_UNUSED(reader)
        return refuse(tr("The server’s listing could not be read: %1").arg(message));
    }
}

void LsColXMLParser::readStream()
{
    State &s = *_state;
    QXmlStreamReader &reader = *s.stream;
    while (!s.done() && !s.documentEnded) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::Invalid) {
            // Running out of data is no error while more may come.
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
                refuseXml(reader, reader.errorString());
            }
            return;
        }
        s.bytesSinceToken = 0;
        if (type == QXmlStreamReader::EndDocument) {
            s.documentEnded = true;
        }
        if (!handleToken(reader, type)) {
            return;
        }
    }
}

void LsColXMLParser::checkTrailingData(const QByteArray &data)
{
    State &s = *_state;
    qsizetype from = 0;
    if (s.trailing.isEmpty()) {
        while (from < data.size() && isXmlBlank(data.at(from))) {
            ++from;
        }
    }
    if (from == data.size()) {
        return;
    }
    s.trailing += QByteArrayView(data).sliced(from);
    if (s.trailing.size() > trailingLimit) {
        qCWarning(lcLsColJob) << "ERROR" << s.trailing.size() << "bytes after the end of the document";
        refuse(tr("The server’s listing could not be read: %1").arg(xmlStreamText("Extra content at end of document.")));
    }
}

bool LsColXMLParser::takeHref(const QString &text)
{
    State &s = *_state;
    s.rawHref = text;
    ++s.hrefCount;
    const Href href = resolveHref(s.rawHref, _baseUrl, s.expectedSegments, s.expectedJoined);
    if (href.kind == Href::Outside) {
        qCWarning(lcLsColJob) << "Invalid href" << forLog(href.path) << "expected starting with" << s.expectedPath;
        return refuse(tr("The server listed the entry “%1”, which lies outside the folder “%2” that was asked for.")
                          .arg(forLog(href.path), s.expectedPath));
    }
    if (s.hrefCount > 1) {
        s.hrefProblem = "several hrefs in one response";
    } else if (href.kind == Href::Refused) {
        s.hrefProblem = href.reason;
    } else {
        s.currentHref = href.path;
    }
    return true;
}

void LsColXMLParser::finishResponse()
{
    State &s = *_state;
    if (s.hrefCount == 0) {
        qCWarning(lcLsColJob) << "Ignoring a response without href in the listing of" << s.expectedPath;
        return;
    }
    if (s.hrefProblem) {
        qCWarning(lcLsColJob) << "Ignoring the entry" << forLog(s.rawHref) << "in the listing of" << s.expectedPath
                              << "because of" << s.hrefProblem;
        return;
    }
    if (s.okProperties.value(QStringLiteral("resourcetype")) == collectionMarker) {
        s.folders.append(s.currentHref);
    }
    if (s.folderInfos) {
        // One hash lookup per entry, and none for an entry without either value.
        ExtraFolderInfo *info = nullptr;
        const auto sizeIt = s.okProperties.constFind(QStringLiteral("size"));
        if (sizeIt != s.okProperties.constEnd()) {
            if (const auto size = DavXml::nonNegativeNumber(sizeIt.value())) {
                info = &(*s.folderInfos)[s.currentHref];
                info->size = *size;
            }
        }
        const auto fileIdIt = s.okProperties.constFind(QStringLiteral("fileid"));
        if (fileIdIt != s.okProperties.constEnd()) {
            if (!info) {
                info = &(*s.folderInfos)[s.currentHref];
            }
            info->fileId = fileIdIt.value().toUtf8();
        }
    }
    QString name = s.currentHref;
    if (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    s.entriesSignalled = true;
    emit directoryListingIterated(name, s.okProperties);
}

// One token of the body; false once the body is refused. The element whose content is read
// (a property, an href) is followed across tokens, so that the body may stop anywhere and
// go on with its next piece.
template<typename Reader>
bool LsColXMLParser::handleToken(Reader &reader, QXmlStreamReader::TokenType type)
{
    using Capture = State::Capture;
    State &s = *_state;

    switch (s.capture) {
    case Capture::None:
        break;
    case Capture::Href:
    case Capture::Status:
        if (type == QXmlStreamReader::Characters || type == QXmlStreamReader::EntityReference) {
            s.captureText += reader.text();
        } else if (type == QXmlStreamReader::StartElement) {
            return refuseXml(reader, xmlStreamText("Expected character data."));
        } else if (type == QXmlStreamReader::EndElement) {
            const bool isHref = s.capture == Capture::Href;
            s.capture = Capture::None;
            const QString text = std::exchange(s.captureText, QString());
            if (isHref) {
                return takeHref(text);
            }
            s.propstatIsOk = DavXml::isOkStatusLine(text);
        }
        return true;
    case Capture::Property:
        if (type == QXmlStreamReader::StartElement) {
            ++s.level;
            s.captureText += QLatin1Char('<');
            s.captureText += reader.name();
            s.captureText += QLatin1Char('>');
        } else if (type == QXmlStreamReader::Characters) {
            s.captureText += reader.text();
        } else if (type == QXmlStreamReader::EndElement) {
            if (s.level-- == 0) {
                // A later property of the same name replaces the earlier one.
                s.propstatProperties.insert(s.captureName, std::exchange(s.captureText, QString()));
                s.capture = Capture::None;
            } else {
                s.captureText += QLatin1String("</");
                s.captureText += reader.name();
                s.captureText += QLatin1Char('>');
            }
        }
        return true;
    case Capture::ResourceType:
        // Other resource types, or a "collection" of another namespace, are no folders.
        if (type == QXmlStreamReader::StartElement) {
            if (s.level == 0 && reader.namespaceUri() == davNamespace && reader.name() == QLatin1String("collection")) {
                s.isCollection = true;
            }
            ++s.level;
        } else if (type == QXmlStreamReader::EndElement) {
            if (s.level-- == 0) {
                s.propstatProperties.insert(s.captureName, s.isCollection ? QString(collectionMarker) : QString());
                s.capture = Capture::None;
            }
        }
        return true;
    case Capture::Skip:
        if (type == QXmlStreamReader::StartElement) {
            ++s.level;
        } else if (type == QXmlStreamReader::EndElement && s.level-- == 0) {
            s.capture = Capture::None;
        }
        return true;
    }

    if (type == QXmlStreamReader::StartElement) {
        if (s.insideProp) {
            s.level = 0;
            s.captureName = DavXml::propertyKey(reader.name());
            if (!DavXml::isExpectedProperty(reader.namespaceUri(), s.captureName)) {
                qCDebug(lcLsColJob) << "Ignoring the property" << s.captureName << "of the namespace" << reader.namespaceUri();
                s.capture = Capture::Skip;
            } else if (reader.namespaceUri() == davNamespace && s.captureName == QLatin1String("resourcetype")) {
                s.isCollection = false;
                s.capture = Capture::ResourceType;
            } else {
                s.captureText.clear();
                s.capture = Capture::Property;
            }
            return true;
        }
        if (reader.namespaceUri() != davNamespace) {
            return true;
        }
        const auto name = reader.name();
        if (name == QLatin1String("multistatus")) {
            s.seenMultistatus = true;
        } else if (name == QLatin1String("response")) {
            s.insideResponse = true;
            s.insidePropstat = false;
            s.currentHref.clear();
            s.rawHref.clear();
            s.hrefCount = 0;
            s.hrefProblem = nullptr;
            s.okProperties.clear();
        } else if (!s.insideResponse) {
            return true;
        } else if (name == QLatin1String("href") && !s.insidePropstat) {
            s.captureText.clear();
            s.capture = Capture::Href;
        } else if (name == QLatin1String("propstat")) {
            s.insidePropstat = true;
            s.propstatIsOk = false;
            s.propstatProperties.clear();
        } else if (name == QLatin1String("status") && s.insidePropstat) {
            s.captureText.clear();
            s.capture = Capture::Status;
        } else if (name == QLatin1String("prop") && s.insidePropstat) {
            s.insideProp = true;
        }
    } else if (type == QXmlStreamReader::EndElement && reader.namespaceUri() == davNamespace) {
        const auto name = reader.name();
        if (name == QLatin1String("prop")) {
            s.insideProp = false;
        } else if (name == QLatin1String("propstat") && s.insidePropstat) {
            // Properties of any other status are absent, never empty values; a later 200
            // propstat replaces an earlier one.
            if (s.propstatIsOk) {
                s.okProperties = s.propstatProperties;
            }
            s.propstatProperties.clear();
            s.propstatIsOk = false;
            s.insidePropstat = false;
        } else if (name == QLatin1String("response") && s.insideResponse) {
            finishResponse();
            s.insideResponse = false;
        }
    }
    return true;
}

} // namespace TWC

#include "moc_lscolxmlparser.cpp"
