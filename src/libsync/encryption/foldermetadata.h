#pragma once

#include "encryption/rootencryptedfolderinfo.h"
#include "encryptionstatusenums.h"
#include "twcsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

class QJsonDocument;
class QJsonValue;

namespace TWC {

class Account;
class CertificateInformation;
class EncryptedFolderMetadataHandler;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

// The decoded metadata of one end-to-end encrypted folder: the clear names, keys and tags of
// its entries and, for the top folder of an encrypted tree, the users who may read the tree.
// Built from the server's answer (or empty for a new folder); setup ends with `setupComplete`
// from the event loop, after which `isValid()` tells whether the folder can be used. Shared
// through a QSharedPointer by the jobs of one folder change, main thread only; nothing here
// talks to the server.
//
// Readers and writers of the document formats live beside this file: version 2.x in
// foldermetadata_v2.cpp, version 1.x in foldermetadata_v1.cpp.
class TWC_SYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT
public:
    enum class FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum class CertificateType {
        SoftwareVantoryCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    enum class MetadataVersion {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    struct EncryptedFile
    {
        QByteArray encryptionKey {};
        QByteArray mimetype {};
        QByteArray initializationVector {};
        QByteArray authenticationTag {};
        QString encryptedFilename {};
        QString originalFilename {};

        [[nodiscard]] bool isDirectory() const
        {
            return mimetype.isEmpty() || mimetype == "inode/directory" || mimetype == "httpd/unix-directory";
        }
    };

    struct UserWithFolderAccess
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    struct UserWithFileDropEntryAccess
    {
        QString userId;
        QByteArray decryptedFiledropKey;

        [[nodiscard]] bool isValid() const { return !userId.isEmpty() && !decryptedFiledropKey.isEmpty(); }
    };

    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText; // base64, as received
        QByteArray nonce;
        QByteArray authenticationTag;
        UserWithFileDropEntryAccess folderUser;

        [[nodiscard]] bool isValid() const
        {
            return !cipherText.isEmpty() && !nonce.isEmpty() && !authenticationTag.isEmpty();
        }
    };

    FolderMetadata(QSharedPointer<Account> account,
        const QString &remotePath,
        const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        const QByteArray &signature,
        FolderType folderType = FolderType::Nested,
        QObject *parent = nullptr);
    // New, empty metadata.
    FolderMetadata(QSharedPointer<Account> account, const QString &remotePath, FolderType folderType = FolderType::Nested);
    ~FolderMetadata() override;

    [[nodiscard]] bool isValid() const { return _isMetadataValid; }
    [[nodiscard]] QList<EncryptedFile> files() const { return _files; }
    [[nodiscard]] bool isFileDropPresent() const { return !_fileDropEntries.isEmpty(); }
    [[nodiscard]] bool isRootEncryptedFolder() const { return _isRootEncryptedFolder; }
    [[nodiscard]] bool isVersion2AndUp() const;
    [[nodiscard]] MetadataVersion existingMetadataVersion() const { return _existingMetadataVersion; }
    [[nodiscard]] MetadataVersion encryptedMetadataVersion() const { return _encryptedMetadataVersion; }
    [[nodiscard]] MetadataVersion latestSupportedMetadataVersion() const;
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const;
    // The versions as the sync records them on items and in the journal.
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    [[nodiscard]] quint64 newCounter() const { return _counter + 1; }
    [[nodiscard]] QByteArray binaryMetadataKeyForEncryption() const { return _metadataKeyForEncryption; }
    [[nodiscard]] QByteArray binaryMetadataKeyForDecryption() const { return _metadataKeyForDecryption; }
    [[nodiscard]] const QSet<QByteArray> &keyChecksums() const { return _keyChecksums; }
    [[nodiscard]] QByteArray metadataSignature() const { return _metadataSignature; }
    [[nodiscard]] QByteArray initialMetadata() const { return _initialMetadata; }
    [[nodiscard]] QStringList folderUserIds() const { return _folderUsers.keys(); }

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();
    void setFileDrop(const QJsonObject &fileDrop);
    bool moveFromFileDropToFiles();

    // The document to store: in the newest format the server supports. Empty on failure.
    [[nodiscard]] QByteArray encryptedMetadata();

    [[nodiscard]] static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    [[nodiscard]] static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(MetadataVersion version);
    [[nodiscard]] static MetadataVersion fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status);
    // A clear name from the metadata is one path segment: anything else could reach outside
    // the folder once it becomes a local path.
    [[nodiscard]] static bool isOriginalFilenameValid(const QString &name);
    // The text that a 2.x document's signature covers.
    [[nodiscard]] static QByteArray prepareMetadataForSignature(const QJsonDocument &document);

signals:
    void setupComplete();

public slots:
    bool addEncryptedFile(const TWC::FolderMetadata::EncryptedFile &f);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();

private slots:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    bool updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    // Logs the reason as a warning and reports the failure to the server's diagnostics.
    void fail(const QString &reason) const;
    void reportError() const;

    [[nodiscard]] QByteArray encryptDataForCertificate(const CertificateInformation &certificate, const QByteArray &data) const;
    [[nodiscard]] QByteArray decryptDataWithOwnKey(const QByteArray &fingerprint, const QByteArray &base64Data) const;
    [[nodiscard]] bool verifyMetadataKey(const QByteArray &metadataKey) const;
    // The certificates of this folder's users that may have signed its document: the own one,
    // and other users' only when the server signed them for that user.
    [[nodiscard]] QList<QByteArray> trustedSignerCertificates() const;

    [[nodiscard]] QByteArray encryptedMetadataLegacy();
    [[nodiscard]] QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    [[nodiscard]] bool checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &checksum) const;
    [[nodiscard]] QByteArray encryptJsonObject(const QByteArray &json, const QByteArray &key) const;
    [[nodiscard]] QByteArray decryptJsonObject(const QByteArray &encryptedJson, const QByteArray &key) const;

    bool parseFileDropPart(const QJsonDocument &document);
    [[nodiscard]] EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJson) const;
    [[nodiscard]] QJsonObject convertFileToJsonObject(const EncryptedFile *file) const;

    QSharedPointer<Account> _account;
    QString _remotePath;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, UserWithFolderAccess> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    // A nested folder's fetch of its top folder's keys.
    QScopedPointer<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::FolderMetadata::EncryptedFile)
