/*
 * Holds the metadata of one end-to-end encrypted folder: its metadata keys, key checksums, users
 * with their wrapped keys, file entries and file drop, and it works out which metadata version the
 * server copy uses. A constructor either parses the server's metadata or builds empty metadata. A
 * nested folder whose top folder's keys are not known first fetches that folder's metadata through
 * EncryptedFolderMetadataHandler, and continues in slotRootE2eeFolderMetadataReceived. Each setup
 * path ends in setupComplete, queued on the event loop so it arrives after construction. Adding or
 * removing a user rotates the encryption key and rewraps it for all users, and restores the old
 * state if a wrap fails.
 */
#include "encryption/foldermetadata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptedfoldermetadatahandler.h"
#include "encryption/encryptionhelper.h"
#include "services/clientstatusreportingcommon.h"

#include "checksums.h"
#include "utility.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcCseMetadata, "vantory.metadata", QtInfoMsg)

namespace {
    // Metadata keys are 16 bytes, and verifyMetadataKey compares the checksum of only this many
    // leading bytes.
    constexpr qsizetype metadataKeySize = 16;

    // Unknown or empty text falls back to Version1, so metadata without any version field counts
    // as the first version; both "2.0" and "2" map to Version2_0.
    FolderMetadata::MetadataVersion versionFromText(const QString &text)
    {
        using V = FolderMetadata::MetadataVersion;
        if (text == QLatin1String("1.2")) {
            return V::Version1_2;
        }
        if (text == QLatin1String("2.0") || text == QLatin1String("2")) {
            return V::Version2_0;
        }
        if (text == QLatin1String("2.1")) {
            return V::Version2_1;
        }
        return V::Version1;
    }

    // Maps the server's end-to-end encryption API version to a metadata version by thresholds: 2.1
    // gives Version2_0, 1.5 gives Version1_2, 1.0 gives Version1 and 0.5 gives VersionUndefined.
    FolderMetadata::MetadataVersion versionFromApiVersion(double apiVersion)
    {
        using V = FolderMetadata::MetadataVersion;
        if (apiVersion >= 2.0) {
            return V::Version2_0;
        }
        if (apiVersion >= 1.2) {
            return V::Version1_2;
        }
        if (apiVersion >= 1.0) {
            return V::Version1;
        }
        return V::VersionUndefined;
    }

    // Relies on the enum order, in which every 2.x version comes at or after Version2_0.
    bool isVersion2(FolderMetadata::MetadataVersion version)
    {
        return version >= FolderMetadata::MetadataVersion::Version2_0;
    }
}

// Starts from the top folder's keys and checksums in rootEncryptedFolderInfo, plus the server's
// metadata and signature. The path is stored without leading or trailing slash, so "/a/b/" becomes
// "a/b".
FolderMetadata::FolderMetadata(QSharedPointer<Account> account,
    const QString &remotePath,
    const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
    const QByteArray &signature,
    FolderType folderType,
    QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _remotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remotePath)))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _initialSignature(signature)
{
    // Set before any key handling, because slotRootE2eeFolderMetadataReceived asks
    // isVersion2AndUp.
    _existingMetadataVersion = setupVersionFromExistingMetadata(metadata);
    // A nested folder has no keys of its own: without its top folder's keys it can only be
    // read once they were fetched.
    if (folderType == FolderType::Nested && !rootEncryptedFolderInfo.keysSet() && !rootEncryptedFolderInfo.path.isEmpty()) {
        // Setup continues when the fetch finishes, in slotRootE2eeFolderMetadataReceived.
        startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
        return;
    }
    // Also reached by a nested folder whose top-folder path is empty: it goes on with whatever
    // keys it was given.
    initMetadata();
}

// For a folder with no metadata yet: there is no parent object and no initial metadata, so empty
// metadata is built at once.
FolderMetadata::FolderMetadata(QSharedPointer<Account> account, const QString &remotePath, FolderType folderType)
    : _account(std::move(account))
    , _remotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remotePath)))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    initEmptyMetadata();
}

FolderMetadata::~FolderMetadata() = default;

