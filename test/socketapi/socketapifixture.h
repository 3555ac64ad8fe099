#pragma once

// What the socket API's tests share: a registry with a connected account of the test server,
// folders, journal records written the way a sync leaves them, and clients on the socket.

#include "folderfixture.h"
#include "socketclient.h"

#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "socketapi/socketapi.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>

namespace SocketApiFixture {

const QString versionLine = QStringLiteral("VERSION:33.0.7stable (build 42945):1.1");

struct Record
{
    QString path {};
    bool directory = false;
    QString permissions = QStringLiteral("WDNVRCK"); // empty: none known
    bool shared = false;
    bool sharedByMe = false;
    QByteArray mangledName {};
    bool encrypted = false;
    bool virtualFile = false;
    TWC::SyncJournalFileLockInfo lock {};
    QByteArray etag {}; // empty: one of the test's own
    QByteArray fileId {}; // empty: one of the test's own
    TWC::PinState pin = TWC::PinState::Inherited; // stored in the journal unless Inherited
};

// The server offers locking, sharing and encryption; runs are off so nothing changes the journal.
class Setup
{
public:
    Setup()
    {
        f.connect();
        f.folderMan->setSyncEnabled(false);
        auto capabilities = f.server->capabilities();
        auto files = capabilities.value(QLatin1String("files")).toObject();
        files.insert(QStringLiteral("locking"), QStringLiteral("1.0"));
        capabilities.insert(QStringLiteral("files"), files);
        capabilities.insert(QStringLiteral("files_sharing"),
            QJsonObject { { QStringLiteral("api_enabled"), true }, { QStringLiteral("public"), QJsonObject { { QStringLiteral("enabled"), true } } } });
        f.server->setCapabilities(capabilities);
        f.account->setCapabilities(f.server->capabilities().toVariantMap());
        a = f.addFolder(QStringLiteral("A"));
    }

    [[nodiscard]] TWC::SocketApi *api() const { return f.folderMan->socketApi(); }
    [[nodiscard]] QString local(const QString &relative, TWC::Folder *folder = nullptr) const
    {
        const QString root = (folder ? folder : a)->cleanPath();
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }

    // The item on disk (a directory, or a file with `content`) and its journal record.
    void add(const Record &r, const QByteArray &content = "data", TWC::Folder *folder = nullptr)
    {
        auto *target = folder ? folder : a;
        const QString path = local(r.path, target);
        if (r.directory) {
            QDir().mkpath(path);
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(content);
        }
        TWC::SyncJournalFileRecord record;
        record._path = r.path.toUtf8();
        record._type = r.directory ? ItemTypeDirectory : (r.virtualFile ? ItemTypeVirtualFile : ItemTypeFile);
        record._etag = r.etag.isEmpty() ? "etag-" + r.path.toUtf8() : r.etag;
        record._fileId = r.fileId.isEmpty() ? QByteArray::number(++_fileId) + "oc" : r.fileId;
        record._modtime = 1700000000;
        record._remotePerm = TWC::RemotePermissions::fromDbValue(r.permissions.toUtf8());
        record._isShared = r.shared;
        record._sharedByMe = r.sharedByMe;
        record._e2eMangledName = r.mangledName;
        if (r.encrypted) {
            record._e2eEncryptionStatus = TWC::EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        }
        record._lockstate = r.lock;
        target->journalDb().setFileRecord(record);
        if (r.pin != TWC::PinState::Inherited) {
            target->journalDb().internalPinStates().setForPath(r.path.toUtf8(), r.pin);
        }
    }

    // A folder of the account whose placeholders carry the suffix.
    TWC::Folder *addSuffixFolder(const QString &alias)
    {
        const QString localPath = f.home() + QStringLiteral("/local/") + alias;
        QDir().mkpath(localPath);
        TWC::FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = TWC::FolderDefinition::prepareLocalPath(localPath);
        definition.targetPath = TWC::FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        definition.virtualFilesMode = TWC::Vfs::WithSuffix;
        return f.folderMan->addFolder(f.state, definition);
    }

    // A local item the journal does not know.
    void addLocal(const QString &relative, bool directory = false) const
    {
        const QString path = local(relative);
        if (directory) {
            QDir().mkpath(path);
            return;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("new");
    }

    // The lines of one request, between and with its first and last line.
    QStringList ask(SocketClient &client, const QString &line, const QString &last) const
    {
        client.send(line);
        return client.takeUntil(last);
    }

    FolderFixture::Fixture f;
    TWC::Folder *a = nullptr;

private:
    int _fileId = 100;
};

} // namespace SocketApiFixture
