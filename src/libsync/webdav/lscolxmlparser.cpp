#include "lscolxmlparser.h"

#include "lscoljob.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace TWC {

namespace {
    const auto davNamespace = QLatin1String("DAV:");

    bool needsSegmentNormalisation(const QString &path)
    {
        return !path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("//"))
            || path.contains(QLatin1String("/./")) || path.contains(QLatin1String("/../"))
            || path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/.."));
    }

    // The path an href names: percent-decoded, taken as a local path with "." and ".."
    // resolved; a trailing "/" stays. Most hrefs need no resolving, and the URL round trip
    // is kept for those that do.
    QString hrefToPath(const QString &text)
    {
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
        if (!needsSegmentNormalisation(decoded)) {
            return decoded;
        }
        return QUrl::fromLocalFile(decoded).adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    }

    // Whether the href is the listed collection itself or lies below it; a sibling whose
    // name merely starts with the same letters is outside.
    bool isInsideExpectedPath(const QString &path, const QString &expectedPath)
    {
        if (!path.startsWith(expectedPath)) {
            return false;
        }
        if (path.size() == expectedPath.size() || expectedPath.endsWith(QLatin1Char('/'))) {
            return true;
        }
        return path.at(expectedPath.size()) == QLatin1Char('/');
    }

    // The content of the current element up to its own end tag, with nested elements written
    // as bare "<name>" and "</name>" (prefixes and attributes dropped).
    QString readContentsAsString(QXmlStreamReader &reader)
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
}

LsColXMLParser::LsColXMLParser() = default;

bool LsColXMLParser::parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QString currentHref;
    QMap<QString, QString> currentTmpProperties;
    QMap<QString, QString> currentHttp200Properties;
    bool currentPropsHaveHttp200 = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool insideMultiStatus = false;
    QStringList folders;

    QXmlStreamReader reader(xml);
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));

    while (!reader.atEnd()) {
        const auto type = reader.readNext();

        if (type == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (reader.namespaceUri() == davNamespace) {
                if (name == QLatin1String("href")) {
                    const QString hrefPath = hrefToPath(reader.readElementText());
                    if (!isInsideExpectedPath(hrefPath, expectedPath)) {
                        qCWarning(lcLsColJob) << "Invalid href" << hrefPath << "expected starting with" << expectedPath;
                        return false;
                    }
                    currentHref = hrefPath;
                    continue;
                } else if (name == QLatin1String("response")) {
                    continue;
                } else if (name == QLatin1String("propstat")) {
                    insidePropstat = true;
                    continue;
                } else if (name == QLatin1String("status") && insidePropstat) {
                    const QString httpStatus = reader.readElementText();
                    currentPropsHaveHttp200 = httpStatus.startsWith(QLatin1String("HTTP/1.1 200"));
                    continue;
                } else if (name == QLatin1String("prop")) {
                    insideProp = true;
                    continue;
                } else if (name == QLatin1String("multistatus")) {
                    insideMultiStatus = true;
                    continue;
                }
            }

            if (insidePropstat && insideProp) {
                const QString propertyName = name.toString();
                const QString propertyContent = readContentsAsString(reader);
                if (propertyName == QLatin1String("resourcetype") && propertyContent.contains(QLatin1String("collection"))) {
                    folders.append(currentHref);
                } else if (propertyName == QLatin1String("size")) {
                    bool ok = false;
                    const auto s = propertyContent.toLongLong(&ok);
                    if (ok && folderInfos) {
                        (*folderInfos)[currentHref].size = s;
                    }
                } else if (propertyName == QLatin1String("fileid")) {
                    if (folderInfos) {
                        (*folderInfos)[currentHref].fileId = propertyContent.toUtf8();
                    }
                }
                currentTmpProperties.insert(propertyName, propertyContent);
            }
        } else if (type == QXmlStreamReader::EndElement) {
            if (reader.namespaceUri() == davNamespace) {
                const auto name = reader.name();
                if (name == QLatin1String("response")) {
                    if (currentHref.endsWith(QLatin1Char('/'))) {
                        currentHref.chop(1);
                    }
                    emit directoryListingIterated(currentHref, currentHttp200Properties);
                    currentHref.clear();
                    currentHttp200Properties.clear();
                } else if (name == QLatin1String("propstat")) {
                    insidePropstat = false;
                    if (currentPropsHaveHttp200) {
                        currentHttp200Properties = std::move(currentTmpProperties);
                    }
                    currentTmpProperties.clear();
                    currentPropsHaveHttp200 = false;
                } else if (name == QLatin1String("prop")) {
                    insideProp = false;
                }
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColJob) << "ERROR" << reader.errorString() << xml;
        return false;
    } else if (!insideMultiStatus) {
        qCWarning(lcLsColJob) << "ERROR no WebDAV response?" << xml;
        return false;
    }

    emit directoryListingSubfolders(folders);
    emit finishedWithoutError();
    return true;
}

} // namespace TWC
