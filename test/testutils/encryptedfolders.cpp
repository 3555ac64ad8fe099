/*
 * Helps sync tests build end-to-end-encrypted folders on the fixture's server. An EncryptedFolders
 * keeps one CA key and caches one RSA identity per user, each certificate signed by that CA, so
 * every account set up through equip trusts the same server public key. encryptFolder and
 * makeEncryptedSubFolder run the client's EncryptFolderJob against the fixture, finding server
 * paths from journal records; storedDocument, envelope and readStored read back what the server
 * keeps. Methods that can fail answer false or an empty value and leave the reason in _error
 * through fail.
 */
#include "encryptedfolders.h"

#include "testcertificates.h"

#include "account/account.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "propagation/encryptfolderjob.h"

#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace TestUtils {

namespace {
    const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
    const QString caName = QStringLiteral("Test server CA");

    // A P-256 EC key in PEM, for certificates whose key is not RSA.
    QByteArray ecPrivateKey()
    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        // The BIO owns the buffer; the QByteArray copies it before the BIO is freed.
        const auto size = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, size);
    }

    // The same capability entry as setEncryptionApiVersion builds, as JSON so it can be merged
    // into the fixture's server capabilities.
    QJsonObject apiCapability(double apiVersion)
    {
        return {{QStringLiteral("end-to-end-encryption"),
            QJsonObject {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QString::number(apiVersion, 'f', 1)}}}};
    }
}

// _caKey signs every certificate made here and goes to each equipped account as the server's
// public key.
EncryptedFolders::EncryptedFolders(SyncFixture &fixture)
    : _fixture(fixture)
    , _caKey(makeRsaPrivateKey())
{
}

// Always false, so callers can return fail(...) directly.
bool EncryptedFolders::fail(const QString &message)
{
    _error = message;
    return false;
}

EncryptedFolders::Identity EncryptedFolders::identity(const QString &userId)
{
    // The first call for a user makes the key and a CA-signed certificate with the next serial;
    // later calls answer that same identity.
    if (!_identities.contains(userId)) {
        const auto key = makeRsaPrivateKey();
        _identities.insert(userId,
            {userId, key,
                makeCertificate({.subjectKeyPem = key, .commonName = userId, .issuerKeyPem = _caKey, .issuerName = caName, .serial = ++_serial})});
    }
    return _identities.value(userId);
}

// Not cached: each call makes a new EC key and certificate, still CA-signed and drawing on the
// same serial counter.
EncryptedFolders::Identity EncryptedFolders::unwrappableIdentity(const QString &userId)
{
    const auto key = ecPrivateKey();
    return {userId, key,
        makeCertificate({.subjectKeyPem = key, .commonName = userId, .issuerKeyPem = _caKey, .issuerName = caName, .serial = ++_serial})};
}

void EncryptedFolders::equip(const TWC::AccountPtr &account, const Identity &who, double apiVersion)
{
    // The DAV user is set first so it matches the certificate's common name.
    account->setDavUser(who.userId);
    // 0 leaves the capabilities as they are; equipFixtureAccount passes 0 because it has set the
    // version on the server already.
    if (apiVersion > 0) {
        account->setCapabilities(apiCapability(apiVersion).toVariantMap());
    }
    auto *e2e = account->e2e();
    e2e->setEncryptionCertificate({TWC::CertificateInformation::CertificateType::SoftwareVantoryCertificate, who.keyPem, who.certificate()});
    QMetaObject::invokeMethod(e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, mnemonic));
    e2e->setServerPublicKey(publicKeyPem(_caKey));
}

bool EncryptedFolders::equipFixtureAccount(double apiVersion)
{
    // The server's capabilities come first, then the account's keys.
    if (!setApiVersion(apiVersion)) {
        return false;
    }
    equip(_fixture.account(), identity(_fixture.user()), 0);
    // If equipping did not leave the encryption initialized, the reason is recorded.
    if (!_fixture.account()->e2e()->isInitialized()) {
        return fail(QStringLiteral("the account's keys are not set up"));
    }
    return true;
}

bool EncryptedFolders::setApiVersion(double apiVersion)
{
    if (!_fixture.mergeServerCapabilities(apiCapability(apiVersion))) {
        return fail(_fixture.errorString());
    }
    return true;
}

TWC::AccountPtr EncryptedFolders::offlineAccount(const Identity &who, double apiVersion)
{
    auto account = TWC::Account::create();
    equip(account, who, apiVersion);
    return account;
}

