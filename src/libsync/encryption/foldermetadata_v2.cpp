// The metadata document of versions 2.0 and 2.1: an encrypted, compressed inner document
// with the entries, the folder's users with the metadata key wrapped for each of them, and
// a detached signature over the whole.

#include "encryption/foldermetadata.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace TWC {

namespace {
    // The stored form for directory mimetypes; an "inode/directory" read from a document is turned
    // into this.
    const QLatin1String directoryMimeType("httpd/unix-directory");

    // Unwraps the server's OCS answer: ocs.data.meta-data is a JSON string that is parsed again
    // into the outer metadata document. Missing members give an empty object rather than an error.
    QJsonObject metadataDocumentOf(const QByteArray &answer)
    {
        const auto text = QJsonDocument::fromJson(answer).object()[QLatin1String("ocs")][QLatin1String("data")][QLatin1String(
                                                                                                                     "meta-data")]
                              .toString();
        return QJsonDocument::fromJson(text.toLocal8Bit()).object();
    }

    bool isVersion2(FolderMetadata::MetadataVersion version)
    {
        // Relies on the enum order, so Version2_0 and Version2_1 count, while every 1.x or
        // undefined value does not.
        return version >= FolderMetadata::MetadataVersion::Version2_0;
    }

    QString versionText(double apiVersion)
    {
        // One decimal place, so a capability of 2 is written as "2.0" and 2.1 as "2.1".
        return QString::number(apiVersion, 'f', 1);
    }
}

