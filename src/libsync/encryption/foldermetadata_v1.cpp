// The metadata document of versions 1.0 and 1.2, kept for folders made by older clients
// and for servers without the newer format: one metadata key wrapped for the signed-in user,
// and each entry's attributes encrypted one by one.
//
// The stored "metadataKey" is the RSA cipher text (base64) of the key base64-encoded twice;
// the reader undoes the three layers and the writer makes exactly that, so that a folder
// written here can be read back.

#include "encryption/foldermetadata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace TWC {

// Reads a 1.0 or 1.2 document out of the server's OCS answer, whose ocs.data.meta-data member is
// itself JSON text. The key comes first from "metadataKey" and, for 1.0 only, from the older
// "metadataKeys" map; each entry's clear attributes are then decrypted with it. Any failure calls
// fail() and returns with _isMetadataValid still false, and _files may then hold the entries
// appended before the bad one.
void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion;
    const auto text = QJsonDocument::fromJson(metadata).object()[QLatin1String("ocs")][QLatin1String("data")][QLatin1String(
                                                                                                                  "meta-data")]
                          .toString();
    const auto document = QJsonDocument::fromJson(text.toLocal8Bit()).object();
    const auto metadataObject = document.value(QLatin1String("metadata")).toObject();
    const auto ownFingerprint = _account->e2e()->certificateSha256Fingerprint();

    // Cleared so that the empty checks below reflect only what this document yields, not a key
    // left from earlier.
    _metadataKeyForDecryption.clear();
    const auto wrappedKey = metadataObject.value(QLatin1String("metadataKey")).toString().toLatin1();
    if (!wrappedKey.isEmpty()) {
        const auto unwrapped = decryptDataWithOwnKey(ownFingerprint, wrappedKey);
        if (!unwrapped.isEmpty()) {
            // Three base64 decodes turn the unwrapped bytes into the raw key bytes that
            // decryptJsonObject uses below.
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(unwrapped)));
        }
    }

    // A 1.0 document may keep its key in a "metadataKeys" map instead of "metadataKey"; this
    // branch runs only when the first attempt produced no key.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to" << latestSupportedMetadataVersion();
        const auto keys = metadataObject.value(QLatin1String("metadataKeys")).toObject();
        if (keys.isEmpty()) {
            fail(QStringLiteral("Could not migrate. No metadata keys found!"));
            return;
        }
        // The map's names are sorted as strings and the last one is taken, so with entries "0" and
        // "1" the key stored under "1" is used.
        auto names = keys.keys();
        std::sort(names.begin(), names.end());
        const auto currentKey = keys.value(names.last()).toString().toLatin1();
        if (!currentKey.isEmpty()) {
            const auto unwrapped = decryptDataWithOwnKey(ownFingerprint, currentKey);
            if (!unwrapped.isEmpty()) {
                // Keys from this map get two base64 decodes, one fewer than a key read from
                // "metadataKey".
                _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(unwrapped));
            }
        }
    }

    if (_metadataKeyForDecryption.isEmpty()) {
        fail(QStringLiteral("Could not setup existing metadata with missing metadataKeys!"));
        return;
    }
    // A key already set for encryption is kept; otherwise writes reuse the key this document was
    // read with.
    if (_metadataKeyForEncryption.isEmpty()) {
        _metadataKeyForEncryption = _metadataKeyForDecryption;
    }

    // The checksum input is the stored wrapped key as text, not the unwrapped key, which matches
    // what encryptedMetadataLegacy hashes when it writes.
    const auto storedKey = metadataObject.value(QLatin1String("metadataKey")).toString().toUtf8();
    const auto storedChecksum = metadataObject.value(QLatin1String("checksum")).toString().toUtf8();
    // The file-drop part is kept as raw JSON and written back unchanged by
    // encryptedMetadataLegacy.
    _fileDrop = document.value(QLatin1String("filedrop")).toObject();

    const auto files = document.value(QLatin1String("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const auto entry = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag = QByteArray::fromBase64(entry.value(QLatin1String("authenticationTag")).toString().toLatin1());
        file.initializationVector = QByteArray::fromBase64(entry.value(QLatin1String("initializationVector")).toString().toLatin1());

        // Each entry's "encrypted" member holds its key, clear name and mimetype as symmetric
        // cipher text under the metadata key; a failed decrypt yields no name, which stops the
        // setup just below.
        const auto decrypted = QJsonDocument::fromJson(
            decryptJsonObject(entry.value(QLatin1String("encrypted")).toString().toLatin1(), _metadataKeyForDecryption))
                                   .object();
        const auto name = decrypted.value(QLatin1String("filename")).toString();
        if (name.isEmpty()) {
            fail(QStringLiteral("Could not setup legacy metadata. Encrypted file %1 metadata has an empty file name.").arg(it.key()));
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            fail(QStringLiteral("Could not setup legacy metadata. Encrypted file %1 metadata has an invalid file name.").arg(it.key()));
            return;
        }
        file.originalFilename = name;
        file.encryptionKey = QByteArray::fromBase64(decrypted.value(QLatin1String("key")).toString().toLatin1());
        file.mimetype = decrypted.value(QLatin1String("mimetype")).toString().toLocal8Bit();
        // Both directory mimetypes count as directories in isDirectory(); only the second is kept
        // so that later comparisons see one value.
        if (file.mimetype == "inode/directory") {
            file.mimetype = QByteArrayLiteral("httpd/unix-directory");
        }
        qCDebug(lcCseMetadata) << "encrypted file" << file.encryptedFilename;
        _files.append(file);
    }

    // Only 1.2 documents are checked. This runs after the loop because computeMetadataKeyChecksum
    // hashes the encrypted names in _files, so every entry of this document has to be appended
    // first.
    if (_existingMetadataVersion == MetadataVersion::Version1_2 && !checkMetadataKeyChecksum(storedKey, storedChecksum)) {
        fail(QStringLiteral("Failed to validate checksum for legacy metadata! checksum comparison failed server value %1 client value %2")
                 .arg(QString::fromUtf8(storedChecksum), QString::fromUtf8(computeMetadataKeyChecksum(storedKey))));
        return;
    }
    _isMetadataValid = true;
}