void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    // Kept in the member so that the slot can read the fetched folderMetadata later.
    _encryptedFolderMetadataHandler.reset(new EncryptedFolderMetadataHandler(
        _account, Utility::trailingSlashPath(_remotePath) + path, _remotePath, nullptr, QStringLiteral("/")));
    connect(_encryptedFolderMetadataHandler.data(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    // Fetched with default root info, and empty metadata is accepted.
    _encryptedFolderMetadataHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    // A failed fetch is reported, but setup still goes on with the keys as given, so setupComplete
    // is emitted either way.
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    const auto rootMetadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The top folder's encryption key is taken whenever its metadata is valid and version 2 or
    // later. The decryption key and checksums are taken only when this folder's own metadata is
    // version 2 or later as well.
    if (statusCode == 200 && rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _keyChecksums = rootMetadata->keyChecksums();
        }
    }
    initMetadata();
}

void FolderMetadata::initMetadata()
{
    // No server metadata means the folder is new.
    if (_initialMetadata.isEmpty()) {
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(_initialMetadata);
    // Setup still completes with a missing key; only this warning shows it.
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    }
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    // Queued rather than emitted directly, so a signal raised inside a constructor reaches slots
    // connected after the constructor returns.
    QTimer::singleShot(0, this, [this] { emit setupComplete(); });
}

void FolderMetadata::initEmptyMetadata()
{
    // Below API 2.0 a random legacy key is made. From 2.0 on, only a top folder gets a key, by
    // adding the account's own user.
    if (_account->capabilities().clientSideEncryptionVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        const auto certificateType = _account->e2e()->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                                                : CertificateType::SoftwareVantoryCertificate;
        // addUser rotates in a new encryption key and wraps it for this first user.
        if (!addUser(_account->davUser(), _account->e2e()->getCertificate(), certificateType)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            emitSetupComplete();
            return;
        }
        // On a new top folder one key serves for both encryption and decryption.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    // A nested 2.x folder reaches here with no keys of its own and is still marked valid.
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    // Valid only if a key was actually generated.
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

void FolderMetadata::fail(const QString &reason) const
{
    qCWarning(lcCseMetadata).noquote() << reason;
    reportError();
}

void FolderMetadata::reportError() const
{
    // Nothing is reported when no account is held.
    if (_account) {
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
    }
}

// ---- versions ---------------------------------------------------------------------------------

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    // Unwraps the OCS response: ocs.data.meta-data is a JSON string that is parsed again as JSON.
    // The version comes from metadata.version if present, otherwise from the top-level version
    // field. Numbers become text with one decimal, so 1.2 gives "1.2" and the integer 2 gives
    // "2.0". With no version field the text stays empty and versionFromText returns Version1.
    const auto answer = QJsonDocument::fromJson(metadata);
    const auto text = answer.object()[QLatin1String("ocs")][QLatin1String("data")][QLatin1String("meta-data")].toString();
    const auto document = QJsonDocument::fromJson(text.toLocal8Bit()).object();

    QString version;
    const auto inner = document.value(QLatin1String("metadata")).toObject();
    if (inner.contains(QLatin1String("version"))) {
        const auto value = inner.value(QLatin1String("version"));
        // Here every number, whole or not, is printed with one decimal.
        version = value.isString() ? value.toString() : QString::number(value.toDouble(), 'f', 1);
    } else if (document.contains(QLatin1String("version"))) {
        const auto value = document.value(QLatin1String("version"));
        if (value.isString()) {
            version = value.toString();
        } else if (value.toVariant().typeId() == QMetaType::Double) {
            version = QString::number(value.toDouble(), 'f', 1);
        } else {
            version = QString::number(value.toInteger()) + QStringLiteral(".0");
        }
    }
    return versionFromText(version);
}

bool FolderMetadata::isVersion2AndUp() const
{
    return isVersion2(_existingMetadataVersion);
}

FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    // Reflects what the server supports now, not what the stored metadata uses.
    return versionFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    // True when the server supports a newer version than the stored metadata, for example existing
    // 1.2 metadata on a server with API 2.0.
    return _existingMetadataVersion < latestSupportedMetadataVersion();
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(MetadataVersion version)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
    // Both 2.x versions share one status, so converting that status back gives Version2_0 even for
    // 2.1 metadata.
    switch (version) {
    case MetadataVersion::Version1:
        return S::Encrypted;
    case MetadataVersion::Version1_2:
        return S::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return S::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return S::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case S::Encrypted:
        return MetadataVersion::Version1;
    case S::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case S::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case S::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

// ---- keys -------------------------------------------------------------------------------------

QByteArray FolderMetadata::encryptDataForCertificate(const CertificateInformation &certificate, const QByteArray &data) const
{
    auto *e2e = _account->e2e();
    // Uses the engine's padding mode. A missing or empty result is reported and returned as an
    // empty array, so callers only need to test for emptiness.
    const auto result = EncryptionHelper::encryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, data);
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportError();
        return {};
    }
    return *result;
}