// Dispatches on the version found in the server's document: undefined fails, 1.x goes to the
// legacy reader, and 2.x is read here. The 2.x path checks the users, the signature and the key
// before it decrypts the inner document, and it replaces _files only after every entry has parsed.
// Each failure returns early with _isMetadataValid false.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    using V = MetadataVersion;
    if (_existingMetadataVersion == V::VersionUndefined) {
        fail(QStringLiteral("Could not setup metadata. Incorrect version %1").arg(static_cast<int>(_existingMetadataVersion)));
        return;
    }
    if (_existingMetadataVersion < V::Version2_0) {
        // A 1.x document carries no signature, so an answer that comes with one is refused instead
        // of being read without checking it.
        if (!_initialSignature.isEmpty()) {
            fail(QStringLiteral("Could not setup legacy metadata with a V2 signature."));
            return;
        }
        setupExistingMetadataLegacy(metadata);
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const auto document = metadataDocumentOf(metadata);

    const auto users = document.value(QLatin1String("users")).toArray();
    // Only the top folder lists users, and a nested folder must list none: a top folder with an
    // empty array, or a nested one with any users, fails.
    if (users.isEmpty() == _isRootEncryptedFolder) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << "with" << users.size() << "users";
        fail(QStringLiteral("Could not decrypt metadata key. Users array is invalid!"));
        return;
    }
    for (const auto &value : users) {
        const auto user = value.toObject();
        const auto userId = user.value(QLatin1String("userId")).toString();
        // Users are keyed by id, so a duplicate id keeps its last entry.
        _folderUsers.insert(userId,
            {userId,
                user.value(QLatin1String("certificate")).toString().toUtf8(),
                user.value(QLatin1String("encryptedMetadataKey")).toString().toUtf8()});
    }

    // Only top folders are verified, against the base64 of the prepared text and with trusted
    // signer certificates only, before any key from the users array is used. Nested folders are
    // not verified here, but an empty signature is still refused just below.
    if (_isRootEncryptedFolder && !_initialSignature.isEmpty()) {
        const auto signedText = prepareMetadataForSignature(QJsonDocument(document)).toBase64();
        if (!_account->e2e()->verifySignatureCryptographicMessageSyntax(
                QByteArray::fromBase64(_initialSignature), signedText, trustedSignerCertificates())) {
            fail(QStringLiteral("Could not parse encrypred folder metadata. Failed to verify signature!"));
            return;
        }
    }
    if (_initialSignature.isEmpty()) {
        fail(QStringLiteral("Signature is empty"));
        return;
    }

    const auto self = _folderUsers.constFind(_account->davUser());
    // A nested folder may already hold a decryption key at this point, so a missing user entry is
    // fatal only for a top folder that has none.
    if (_isRootEncryptedFolder && self == _folderUsers.cend() && _metadataKeyForDecryption.isEmpty()) {
        // Somebody else's folder, or a document whose users were replaced: nothing in it can
        // be read with this account's key.
        fail(QStringLiteral("Could not setup metadata. The signed-in user %1 is not a user of this folder.").arg(_account->davUser()));
        return;
    }
    if (self != _folderUsers.cend()) {
        const QSslCertificate certificate(self->certificatePem, QSsl::Pem);
        // The fingerprint is the base64 SHA-256 digest of the certificate listed in the document;
        // the decrypted result is base64-decoded into the raw key.
        const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
        _metadataKeyForEncryption = QByteArray::fromBase64(decryptDataWithOwnKey(fingerprint, self->encryptedMetadataKey));
        // Reading and writing now share one key, so a later write keeps it unless
        // createNewMetadataKeyForEncryption replaces it.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }

    // A failed file-drop parse has already logged and reported its error, so this returns without
    // fail(); the metadata stays invalid.
    if (!parseFileDropPart(QJsonDocument(document))) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }

    // This also catches a user entry whose wrapped key could not be decrypted, which leaves both
    // keys empty.
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        fail(QStringLiteral("Could not setup metadata key!"));
        return;
    }

    const auto inner = document.value(QLatin1String("metadata")).toObject();
    const auto nonce = QByteArray::fromBase64(inner.value(QLatin1String("nonce")).toString().toLatin1());
    const auto cipherText = inner.value(QLatin1String("ciphertext")).toString().toLatin1();
    // The writer stores "cipher|nonce" in this member; only the part before the bar is cipher
    // text, while the nonce comes from the separate "nonce" member.
    const auto cipherTextDecoded = QByteArray::fromBase64(cipherText.left(cipherText.indexOf('|')));
    // Decrypts with the metadata key and the nonce, then gunzips; an empty result stands for a
    // failure in either step.
    const auto decrypted = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, cipherTextDecoded, nonce);
    if (decrypted.isEmpty()) {
        fail(QStringLiteral("Could not decrypt cipher text!"));
        return;
    }

    const auto innerDocument = QJsonDocument::fromJson(decrypted).object();
    const auto checksums = innerDocument.value(QLatin1String("keyChecksums")).toArray();
    // The set is replaced only when the document lists checksums, and empty strings are dropped;
    // otherwise the earlier contents of _keyChecksums stay.
    if (!checksums.isEmpty()) {
        _keyChecksums.clear();
        for (const auto &checksum : checksums) {
            const auto text = checksum.toString().toUtf8();
            if (!text.isEmpty()) {
                _keyChecksums.insert(text);
            }
        }
    }
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        fail(QStringLiteral("Could not verify metadataKey!"));
        return;
    }

    // An absent or non-numeric counter leaves _counter as it was (0 for a fresh object). The next
    // write stores newCounter(), one above it: reading 7 means 8 is written.
    const auto counter = innerDocument.value(QLatin1String("counter")).toVariant();
    if (counter.isValid() && counter.canConvert<quint64>()) {
        bool ok = false;
        const auto value = counter.toULongLong(&ok);
        if (ok) {
            _counter = value;
        }
    }

    // Entries are collected in a local list, so a bad entry leaves _files untouched; files come
    // first, then folders.
    QList<EncryptedFile> files;
    const auto fileObjects = innerDocument.value(QLatin1String("files")).toObject();
    for (auto it = fileObjects.constBegin(); it != fileObjects.constEnd(); ++it) {
        const auto file = parseEncryptedFileFromJson(it.key(), it.value());
        // parseEncryptedFileFromJson marks a rejected entry with an empty clear name, and that
        // fails the whole setup here.
        if (file.originalFilename.isEmpty()) {
            fail(QStringLiteral("Could not setup metadata. Encrypted file %1 metadata is invalid.").arg(it.key()));
            return;
        }
        files.append(file);
    }
    // "folders" maps an encrypted name to a clear name only. The resulting EncryptedFile has no
    // key, nonce or tag, and its empty mimetype makes isDirectory() true.
    const auto folderObjects = innerDocument.value(QLatin1String("folders")).toObject();
    for (auto it = folderObjects.constBegin(); it != folderObjects.constEnd(); ++it) {
        const auto name = it.value().toString();
        if (name.isEmpty()) {
            fail(QStringLiteral("Could not setup metadata. Encrypted folder %1 metadata has an empty file name.").arg(it.key()));
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            fail(QStringLiteral("Could not setup metadata. Encrypted folder %1 metadata has an invalid file name.").arg(it.key()));
            return;
        }
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        files.append(folder);
    }
    _files = files;
    _isMetadataValid = true;
}

