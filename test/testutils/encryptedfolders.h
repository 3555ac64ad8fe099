#pragma once

// End-to-end encrypted folders on a SyncFixture, for the tests of the jobs that change them:
// key pairs issued by a test CA that plays the server's key, the fixture's account equipped
// with one of them, and folders made encrypted the way the client makes them (the server's
// flag, the first metadata stored under a lock, the journal record). Nested folders carry a
// random name on the server, which the journal keeps as the mangled name.
//
//   EncryptedFolders folders(*_fixture);
//   QVERIFY2(folders.equipFixtureAccount(), qPrintable(folders.errorString()));
//   QVERIFY2(folders.encryptFolder(QStringLiteral("Top")), qPrintable(folders.errorString()));
//   const auto sub = folders.makeEncryptedSubFolder(QStringLiteral("Top"), QStringLiteral("Sub"));

#include "syncfixture.h"

#include "encryption/foldermetadata.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

namespace TestUtils {

class EncryptedFolders
{
public:
    struct Identity
    {
        QString userId;
        QByteArray keyPem;
        QByteArray certificatePem;

        [[nodiscard]] QSslCertificate certificate() const { return QSslCertificate(certificatePem, QSsl::Pem); }
    };

    explicit EncryptedFolders(SyncFixture &fixture);

    [[nodiscard]] QString errorString() const { return _error; }

    // Issued on first use, then the same for the life of this object.
    Identity identity(const QString &userId);
    // A certificate with an EC key: valid and signed, but no metadata key can be wrapped for it.
    Identity unwrappableIdentity(const QString &userId);

    // The fixture's account with the identity of its user and the API version `apiVersion`
    // announced by the server and known to the account.
    bool equipFixtureAccount(double apiVersion = 2.0);
    bool setApiVersion(double apiVersion);
    // An account of its own (no server) that reads documents as `who` would.
    TWC::AccountPtr offlineAccount(const Identity &who, double apiVersion = 2.0);

    // Makes the folder `path` (on the server; created with its journal record when missing)
    // end-to-end encrypted through the client's folder encryption job.
    bool encryptFolder(const QString &path);
    // A folder below the encrypted folder `parent`, named `name` in the journal and a new random
    // name on the server, made encrypted in turn. Its server path (relative to the user's root,
    // the journal's mangled name), empty on failure.
    QString makeEncryptedSubFolder(const QString &parent, const QString &name);

    // The document the server stores for the folder at `serverPath`, read by `account` as a top
    // folder (empty `topPath`) or below the top folder `topPath` with the given keys; null when
    // nothing is stored, else check isValid().
    QSharedPointer<TWC::FolderMetadata> readStored(const QString &serverPath, const TWC::AccountPtr &account,
        const QString &topPath = {}, const QByteArray &key = {}, const QSet<QByteArray> &keyChecksums = {});
    // The stored document as JSON (the inner document, not the OCS answer around it).
    QJsonObject storedDocument(const QString &serverPath);
    // Wraps a document as the server's metadata answer.
    static QByteArray envelope(const QJsonObject &document);

private:
    bool fail(const QString &message);
    void equip(const TWC::AccountPtr &account, const Identity &who, double apiVersion);

    SyncFixture &_fixture;
    QByteArray _caKey;
    long _serial = 1;
    QHash<QString, Identity> _identities;
    QString _error;
};

} // namespace TestUtils