QByteArray FolderMetadata::decryptDataWithOwnKey(const QByteArray &fingerprint, const QByteArray &base64Data) const
{
    auto *e2e = _account->e2e();
    // Finds the account's own certificate by fingerprint; the helper reopens the token if its
    // session has ended.
    const auto certificate = e2e->getCertificateInformationByFingerprint(fingerprint);
    const auto result = EncryptionHelper::decryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, base64Data);
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    return *result;
}

void FolderMetadata::createNewMetadataKeyForEncryption()
{
    // Only the top folder owns keys; for any other folder this does nothing.
    if (!_isRootEncryptedFolder) {
        return;
    }
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    if (!_metadataKeyForEncryption.isEmpty()) {
        // Each new key's checksum is added and the older ones are kept, so keys used before still
        // pass verifyMetadataKey.
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
    }
}

bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    // Checksums exist only from version 2 on, so older metadata accepts any key.
    if (!isVersion2(_existingMetadataVersion)) {
        return true;
    }
    if (metadataKey.size() < metadataKeySize) {
        return false;
    }
    // Only the first 16 bytes count, and with no checksums recorded every key of at least that
    // size passes. Example: a 32-byte key passes when the checksum of its first 16 bytes is in the
    // set.
    return _keyChecksums.isEmpty() || _keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)));
}

// ---- users ------------------------------------------------------------------------------------

bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    const auto kind = certificateType == CertificateType::HardwareCertificate
        ? CertificateInformation::CertificateType::HardwareCertificate
        : CertificateInformation::CertificateType::SoftwareVantoryCertificate;
    const CertificateInformation information(kind, {}, QSslCertificate(certificate));
    if (userId.isEmpty() || certificate.isNull() || !information.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (information.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                              : "certificate of share receiver user cannot encrypt");
        return false;
    }

    // Nothing changes unless the new key reaches every user: a user stored with a key that
    // could not be wrapped would be locked out of the folder.
    const auto previousKey = _metadataKeyForEncryption;
    const auto previousChecksums = _keyChecksums;
    const auto previousUsers = _folderUsers;
    // A new key on every change of users, so the newcomer is wrapped with the same key that
    // everybody else receives below.
    createNewMetadataKeyForEncryption();
    const auto wrappedKey = _metadataKeyForEncryption.isEmpty()
        ? QByteArray()
        : encryptDataForCertificate(information, _metadataKeyForEncryption);
    // Users have not been touched yet, so restoring the key and checksums is enough.
    if (wrappedKey.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. The metadata key could not be encrypted for" << userId;
        _metadataKeyForEncryption = previousKey;
        _keyChecksums = previousChecksums;
        return false;
    }
    // Inserting under an existing userId replaces that user's entry.
    _folderUsers.insert(userId, {userId, certificate.toPem(), wrappedKey});
    // Rewraps the new key for every user, the new one included; if that fails, everything saved
    // above is restored.
    if (!updateUsersEncryptedMetadataKey()) {
        _metadataKeyForEncryption = previousKey;
        _keyChecksums = previousChecksums;
        _folderUsers = previousUsers;
        return false;
    }
    return true;
}

bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    const auto previousKey = _metadataKeyForEncryption;
    const auto previousChecksums = _keyChecksums;
    const auto previousUsers = _folderUsers;
    // The key is rotated and rewrapped for the users who remain; removing an unknown userId still
    // rotates the key.
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    if (!updateUsersEncryptedMetadataKey()) {
        _metadataKeyForEncryption = previousKey;
        _keyChecksums = previousChecksums;
        _folderUsers = previousUsers;
        return false;
    }
    return true;
}

bool FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return false;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return false;
    }
    // Wrap for everybody first and only then replace: a user left with an empty or stale key
    // could not read what is written next.
    QHash<QString, QByteArray> wrappedKeys;
    // Each stored PEM is parsed again. One certificate that cannot take the key stops the whole
    // update and leaves all users unchanged.
    for (auto it = _folderUsers.cbegin(); it != _folderUsers.cend(); ++it) {
        const CertificateInformation information(nullptr, QSslCertificate(it->certificatePem, QSsl::Pem));
        const auto wrappedKey = encryptDataForCertificate(information, _metadataKeyForEncryption);
        if (wrappedKey.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!" << it.key();
            return false;
        }
        wrappedKeys.insert(it.key(), wrappedKey);
    }
    for (auto it = wrappedKeys.cbegin(); it != wrappedKeys.cend(); ++it) {
        _folderUsers[it.key()].encryptedMetadataKey = it.value();
    }
    return true;
}

void FolderMetadata::updateSelfCertificate()
{
    // Only the stored PEM is replaced; the wrapped key in that entry stays as it was.
    const auto self = _folderUsers.find(_account->davUser());
    if (self != _folderUsers.end()) {
        self->certificatePem = _account->e2e()->getCertificate().toPem();
    }
}

// Keeps the PEM of each user whose certificate may sign metadata. That is the account's own
// certificate under its own user id, or one whose common name is exactly the user id and which the
// server signed. Entries holding no certificate, or more than one, are skipped.
QList<QByteArray> FolderMetadata::trustedSignerCertificates() const
{
    const auto *e2e = _account->e2e();
    QList<QByteArray> trusted;
    for (const auto &user : std::as_const(_folderUsers)) {
        const auto certificates = QSslCertificate::fromData(user.certificatePem, QSsl::Pem);
        if (certificates.size() != 1 || certificates.first().isNull()) {
            continue;
        }
        const auto &certificate = certificates.first();
        // Base64 of the SHA-256 digest, the form in which the account's own certificates are
        // compared.
        const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
        const bool ownCertificate = user.userId == _account->davUser()
            && e2e->isOwnCertificate(fingerprint);
        const bool issuedByServer = certificate.subjectInfo(QSslCertificate::CommonName) == QStringList{user.userId}
            && e2e->isSignedByServer(certificate);
        if (ownCertificate || issuedByServer) {
            trusted.append(user.certificatePem);
        } else {
            qCInfo(lcCseMetadata) << "The certificate of folder user" << user.userId
                                  << "is not signed by the server; it cannot sign the metadata";
        }
    }
    return trusted;
}

// ---- entries ----------------------------------------------------------------------------------

bool FolderMetadata::isOriginalFilenameValid(const QString &name)
{
    // Rejects names that could be read as a path or point outside the folder: empty, ".", "..",
    // either separator, and NUL.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0'))) {
        return false;
    }
    // Placed after a single slash, the name must come out of QDir::cleanPath unchanged;
    // "report.pdf" gives "/report.pdf" and passes.
    const QString path = QLatin1Char('/') + name;
    return QDir::cleanPath(path) == path;
}

bool FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    if (!isOriginalFilenameValid(f.originalFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportError();
        return false;
    }
    // An entry with the same original name is dropped first, so adding works as replacing.
    removeEncryptedFile(f.originalFilename);
    _files.append(f);
    return true;
}

bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    // Stops at the first match; since addEncryptedFile always removes before appending, there is
    // at most one entry per name.
    for (qsizetype i = 0; i < _files.size(); ++i) {
        if (_files.at(i).originalFilename == originalFilename) {
            _files.removeAt(i);
            return true;
        }
    }
    return false;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

void FolderMetadata::setFileDrop(const QJsonObject &fileDrop)
{
    _fileDrop = fileDrop;
}

} // namespace TWC

#include "moc_foldermetadata.cpp"