bool EncryptedFolders::encryptFolder(const QString &path)
{
    TWC::SyncJournalFileRecord record;
    _fixture.journal().getFileRecord(path, &record);
    // Only when neither the journal nor the server knows the path is the folder first marked
    // synced.
    if (!record.isValid() && _fixture.serverEntry(path).fileId.isEmpty() && !_fixture.setSynced({path + QLatin1Char('/')})) {
        return fail(_fixture.errorString());
    }
    // Read again because setSynced may have just written the record.
    _fixture.journal().getFileRecord(path, &record);
    // A folder inside an encrypted one has another name on the server.
    const auto serverPath = record._e2eMangledName.isEmpty() ? path : QString::fromUtf8(record._e2eMangledName);
    const auto entry = _fixture.serverEntry(serverPath);

    TWC::EncryptFolderJob job(_fixture.account(), &_fixture.journal(), serverPath, path, QStringLiteral("/"), entry.fileId);
    QList<QVariantList> arguments;
    // runUntil starts the job and collects the arguments of finished; false means it did not
    // finish within the default timeout.
    if (!SyncFixture::runUntil(&job, &TWC::EncryptFolderJob::finished, [&job] { job.start(); }, SyncFixture::defaultTimeoutMs, &arguments)) {
        return fail(QStringLiteral("encrypting %1 came to no end").arg(path));
    }
    // The first emission's first argument is the job's status, compared to Success.
    if (arguments.first().first().toInt() != TWC::EncryptFolderJob::Success) {
        return fail(QStringLiteral("encrypting %1 failed: %2").arg(path, job.errorString()));
    }
    return true;
}

QString EncryptedFolders::makeEncryptedSubFolder(const QString &parent, const QString &name)
{
    TWC::SyncJournalFileRecord parentRecord;
    if (!_fixture.journal().getFileRecord(parent, &parentRecord) || !parentRecord.isValid()) {
        fail(QStringLiteral("no journal record for %1").arg(parent));
        return {};
    }
    const auto parentServerPath = parentRecord._e2eMangledName.isEmpty() ? parent : QString::fromUtf8(parentRecord._e2eMangledName);
    // The server folder gets a random name under the parent's server path, while the local folder
    // keeps the readable name.
    const auto serverPath = parentServerPath + QLatin1Char('/') + QString::fromLatin1(TWC::EncryptionHelper::generateRandomFilename());
    if (!_fixture.serverMkdir(serverPath) || !_fixture.localMkdir(parent + QLatin1Char('/') + name)) {
        fail(_fixture.errorString());
        return {};
    }
    const auto entry = _fixture.serverEntry(serverPath);

    TWC::SyncJournalFileRecord record;
    // Written by hand so encryptFolder finds the mangled name and the server's file id, etag and
    // permissions in the journal.
    record._path = (parent + QLatin1Char('/') + name).toUtf8();
    record._type = ItemTypeDirectory;
    record._fileId = entry.fileId;
    record._etag = entry.etag;
    record._remotePerm = entry.permissions;
    record._modtime = SyncFixture::defaultMtime;
    record._e2eMangledName = serverPath.toUtf8();
    if (const auto result = _fixture.journal().setFileRecord(record); !result) {
        fail(result.error());
        return {};
    }
    if (!encryptFolder(parent + QLatin1Char('/') + name)) {
        return {};
    }
    // The server path on success; an empty string on any failure, with the reason in _error.
    return serverPath;
}

QJsonObject EncryptedFolders::storedDocument(const QString &serverPath)
{
    // An empty object when the stored metadata is not a JSON object.
    return QJsonDocument::fromJson(_fixture.server().e2eFolder(serverPath).metadata).object();
}

// Wraps a document as {"ocs":{"data":{"meta-data":"<compact JSON string>"}}}, the body readStored
// hands to FolderMetadata.
QByteArray EncryptedFolders::envelope(const QJsonObject &document)
{
    const QJsonObject data {{QStringLiteral("meta-data"), QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(QJsonObject {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("data"), data}}}}).toJson(QJsonDocument::Compact);
}

QSharedPointer<TWC::FolderMetadata> EncryptedFolders::readStored(const QString &serverPath, const TWC::AccountPtr &account,
    const QString &topPath, const QByteArray &key, const QSet<QByteArray> &keyChecksums)
{
    const auto folder = _fixture.server().e2eFolder(serverPath);
    // Null when the server has no such folder or it holds no metadata.
    if (!folder.ok || !folder.hasMetadata) {
        return {};
    }
    // An empty topPath reads the folder as the encrypted root at "/"; otherwise as nested under
    // topPath.
    const bool top = topPath.isEmpty();
    const TWC::RootEncryptedFolderInfo info(top ? QStringLiteral("/") : topPath, key, key, keyChecksums, 0);
    auto metadata = QSharedPointer<TWC::FolderMetadata>::create(account, QStringLiteral("/"),
        envelope(QJsonDocument::fromJson(folder.metadata).object()), info, folder.signature,
        top ? TWC::FolderMetadata::FolderType::Root : TWC::FolderMetadata::FolderType::Nested);
    QSignalSpy setup(metadata.data(), &TWC::FolderMetadata::setupComplete);
    // On timeout the reason is recorded, but the metadata is returned either way.
    if (!setup.wait(SyncFixture::defaultTimeoutMs)) {
        fail(QStringLiteral("the metadata of %1 was not set up").arg(serverPath));
    }
    return metadata;
}

} // namespace TestUtils
