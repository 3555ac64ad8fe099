#pragma once

#include "webdav/simplefilejob.h"

#include <QMap>

namespace TWC {

// One WebDAV DELETE, on a path below the account's WebDAV root or on a full URL, with the
// caller's extra headers. Reports through finishedSignal() and deletes itself.
class TWC_SYNC_EXPORT DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    DeleteJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);
    DeleteJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

    // Take effect only when set before start().
    QByteArray folderToken() const { return _folderToken; }
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }
    bool skipTrashbin() const { return _skipTrashbin; }
    void setSkipTrashbin(bool skipTrashbin) { _skipTrashbin = skipTrashbin; }

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace TWC