// Writes a 1.0 or 1.2 document for the signed-in user alone: the key is wrapped only with the
// account's own certificate. Any error returns an empty array and leaves _encryptedMetadataVersion
// unchanged.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        fail(QStringLiteral("Metadata generation failed! Empty metadata key!"));
        return {};
    }
    const auto version = _account->capabilities().clientSideEncryptionVersion();
    // The key is base64-encoded twice before it is wrapped, which is the form the reader decodes
    // back.
    const auto wrappedKey = encryptDataForCertificate(_account->e2e()->getCertificateInformation(),
        _metadataKeyForEncryption.toBase64().toBase64());
    if (wrappedKey.isEmpty()) {
        fail(QStringLiteral("Metadata generation failed! The metadata key could not be encrypted."));
        return {};
    }

    // The checksum covers the wrapped key text written here plus the current encrypted names, the
    // same inputs the reader hashes for 1.2.
    const QJsonObject metadata {
        {QLatin1String("version"), version},
        {QLatin1String("metadataKey"), QString::fromLatin1(wrappedKey)},
        {QLatin1String("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(wrappedKey))},
    };

    QJsonObject files;
    for (const auto &file : std::as_const(_files)) {
        if (!isOriginalFilenameValid(file.originalFilename)) {
            fail(QStringLiteral("Metadata generation failed. Invalid original file name for encrypted file %1").arg(file.encryptedFilename));
            return {};
        }
        const QJsonObject attributes {
            {QLatin1String("key"), QString::fromLatin1(file.encryptionKey.toBase64())},
            {QLatin1String("filename"), file.originalFilename},
            {QLatin1String("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const auto encrypted = encryptJsonObject(QJsonDocument(attributes).toJson(QJsonDocument::Compact), _metadataKeyForEncryption);
        // An entry without its attributes would be unreadable for every client: the document
        // is not written at all rather than with a hole.
        if (encrypted.isEmpty()) {
            fail(QStringLiteral("Metadata generation failed! Could not encrypt the entry %1").arg(file.encryptedFilename));
            return {};
        }
        files.insert(file.encryptedFilename,
            QJsonObject {
                {QLatin1String("encrypted"), QString::fromLatin1(encrypted)},
                {QLatin1String("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64())},
                {QLatin1String("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())},
            });
    }

    QJsonObject document {{QLatin1String("metadata"), metadata}};
    if (!files.isEmpty()) {
        document.insert(QLatin1String("files"), files);
    }
    if (!_fileDrop.isEmpty()) {
        document.insert(QLatin1String("filedrop"), _fileDrop);
    }
    // The version written follows the server's capability: 1.2 or higher gives Version1_2, 1.0 up
    // to below 1.2 gives Version1, and anything lower leaves the version undefined even though the
    // document is still returned.
    if (version >= 1.2) {
        _encryptedMetadataVersion = MetadataVersion::Version1_2;
    } else if (version >= 1.0) {
        _encryptedMetadataVersion = MetadataVersion::Version1;
    } else {
        _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    }
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Hex SHA-256 over the account mnemonic with its spaces removed, then every encrypted file name in
// sorted order, then the given key bytes. For mnemonic "a b" and names "y", "x", the hashed input
// is "ab", "x", "y", then the key. Because the names are sorted, the order of _files does not
// matter.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(_account->e2e()->getMnemonic().remove(QLatin1Char(' ')).toUtf8());
    QStringList names;
    names.reserve(_files.size());
    for (const auto &file : std::as_const(_files)) {
        names.append(file.encryptedFilename);
    }
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names)) {
        hash.addData(name.toUtf8());
    }
    hash.addData(metadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &checksum) const
{
    // toHex gives lowercase hex, so a stored checksum matches only in exactly that form.
    return computeMetadataKeyChecksum(metadataKey) == checksum;
}

QByteArray FolderMetadata::encryptJsonObject(const QByteArray &json, const QByteArray &key) const
{
    // The legacy reader and writer both go through EncryptionHelper's symmetric string routines
    // with the same key.
    return EncryptionHelper::encryptStringSymmetric(key, json);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encryptedJson, const QByteArray &key) const
{
    return EncryptionHelper::decryptStringSymmetric(key, encryptedJson);
}

} // namespace TWC