// Builds one file entry from its JSON. A default-constructed entry, recognised by its empty
// originalFilename, means the entry was rejected; an empty name is only logged, while an invalid
// one is also passed to reportError().
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(const QString &encryptedFilename,
    const QJsonValue &fileJson) const
{
    const auto object = fileJson.toObject();
    const auto name = object.value(QLatin1String("filename")).toString();
    if (name.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    if (!isOriginalFilenameValid(name)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an invalid file name";
        reportError();
        return {};
    }
    const auto bytesOf = [&object](const char *member) {
        return QByteArray::fromBase64(object.value(QLatin1String(member)).toString().toLatin1());
    };
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.authenticationTag = bytesOf("authenticationTag");
    file.initializationVector = bytesOf("initializationVector");
    // 2.x documents store the nonce as "nonce" and 1.x ones as "initializationVector"; either is
    // accepted.
    if (file.initializationVector.isEmpty()) {
        file.initializationVector = bytesOf("nonce");
    }
    file.originalFilename = name;
    file.encryptionKey = bytesOf("key");
    file.mimetype = object.value(QLatin1String("mimetype")).toString().toLocal8Bit();
    if (file.mimetype == "inode/directory") {
        file.mimetype = QByteArray(directoryMimeType.data(), directoryMimeType.size());
    }
    return file;
}

// Serialises one file entry. A null pointer or an invalid clear name gives an empty object, which
// encryptedMetadata treats as failure. The nonce member name follows the newest version the server
// supports, matching the fallback in parseEncryptedFileFromJson.
QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *file) const
{
    if (!file || !isOriginalFilenameValid(file->originalFilename)) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name.";
        return {};
    }
    const auto nonceMember = isVersion2(latestSupportedMetadataVersion()) ? QLatin1String("nonce")
                                                                           : QLatin1String("initializationVector");
    return {
        {QLatin1String("key"), QString::fromLatin1(file->encryptionKey.toBase64())},
        {QLatin1String("filename"), file->originalFilename},
        {QLatin1String("mimetype"), QString::fromUtf8(file->mimetype)},
        {nonceMember, QString::fromLatin1(file->initializationVector.toBase64())},
        {QLatin1String("authenticationTag"), QString::fromLatin1(file->authenticationTag.toBase64())},
    };
}

