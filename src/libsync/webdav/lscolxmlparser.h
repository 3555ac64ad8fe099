#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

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

    // False for an XML error, a body without multistatus, or an href outside expectedPath;
    // entries completed before that have been signalled.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
};

} // namespace TWC
