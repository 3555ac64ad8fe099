#include "lscolxmlparser.h"

#include "davxml.h"
#include "fastxmlreader.h"
#include "lscoljob.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace TWC {

namespace {
    const auto davNamespace = QLatin1String("DAV:");
    const auto collectionMarker = QLatin1String("<collection></collection>");
    constexpr qsizetype hrefLogLimit = 512;
    constexpr qsizetype fastReaderLimit = 4 * 1024 * 1024;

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

    // The content of the current element up to its own end tag, with nested elements written
    // as bare "<name>" and "</name>" (prefixes and attributes dropped).
    template<typename Reader>
    QString readContentsAsString(Reader &reader)
    {
        QString result;
        int level = 0;
        do {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                level++;
                result += QLatin1Char('<');
                result += reader.name();
                result += QLatin1Char('>');
            } else if (type == QXmlStreamReader::Characters) {
                result += reader.text();
            } else if (type == QXmlStreamReader::EndElement) {
                level--;
                if (level < 0) {
                    break;
                }
                result += QLatin1String("</");
                result += reader.name();
                result += QLatin1Char('>');
            }
        } while (!reader.atEnd());
        return result;
    }

    // Whether the current resourcetype element holds a DAV collection element as a direct
    // child; other resource types, or a "collection" of another namespace, are no folders.
    template<typename Reader>
    bool readIsCollection(Reader &reader)
    {
        bool isCollection = false;
        int level = 0;
        while (!reader.atEnd()) {
            const auto type = reader.readNext();
            if (type == QXmlStreamReader::StartElement) {
                if (level == 0 && reader.namespaceUri() == davNamespace && reader.name() == QLatin1String("collection")) {
                    isCollection = true;
                }
                level++;
            } else if (type == QXmlStreamReader::EndElement) {
                if (level == 0) {
                    break;
                }
                level--;
            }
        }
        return isCollection;
    }

    template<typename Reader>
    void readProperty(Reader &reader, QMap<QString, QString> &properties)
    {
        const QString name = DavXml::propertyKey(reader.name());
        if (!DavXml::isExpectedProperty(reader.namespaceUri(), name)) {
            qCDebug(lcLsColJob) << "Ignoring the property" << name << "of the namespace" << reader.namespaceUri();
            reader.skipCurrentElement();
            return;
        }
        if (reader.namespaceUri() == davNamespace && name == QLatin1String("resourcetype")) {
            properties.insert(name, readIsCollection(reader) ? QString(collectionMarker) : QString());
            return;
        }
        // A later property of the same name replaces the earlier one.
        properties.insert(name, readContentsAsString(reader));
    }

}

LsColXMLParser::LsColXMLParser() = default;

void LsColXMLParser::setBaseUrl(const QUrl &url)
{
    _baseUrl = url;
}

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    // Listings are plain XML that the fast reader takes; whatever it refuses is read by
    // QXmlStreamReader, whose results and errors are the reference. The fast reader holds all
    // tokens at once, several times the body's size: huge bodies stream through
    // QXmlStreamReader so that a giant folder costs no more memory than before.
    FastXmlReader fastReader;
    if (xml.size() <= fastReaderLimit && fastReader.load(xml, u"d", u"DAV:")) {
        return parseWith(fastReader, xml, folderInfos, expectedPath);
    }
    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
    return parseWith(reader, xml, folderInfos, expectedPath);
}

template<typename Reader>
bool LsColXMLParser::parseWith(Reader &reader, const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
    const QString &expectedPath)
{
    const QStringList expectedSegments = pathSegments(expectedPath);
    const QString expectedJoined = expectedSegments.join(QLatin1Char('/'));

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

    const auto finishResponse = [&] {
        if (hrefCount == 0) {
            qCWarning(lcLsColJob) << "Ignoring a response without href in the listing of" << expectedPath;
            return;
        }
        if (hrefProblem) {
            qCWarning(lcLsColJob) << "Ignoring the entry" << forLog(rawHref) << "in the listing of" << expectedPath
                                  << "because of" << hrefProblem;
            return;
        }
        if (okProperties.value(QStringLiteral("resourcetype")) == collectionMarker) {
            folders.append(currentHref);
        }
        if (folderInfos) {
            // One hash lookup per entry, and none for an entry without either value.
            ExtraFolderInfo *info = nullptr;
            const auto sizeIt = okProperties.constFind(QStringLiteral("size"));
            if (sizeIt != okProperties.constEnd()) {
                if (const auto size = DavXml::nonNegativeNumber(sizeIt.value())) {
                    info = &(*folderInfos)[currentHref];
                    info->size = *size;
                }
            }
            const auto fileIdIt = okProperties.constFind(QStringLiteral("fileid"));
            if (fileIdIt != okProperties.constEnd()) {
                if (!info) {
                    info = &(*folderInfos)[currentHref];
                }
                info->fileId = fileIdIt.value().toUtf8();
            }
        }
        QString name = currentHref;
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        emit directoryListingIterated(name, okProperties);
    };

    while (!reader.atEnd()) {
        const auto type = reader.readNext();

        if (type == QXmlStreamReader::StartElement) {
            if (insideProp) {
                readProperty(reader, propstatProperties);
                continue;
            }
            if (reader.namespaceUri() != davNamespace) {
                continue;
            }
            const auto name = reader.name();
            if (name == QLatin1String("multistatus")) {
                seenMultistatus = true;
            } else if (name == QLatin1String("response")) {
                insideResponse = true;
                insidePropstat = false;
                currentHref.clear();
                rawHref.clear();
                hrefCount = 0;
                hrefProblem = nullptr;
                okProperties.clear();
            } else if (!insideResponse) {
                continue;
            } else if (name == QLatin1String("href") && !insidePropstat) {
                rawHref = reader.readElementText();
                ++hrefCount;
                const Href href = resolveHref(rawHref, _baseUrl, expectedSegments, expectedJoined);
                if (href.kind == Href::Outside) {
                    qCWarning(lcLsColJob) << "Invalid href" << forLog(href.path) << "expected starting with" << expectedPath;
                    return false;
                }
                if (hrefCount > 1) {
                    hrefProblem = "several hrefs in one response";
                } else if (href.kind == Href::Refused) {
                    hrefProblem = href.reason;
                } else {
                    currentHref = href.path;
                }
            } else if (name == QLatin1String("propstat")) {
                insidePropstat = true;
                propstatIsOk = false;
                propstatProperties.clear();
            } else if (name == QLatin1String("status") && insidePropstat) {
                propstatIsOk = DavXml::isOkStatusLine(reader.readElementText());
            } else if (name == QLatin1String("prop") && insidePropstat) {
                insideProp = true;
            }
        } else if (type == QXmlStreamReader::EndElement && reader.namespaceUri() == davNamespace) {
            const auto name = reader.name();
            if (name == QLatin1String("prop")) {
                insideProp = false;
            } else if (name == QLatin1String("propstat") && insidePropstat) {
                // Properties of any other status are absent, never empty values; a later 200
                // propstat replaces an earlier one.
                if (propstatIsOk) {
                    okProperties = propstatProperties;
                }
                propstatProperties.clear();
                propstatIsOk = false;
                insidePropstat = false;
            } else if (name == QLatin1String("response") && insideResponse) {
                finishResponse();
                insideResponse = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << bodyExcerpt(xml, 4 * 1024);
        return false;
    } else if (!seenMultistatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << bodyExcerpt(xml, 4 * 1024);
        return false;
    }

    emit directoryListingSubfolders(folders);
    emit finishedWithoutError();
    return true;
}

} // namespace TWC