// Produces the compact JSON text that is signed and verified. "filedrop" and each user's
// "encryptedFiledropKey" are removed, so adding or changing file-drop data leaves the signed text
// the same. QJsonObject keeps its keys sorted, so the text does not depend on member order in the
// received document. Both encryptedMetadata and setupExistingMetadata base64-encode the result
// before signing or verifying.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &document)
{
    auto object = document.object();
    object.remove(QLatin1String("filedrop"));
    if (object.contains(QLatin1String("users"))) {
        QJsonArray users;
        for (const auto &value : object.value(QLatin1String("users")).toArray()) {
            auto user = value.toObject();
            user.remove(QLatin1String("encryptedFiledropKey"));
            users.append(user);
        }
        object.insert(QLatin1String("users"), users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Writes a 2.x document, or a 1.x one through encryptedMetadataLegacy when the server supports
// nothing newer. The steps are: an optional new key, rewrapping the key for the users, building
// files and folders, encrypting the inner document, then assembling and signing the outer one. Any
// failure returns an empty array; the signature and _encryptedMetadataVersion are set only on
// success.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (!isVersion2(latestSupportedMetadataVersion())) {
        return encryptedMetadataLegacy();
    }
    // A top folder read from a 1.x document has no users yet, so moving it to 2.x gets a fresh
    // metadata key instead of the old one.
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && !isVersion2(_existingMetadataVersion)) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    // The signed-in user's certificate is refreshed and the key is wrapped anew for each user
    // before the users array below is built from _folderUsers.
    if (_isRootEncryptedFolder) {
        updateSelfCertificate();
        if (!updateUsersEncryptedMetadataKey()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. The metadata key could not be encrypted for every user.";
            reportError();
            return {};
        }
    }

    QJsonObject files;
    QJsonObject folders;
    for (const auto &file : std::as_const(_files)) {
        // Every entry, directories included, must serialise, so an invalid clear name in any entry
        // stops the whole write.
        const auto fileObject = convertFileToJsonObject(&file);
        if (fileObject.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
            return {};
        }
        // Directories are written in "folders" as bare clear names, while other entries carry
        // their full attributes in "files".
        if (file.isDirectory()) {
            folders.insert(file.encryptedFilename, file.originalFilename);
        } else {
            files.insert(file.encryptedFilename, fileObject);
        }
    }

    QJsonArray checksums;
    // Only top folders write keyChecksums, and they must have at least one; nested folders leave
    // the member out.
    if (_isRootEncryptedFolder) {
        for (const auto &checksum : std::as_const(_keyChecksums)) {
            checksums.append(QString::fromUtf8(checksum));
        }
        if (checksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
    }

    QJsonObject inner {
        {QLatin1String("counter"), static_cast<qint64>(newCounter())},
        {QLatin1String("files"), files},
        {QLatin1String("folders"), folders},
    };
    if (!checksums.isEmpty()) {
        inner.insert(QLatin1String("keyChecksums"), checksums);
    }
    const auto innerText = QJsonDocument(inner).toJson(QJsonDocument::Compact);

    // A 16-byte random nonce. If none could be made, encryption is skipped and the write fails
    // below; gzipThenEncryptData fills tag.
    const auto nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const auto encrypted = nonce.isEmpty() ? QByteArray()
                                           : EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption, innerText, nonce, tag);
    if (encrypted.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Could not encrypt the metadata.";
        reportError();
        return {};
    }

    // The nonce appears twice: after a bar in "ciphertext", where the reader cuts it off, and
    // alone in "nonce", which the reader uses.
    const QJsonObject metadata {
        {QLatin1String("ciphertext"), QString::fromLatin1(encrypted.toBase64() + '|' + nonce.toBase64())},
        {QLatin1String("nonce"), QString::fromLatin1(nonce.toBase64())},
        {QLatin1String("authenticationTag"), QString::fromLatin1(tag.toBase64())},
    };
    QJsonObject document {
        {QLatin1String("metadata"), metadata},
        {QLatin1String("version"), versionText(_account->capabilities().clientSideEncryptionVersion())},
    };

    QJsonArray users;
    for (const auto &user : std::as_const(_folderUsers)) {
        users.append(QJsonObject {
            {QLatin1String("userId"), user.userId},
            {QLatin1String("certificate"), QString::fromUtf8(user.certificatePem)},
            {QLatin1String("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey)},
        });
    }
    // The same rule as on reading: users only for a top folder, none for a nested one.
    if (users.isEmpty() == _isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
        return {};
    }
    if (!users.isEmpty()) {
        document.insert(QLatin1String("users"), users);
    }
    if (!_fileDrop.isEmpty()) {
        document.insert(QLatin1String("filedrop"), _fileDrop);
    }

    const QJsonDocument outer(document);
    // Signed over the base64 of the prepared text, the same input setupExistingMetadata verifies.
    // The signature is then kept base64-encoded, the form that _initialSignature is decoded from
    // when a document is read.
    const auto signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(prepareMetadataForSignature(outer).toBase64());
    if (signature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Could not sign the metadata.";
        reportError();
        return {};
    }
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return outer.toJson(QJsonDocument::Indented);
}

// ---- file drop --------------------------------------------------------------------------------

bool FolderMetadata::parseFileDropPart(const QJsonDocument &document)
{
    // The file-drop object maps encrypted names to entries; as a QVariantMap, its entries are
    // visited in key order.
    const auto fileDrop = document.object().value(QLatin1String("filedrop")).toObject().toVariantMap();
    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const auto object = it.value().toMap();
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        entry.cipherText = object.value(QStringLiteral("ciphertext")).toString().toLatin1();
        entry.nonce = QByteArray::fromBase64(object.value(QStringLiteral("nonce")).toString().toLatin1());
        entry.authenticationTag = QByteArray::fromBase64(object.value(QStringLiteral("authenticationTag")).toString().toLatin1());

        // Only the signed-in user's entry is used, the first one that matches. Its drop key is
        // unwrapped with the account's own certificate fingerprint and then base64-decoded.
        const auto users = object.value(QStringLiteral("users")).toList();
        for (const auto &value : users) {
            const auto user = value.toMap();
            if (user.value(QStringLiteral("userId")).toString() != _account->davUser()) {
                continue;
            }
            const auto key = decryptDataWithOwnKey(_account->e2e()->certificateSha256Fingerprint(),
                user.value(QStringLiteral("encryptedFiledropKey")).toString().toLatin1());
            entry.folderUser = {_account->davUser(), QByteArray::fromBase64(key)};
            // A matching user whose key does not decrypt fails the whole parse.
            if (!entry.folderUser.isValid()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportError();
                return false;
            }
            break;
        }
        // An entry that lacks its cipher text, nonce or tag fails the parse even when this user
        // has no access to it.
        if (!entry.isValid()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << entry.folderUser.userId;
            reportError();
            return false;
        }
        // Entries that hold no key for this user are skipped without an error.
        if (entry.folderUser.isValid()) {
            _fileDropEntries.append(entry);
        }
    }
    return true;
}

// Turns each file-drop entry this user can read into a regular file entry: its attributes are
// decrypted with the drop key, parsed like a 2.x entry, required to have a mimetype, then added.
// It returns false when there is nothing to move. After a failure, entries added before it stay in
// _files and the drop data is kept; only full success clears _fileDropEntries and _fileDrop, so
// the next write no longer carries the drop part.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty()) {
        return false;
    }
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        const auto decrypted = EncryptionHelper::decryptThenUnGzipData(entry.folderUser.decryptedFiledropKey,
            QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (decrypted.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
            reportError();
            return false;
        }
        const auto file = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(decrypted).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            reportError();
            return false;
        }
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file" << entry.encryptedFilename;
            reportError();
            return false;
        }
        if (!addEncryptedFile(file)) {
            return false;
        }
    }
    _fileDropEntries.clear();
    _fileDrop = {};
    return true;
}

} // namespace TWC
