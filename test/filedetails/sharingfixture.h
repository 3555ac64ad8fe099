#pragma once

// What the sharing tests share: the parameters a request carried as the server read them, a
// wait for the end of a job, and the server's capabilities with the sharing part changed.

#include "folderfixture.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"
#include "vfs.h"

#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>

namespace SharingFixture {

using TestUtils::TestServer;

inline const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");
inline const QString shareesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

// Query and form body, decoded, without the "format" every request carries.
inline QMap<QString, QString> sentParameters(const TestServer::RecordedRequest &request)
{
    QMap<QString, QString> out;
    for (const auto &part : { request.query, request.body }) {
        const QUrlQuery query(QString::fromUtf8(part));
        for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (name != QLatin1String("format")) {
                out.insert(name, value);
            }
        }
    }
    return out;
}

// The requests of the sharing API since the log was cleared, as "METHOD path".
inline QStringList sharingRequests(TestServer &server)
{
    QStringList out;
    for (const auto &request : server.recordedRequests()) {
        if (request.path.startsWith(QLatin1String("/ocs/v2.php/apps/files_sharing/"))) {
            out.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
    }
    return out;
}

// The server's capabilities with `change` applied to "files_sharing" (a path of keys to a value).
inline bool setSharingCapability(TestServer &server, const QStringList &keys, const QJsonValue &value)
{
    auto capabilities = server.capabilities();
    std::function<QJsonObject(QJsonObject, int)> apply = [&](QJsonObject object, int depth) {
        if (depth == keys.size() - 1) {
            object.insert(keys.at(depth), value);
        } else {
            object.insert(keys.at(depth), apply(object.value(keys.at(depth)).toObject(), depth + 1));
        }
        return object;
    };
    capabilities.insert(QStringLiteral("files_sharing"), apply(capabilities.value(QStringLiteral("files_sharing")).toObject(), 0));
    return server.setCapabilities(capabilities);
}

// A share made on the server as another client would (form fields as the API takes them).
inline bool createShareOnServer(TestServer &server, const QByteArray &form)
{
    const auto answer = server.request("POST", sharesPath.toUtf8() + "?format=json", form,
        { { "Authorization", server.authorizationHeader() }, { "OCS-APIREQUEST", "true" },
            { "Content-Type", "application/x-www-form-urlencoded" } });
    return answer.status == 200;
}

// A journal row of a synced entry.
inline TWC::SyncJournalFileRecord syncedRecord(const QString &path, ItemType type)
{
    TWC::SyncJournalFileRecord rec;
    rec._path = path.toUtf8();
    rec._type = type;
    rec._etag = "e";
    rec._modtime = 1700000000;
    rec._fileId = "1";
    rec._remotePerm = TWC::RemotePermissions::fromDbValue("RGDNVCKW");
    return rec;
}

// The registry's folder "root" on a local folder synced with the server's root, such as a
// SyncFixture's; null when it could not be made.
inline TWC::Folder *addRootFolder(TWC::FolderMan &folderMan, TWC::AccountState *state, const QString &localPath)
{
    TWC::FolderDefinition definition;
    definition.alias = QStringLiteral("root");
    definition.localPath = TWC::FolderDefinition::prepareLocalPath(localPath);
    definition.targetPath = TWC::FolderDefinition::prepareTargetPath(QStringLiteral("/"));
    return folderMan.addFolder(state, definition);
}

// A folder of the registry in suffix mode (its local folder below the fixture's home, named
// after the alias), synced with `serverFolder`; null when it could not be made.
inline TWC::Folder *addSuffixFolder(FolderFixture::Fixture &f, const QString &alias, const QString &serverFolder)
{
    const QString localRoot = f.home() + QStringLiteral("/local/") + alias;
    QDir().mkpath(localRoot);
    TWC::FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = TWC::FolderDefinition::prepareLocalPath(localRoot);
    definition.targetPath = TWC::FolderDefinition::prepareTargetPath(serverFolder);
    definition.virtualFilesMode = TWC::Vfs::WithSuffix;
    auto *folder = f.folderMan->addFolder(f.state, definition);
    return folder && folder->vfs() && folder->vfs()->mode() == TWC::Vfs::WithSuffix ? folder : nullptr;
}

} // namespace SharingFixture
