#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

namespace TWC {

struct ExtraFolderInfo;

// Streams a WebDAV multistatus body into one signal per response, so that large folders
// need no document tree.
class TWC_SYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();

    // The URL that was listed. Hrefs may be absolute URLs (RFC 4918); they are taken only
    // when they share this URL's scheme, host and port. Without it every absolute href is
    // refused.
    void setBaseUrl(const QUrl &url);

    // False for an XML error, a body without multistatus, or an href outside expectedPath;
    // entries completed before that have been signalled. Entries whose href does not name
    // expectedPath itself or one child of it by a usable name are left out with a warning.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    template<typename Reader>
    bool parseWith(Reader &reader, const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos,
        const QString &expectedPath);

    QUrl _baseUrl;
};

} // namespace TWC
