// The metadata of an encrypted folder: documents of every format version, made here with the
// primitives alone, are read; what the client writes reads back the same; and a document that
// is not trustworthy (a signature that does not verify or that no server-signed folder user
// made, a document for somebody else, names that are not one path segment) is refused.

#include "logcapture.h"
#include "testcertificates.h"
#include "waiting.h"

#include "account/account.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/foldermetadata.h"

#include "checksums.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

using namespace TWC;
using Version = FolderMetadata::MetadataVersion;
using FolderType = FolderMetadata::FolderType;

namespace {

// Builds metadata documents from the encryption primitives alone, buildV2 for version 2.x and
// buildV1 for 1.x, wraps them in the server's OCS envelope and hands them to FolderMetadata
// through read, which waits for setupComplete. initTestCase makes the identities once: a test CA
// key issues alice, bob, carol and eve, mallory's certificate is made without it, and makeAccount
// gives an identity an account whose server public key is the CA's. Signatures come from accounts
// cached by signerAccount, and wrap encrypts a metadata key for a certificate. Round trips re-read
// what encryptedMetadata writes; refusals check isValid, the logged reason and an empty write.
const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");

// A user id with its private key and certificate as PEM; certificate() parses the PEM anew on each
// call.
struct Identity
{
    QString userId;
    QByteArray keyPem;
    QByteArray certificatePem;

    [[nodiscard]] QSslCertificate certificate() const { return QSslCertificate(certificatePem, QSsl::Pem); }
};

// One entry as a test writes it into a document and expects it back.
struct Entry
{
    // The member name in files or folders, matched against FolderMetadata's encryptedFilename.
    QString encryptedName {};
    QString name {};
    // Directories go into folders in version 2 with only their clear name, so their key, IV and
    // tag are never compared.
    bool directory = false;
    // Key, IV and tag are random per Entry, so every sampleEntries call gives fresh secrets while
    // names stay fixed.
    QByteArray key = EncryptionHelper::generateRandom(16);
    QByteArray iv = EncryptionHelper::generateRandom(16);
    QByteArray tag = EncryptionHelper::generateRandom(16);
};

// One file and one directory, so both the files and the folders side of a document are exercised.
QList<Entry> sampleEntries()
{
    return {
        {.encryptedName = QStringLiteral("0a46fc85654be9ab03e7805a8788162e"), .name = QStringLiteral("secret-plan.txt")},
        {.encryptedName = QStringLiteral("ffeeddccbbaa99887766554433221100"), .name = QStringLiteral("Photos"), .directory = true},
    };
}

// Nests the document as a compact JSON string under ocs.data.meta-data, the shape of the server's
// answer that FolderMetadata is given.
QByteArray envelope(const QJsonObject &document)
{
    const QJsonObject data {{QStringLiteral("meta-data"), QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(QJsonObject {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("data"), data}}}})
        .toJson(QJsonDocument::Compact);
}

// A P-256 key as PEM; it gives eve a certificate the metadata key cannot be wrapped for.
QByteArray ecPrivateKey()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    // The returned pointer points into the BIO's buffer, so the bytes are copied into the
    // QByteArray before the BIO is freed on return.
    const auto size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// A version-2 document as another client would write it.
struct V2Document
{
    // A QJsonValue so the version can be written as a number, as in the "2 as a number" row, as
    // well as a string.
    QJsonValue version = QStringLiteral("2.1");
    // Each listed user gets a users entry with its certificate and the metadata key wrapped for
    // it; an empty list leaves out users and keyChecksums, as for a nested folder.
    QList<const Identity *> users {};
    // Without a signer the signature stays empty.
    const Identity *signer = nullptr;
    QList<Entry> entries {};
    QStringList folderNames {}; // extra "folders" members, named as given
    QStringList fileNames {}; // extra "files" members, named as given
    // The key the inner part is encrypted with and that is wrapped for every user.
    QByteArray metadataKey = EncryptionHelper::generateRandom(16);
    QList<QByteArray> keyChecksums {}; // empty: the checksum of metadataKey
    // Written as the counter of the encrypted inner part.
    quint64 counter = 7;
};

// What a read needs: the envelope and the signature handed out beside it.
struct Built
{
    QByteArray answer;
    QByteArray signature; // base64, as the server hands it out
};

} // namespace

// Lets Built be a column of the refusal test's data table.
Q_DECLARE_METATYPE(Built)

class TestFolderMetadata : public QObject
{
    Q_OBJECT

    QByteArray _caKey;
    Identity _alice;
    Identity _bob;
    Identity _carol;
    Identity _mallory; // lists herself in folders, but the server never signed her certificate
    Identity _eve; // server-signed, but with a key that cannot wrap a metadata key
    // One account per user id, created on first use and reused for every signature and wrap.
    QHash<QString, AccountPtr> _signers;
    // Increased before each certificate, so the first issued one gets serial 2 and none repeat.
    long _serial = 1;

    // With byServer the certificate is issued with the CA key and name, otherwise without an
    // issuer; a fresh RSA key is made unless one is given, as it is for eve.
    Identity issue(const QString &userId, bool byServer = true, QByteArray keyPem = {})
    {
        if (keyPem.isEmpty()) {
            keyPem = TestUtils::makeRsaPrivateKey();
        }
        return {userId, keyPem,
            TestUtils::makeCertificate({.subjectKeyPem = keyPem,
                .commonName = userId,
                .issuerKeyPem = byServer ? _caKey : QByteArray(),
                .issuerName = byServer ? QStringLiteral("Test server CA") : QString(),
                .serial = ++_serial})};
    }

    AccountPtr makeAccount(const Identity &who, double apiVersion = 2.0)
    {
        auto account = Account::create();
        account->setDavUser(who.userId);
        // The API version is written with one decimal, so 2.0 gives "2.0" and 1.2 gives "1.2"; it
        // decides which format a fresh folder is written in.
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QString::number(apiVersion, 'f', 1)}}}});
        auto *e2e = account->e2e();
        e2e->setEncryptionCertificate({CertificateInformation::CertificateType::SoftwareVantoryCertificate, who.keyPem, who.certificate()});
        // setMnemonic is invoked through the meta-object system with a direct connection, so it
        // has run before the account is used.
        QMetaObject::invokeMethod(e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, mnemonic));
        // The CA's public key as server public key is what separates the certificates issue signed
        // with _caKey from mallory's.
        e2e->setServerPublicKey(TestUtils::publicKeyPem(_caKey));
        return account;
    }

    AccountPtr signerAccount(const Identity &who)
    {
        if (!_signers.contains(who.userId)) {
            _signers.insert(who.userId, makeAccount(who));
        }
        return _signers.value(who.userId);
    }

    // The metadata key wrapped for a certificate, as the server stores it for a folder user.
    QByteArray wrap(const QByteArray &certificatePem, const QByteArray &data)
    {
        // Only the recipient's certificate matters for the wrapping; alice's account supplies the
        // padding mode and key handling for every wrap.
        auto account = signerAccount(_alice);
        const CertificateInformation recipient(CertificateInformation::CertificateType::SoftwareVantoryCertificate, {},
            QSslCertificate(certificatePem, QSsl::Pem));
        return EncryptionHelper::encryptStringAsymmetric(recipient, account->e2e()->paddingMode(), *account->e2e(), data).value_or(QByteArray());
    }

    // Follows the version-2 layout: an inner JSON with counter, files, folders and key checksums
    // is gzipped and encrypted under the metadata key, and the outer object holds ciphertext,
    // nonce, tag, version and the users.
    Built buildV2(const V2Document &spec)
    {
        QJsonObject files;
        QJsonObject folders;
        for (const auto &entry : spec.entries) {
            // A directory appears in folders only as encrypted name to clear name.
            if (entry.directory) {
                folders.insert(entry.encryptedName, entry.name);
                continue;
            }
            files.insert(entry.encryptedName,
                QJsonObject {{QStringLiteral("key"), QString::fromLatin1(entry.key.toBase64())},
                    {QStringLiteral("filename"), entry.name},
                    {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                    {QStringLiteral("nonce"), QString::fromLatin1(entry.iv.toBase64())},
                    {QStringLiteral("authenticationTag"), QString::fromLatin1(entry.tag.toBase64())}});
        }
        for (const auto &name : spec.folderNames) {
            // Extra members get random encrypted names and, for files, random keys; only their
            // clear names matter to the tests.
            folders.insert(QString::fromLatin1(EncryptionHelper::generateRandomFilename()), name);
        }
        for (const auto &name : spec.fileNames) {
            files.insert(QString::fromLatin1(EncryptionHelper::generateRandomFilename()),
                QJsonObject {{QStringLiteral("key"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
                    {QStringLiteral("filename"), name},
                    {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                    {QStringLiteral("nonce"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
                    {QStringLiteral("authenticationTag"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())}});
        }
        QJsonArray checksums;
        // With no checksums given the only one is of the actual key; giving any replaces it, so a
        // document can leave its own key out of the list.
        if (spec.keyChecksums.isEmpty()) {
            checksums.append(QString::fromLatin1(calcSha256(spec.metadataKey)));
        }
        for (const auto &checksum : spec.keyChecksums) {
            checksums.append(QString::fromLatin1(checksum));
        }
        QJsonObject inner {{QStringLiteral("counter"), static_cast<qint64>(spec.counter)},
            {QStringLiteral("files"), files},
            {QStringLiteral("folders"), folders}};
        // keyChecksums is written only together with users, which a nested folder has none of.
        if (!spec.users.isEmpty()) {
            inner.insert(QStringLiteral("keyChecksums"), checksums);
        }
        const auto nonce = EncryptionHelper::generateRandom(16);
        QByteArray tag;
        const auto encrypted = EncryptionHelper::gzipThenEncryptData(
            spec.metadataKey, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);

        QJsonObject outer {{QStringLiteral("metadata"),
                               QJsonObject {{QStringLiteral("ciphertext"), QString::fromLatin1(encrypted.toBase64() + '|' + nonce.toBase64())},
                                   {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                                   {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())}}},
            {QStringLiteral("version"), spec.version}};
        QJsonArray users;
        for (const auto *user : spec.users) {
            users.append(QJsonObject {{QStringLiteral("userId"), user->userId},
                {QStringLiteral("certificate"), QString::fromLatin1(user->certificatePem)},
                {QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(wrap(user->certificatePem, spec.metadataKey))}});
        }
        if (!users.isEmpty()) {
            outer.insert(QStringLiteral("users"), users);
        }
        QByteArray signature;
        if (spec.signer) {
            // The signed text is the base64 of the compact outer object, the same bytes that
            // envelope embeds.
            const auto signedText = QJsonDocument(outer).toJson(QJsonDocument::Compact).toBase64();
            signature = signerAccount(*spec.signer)->e2e()->generateSignatureCryptographicMessageSyntax(signedText).toBase64();
        }
        return {envelope(outer), signature};
    }

    // A version-1 document as an older client wrote it for `owner`.
    Built buildV1(const Identity &owner, const QString &version, const QList<Entry> &entries, bool validChecksum = true)
    {
        const auto metadataKey = EncryptionHelper::generateRandom(16);
        QJsonObject metadata {{QStringLiteral("version"), version.toDouble()}};
        QByteArray storedKey;
        if (version == QLatin1String("1.0")) {
            // The oldest documents list their keys by number; the greatest name is current.
            metadata.insert(QStringLiteral("metadataKeys"),
                QJsonObject {{QStringLiteral("10"), QString::fromLatin1(wrap(owner.certificatePem, "not the key"))},
                    {QStringLiteral("2"), QString::fromLatin1(wrap(owner.certificatePem, metadataKey.toBase64()))}});
        } else {
            // For 1.2 the key is base64-encoded twice before wrapping, and that wrapped value is
            // what enters the checksum.
            storedKey = wrap(owner.certificatePem, metadataKey.toBase64().toBase64());
            metadata.insert(QStringLiteral("metadataKey"), QString::fromLatin1(storedKey));
        }
        QJsonObject files;
        QStringList names;
        for (const auto &entry : entries) {
            const QJsonObject attributes {{QStringLiteral("key"), QString::fromLatin1(entry.key.toBase64())},
                {QStringLiteral("filename"), entry.name},
                {QStringLiteral("mimetype"), entry.directory ? QStringLiteral("inode/directory") : QStringLiteral("text/plain")}};
            files.insert(entry.encryptedName,
                QJsonObject {{QStringLiteral("encrypted"),
                                 QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(
                                     metadataKey, QJsonDocument(attributes).toJson(QJsonDocument::Compact)))},
                    {QStringLiteral("initializationVector"), QString::fromLatin1(entry.iv.toBase64())},
                    {QStringLiteral("authenticationTag"), QString::fromLatin1(entry.tag.toBase64())}});
            names.append(entry.encryptedName);
        }
        // Sorted so the checksum does not depend on the order of the files object.
        std::sort(names.begin(), names.end());
        QCryptographicHash checksum(QCryptographicHash::Sha256);
        // The mnemonic without spaces comes first; for 1.0 storedKey stays empty, so only the
        // mnemonic and names are hashed.
        checksum.addData(QString(mnemonic).remove(QLatin1Char(' ')).toUtf8());
        for (const auto &name : names) {
            checksum.addData(name.toUtf8());
        }
        checksum.addData(storedKey);
        if (!validChecksum) {
            // One extra byte makes the checksum wrong while the rest of the document stays
            // readable.
            checksum.addData("x");
        }
        metadata.insert(QStringLiteral("checksum"), QString::fromLatin1(checksum.result().toHex()));
        return {envelope(QJsonObject {{QStringLiteral("metadata"), metadata}, {QStringLiteral("files"), files}}), {}};
    }

    // Constructs FolderMetadata from the answer and signature and waits up to a scaled 20 seconds
    // for setupComplete. The lambda lets QVERIFY return from it while read still returns the
    // object, whose isValid the caller checks.
    static std::unique_ptr<FolderMetadata> read(const AccountPtr &account,
        const Built &built,
        FolderType type = FolderType::Root,
        const RootEncryptedFolderInfo &root = {})
    {
        auto metadata = std::make_unique<FolderMetadata>(account, QStringLiteral("/enc/"), built.answer, root, built.signature, type);
        QSignalSpy complete(metadata.get(), &FolderMetadata::setupComplete);
        [&] { QVERIFY(complete.wait(TestUtils::scaledMs(20000))); }();
        return metadata;
    }

    // Matches entries by encrypted name, so order does not matter; key, IV and tag are compared
    // only for files, since version-2 directories carry none.
    static void compareEntries(const QList<FolderMetadata::EncryptedFile> &actual, const QList<Entry> &expected)
    {
        QCOMPARE(actual.size(), expected.size());
        for (const auto &entry : expected) {
            const auto found = std::find_if(actual.cbegin(), actual.cend(),
                [&entry](const FolderMetadata::EncryptedFile &f) { return f.encryptedFilename == entry.encryptedName; });
            QVERIFY2(found != actual.cend(), qPrintable(entry.encryptedName));
            QCOMPARE(found->originalFilename, entry.name);
            QCOMPARE(found->isDirectory(), entry.directory);
            if (!entry.directory) {
                QCOMPARE(found->encryptionKey, entry.key);
                QCOMPARE(found->initializationVector, entry.iv);
                QCOMPARE(found->authenticationTag, entry.tag);
            }
        }
    }

private slots:
    void initTestCase()
    {
        _caKey = TestUtils::makeRsaPrivateKey();
        _alice = issue(QStringLiteral("alice"));
        _bob = issue(QStringLiteral("bob"));
        _carol = issue(QStringLiteral("carol"));
        // mallory's certificate is made without the CA key.
        _mallory = issue(QStringLiteral("mallory"), false);
        _eve = issue(QStringLiteral("eve"), true, ecPrivateKey());
        // The EC certificate must parse, so eve's later failure comes from wrapping and not from a
        // broken certificate.
        QVERIFY(!_eve.certificate().isNull());
    }

    // Documents of every version are read, and written again in the current format they
    // read back the same, one counter further.
    void readsEveryVersionAndWritesTheCurrentOne_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<Version>("expected");
        QTest::newRow("2.1") << QStringLiteral("2.1") << Version::Version2_1;
        QTest::newRow("2.0") << QStringLiteral("2.0") << Version::Version2_0;
        QTest::newRow("2 as a number") << QStringLiteral("2") << Version::Version2_0;
        QTest::newRow("1.2") << QStringLiteral("1.2") << Version::Version1_2;
        QTest::newRow("1.0") << QStringLiteral("1.0") << Version::Version1;
    }

    void readsEveryVersionAndWritesTheCurrentOne()
    {
        QFETCH(QString, version);
        QFETCH(Version, expected);
        const auto alice = makeAccount(_alice);
        const auto entries = sampleEntries();
        // Versions below 2.0 are built as 1.x documents and must report that they need an update.
        const bool legacy = expected < Version::Version2_0;
        // The "2" row writes the version as the JSON number 2 rather than a string.
        const auto built = legacy ? buildV1(_alice, version, entries)
                                  : buildV2({.version = version == QLatin1String("2") ? QJsonValue(2) : QJsonValue(version),
                                        .users = {&_alice, &_bob},
                                        .signer = &_alice,
                                        .entries = entries});

        const auto first = read(alice, built);
        QVERIFY(first->isValid());
        QCOMPARE(first->existingMetadataVersion(), expected);
        compareEntries(first->files(), entries);
        QCOMPARE(first->encryptedMetadataNeedUpdate(), legacy);
        if (legacy) {
            // The owner of a migrated top folder gives it its first user before writing.
            QVERIFY(first->addUser(_alice.userId, _alice.certificate(), FolderMetadata::CertificateType::SoftwareVantoryCertificate));
        }

        const auto written = first->encryptedMetadata();
        QVERIFY(!written.isEmpty());
        // Whatever version was read, the write is in format 2.0, even after reading 2.1.
        QCOMPARE(first->encryptedMetadataVersion(), Version::Version2_0);
        const auto document = QJsonDocument::fromJson(written).object();
        QCOMPARE(document.value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));

        // Both alice and bob must read the written document, each unwrapping the key from their
        // own users entry.
        for (const auto &reader : {alice, makeAccount(_bob)}) {
            if (legacy && reader->davUser() == _bob.userId) {
                continue; // a migrated folder has only its owner as user
            }
            // The signature the writer made goes beside the written document, as the server would
            // hand it out.
            const auto again = read(reader, {envelope(document), first->metadataSignature()});
            QVERIFY(again->isValid());
            QCOMPARE(again->existingMetadataVersion(), Version::Version2_0);
            compareEntries(again->files(), entries);
            // The re-read counter is one above the writer's, so reading its own write shows the
            // counter advanced by exactly one.
            QCOMPARE(again->newCounter(), first->newCounter() + 1);
            QCOMPARE(again->keyChecksums(), first->keyChecksums());
            // The key the reader decrypts with must be the key the writer encrypted with.
            QCOMPARE(again->binaryMetadataKeyForDecryption(), first->binaryMetadataKeyForEncryption());
        }
    }

    // Without 2.x support the folder is written in the old format, and that reads back.
    void writesTheOldFormatReadably_data()
    {
        QTest::addColumn<double>("apiVersion");
        QTest::addColumn<Version>("expected");
        QTest::newRow("1.2") << 1.2 << Version::Version1_2;
        // At 1.0 the fresh folder is written as Version1, at 1.2 as Version1_2.
        QTest::newRow("1.0") << 1.0 << Version::Version1;
    }

    void writesTheOldFormatReadably()
    {
        QFETCH(double, apiVersion);
        QFETCH(Version, expected);
        const auto account = makeAccount(_alice, apiVersion);
        // Constructed without a document, so a fresh folder with a new key is set up.
        FolderMetadata fresh(account, QStringLiteral("/enc"), FolderType::Root);
        QSignalSpy complete(&fresh, &FolderMetadata::setupComplete);
        QVERIFY(complete.wait(TestUtils::scaledMs(20000)));
        QVERIFY(fresh.isValid());
        const auto entries = sampleEntries();
        for (const auto &entry : entries) {
            // Directories are added with httpd/unix-directory, while buildV1 writes
            // inode/directory; compareEntries expects isDirectory for both.
            QVERIFY(fresh.addEncryptedFile({.encryptionKey = entry.key,
                .mimetype = entry.directory ? QByteArrayLiteral("httpd/unix-directory") : QByteArrayLiteral("text/plain"),
                .initializationVector = entry.iv,
                .authenticationTag = entry.tag,
                .encryptedFilename = entry.encryptedName,
                .originalFilename = entry.name}));
        }

        const auto written = fresh.encryptedMetadata();
        QVERIFY(!written.isEmpty());
        QCOMPARE(fresh.encryptedMetadataVersion(), expected);
        const auto document = QJsonDocument::fromJson(written).object();
        const auto files = document.value(QStringLiteral("files")).toObject();
        QCOMPARE(files.size(), entries.size());
        for (const auto &file : files) {
            // Every 1.x entry keeps its attributes in a non-empty encrypted string.
            QVERIFY(!file.toObject().value(QStringLiteral("encrypted")).toString().isEmpty());
        }

        // The old format is read back with no signature beside it.
        const auto again = read(account, {envelope(document), {}});
        QVERIFY(again->isValid());
        QCOMPARE(again->existingMetadataVersion(), expected);
        compareEntries(again->files(), entries);
        QCOMPARE(again->binaryMetadataKeyForDecryption(), fresh.binaryMetadataKeyForEncryption());
    }

    // The document is signed by a user of the folder whose certificate the server issued.
    void acceptsASignerOfTheFolder_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::newRow("the reader") << QStringLiteral("alice");
        QTest::newRow("another server-signed user") << QStringLiteral("bob");
    }

    void acceptsASignerOfTheFolder()
    {
        QFETCH(QString, signer);
        // Any signer among the listed, server-issued users is accepted, not only the reader.
        const auto built = buildV2({.users = {&_alice, &_bob}, .signer = signer == _bob.userId ? &_bob : &_alice, .entries = sampleEntries()});
        QVERIFY(read(makeAccount(_alice), built)->isValid());
    }

    // A nested folder has no users: it is read and written with its top folder's key.
    void readsANestedFolderWithItsTopFolderKeys()
    {
        const auto alice = makeAccount(_alice);
        const auto entries = sampleEntries();
        const V2Document spec {.signer = &_alice, .entries = entries};
        // The top folder's info is built from the nested document's own key and that key's
        // checksum.
        const RootEncryptedFolderInfo top(QStringLiteral("top"), spec.metadataKey, spec.metadataKey, {calcSha256(spec.metadataKey)}, 3);
        const auto nested = read(alice, buildV2(spec), FolderType::Nested, top);
        QVERIFY(nested->isValid());
        compareEntries(nested->files(), entries);

        const auto written = QJsonDocument::fromJson(nested->encryptedMetadata()).object();
        QVERIFY(!written.isEmpty());
        // A nested folder is written without a users list.
        QVERIFY(!written.contains(QStringLiteral("users")));
        const auto again = read(alice, {envelope(written), nested->metadataSignature()}, FolderType::Nested, top);
        QVERIFY(again->isValid());
        compareEntries(again->files(), entries);

        // With random keys for the top folder the nested document cannot be decrypted, so the read
        // is invalid.
        const RootEncryptedFolderInfo otherTop(QStringLiteral("top"), EncryptionHelper::generateRandom(16),
            EncryptionHelper::generateRandom(16), {}, 3);
        QVERIFY(!read(alice, buildV2(spec), FolderType::Nested, otherTop)->isValid());
    }

    void rootPathOfAFolder_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("expected");
        // The top folder itself gives "/", a folder deeper in the tree gives the top folder's path
        // with a leading slash; each row gives one argument a leading slash and the other none.
        QTest::newRow("the top folder itself") << QStringLiteral("/A/B") << QStringLiteral("A/B") << QStringLiteral("/");
        QTest::newRow("inside the tree") << QStringLiteral("A/B/C") << QStringLiteral("/A") << QStringLiteral("/A");
    }

    void rootPathOfAFolder()
    {
        QFETCH(QString, current);
        QFETCH(QString, top);
        QFETCH(QString, expected);
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(current, top), expected);
    }

    void refusesUntrustworthyDocuments_data()
    {
        QTest::addColumn<Built>("built");
        QTest::addColumn<FolderType>("type");
        QTest::addColumn<QString>("reason");
        const auto entries = sampleEntries();
        const auto row = [](const char *name, const Built &built, FolderType type, const char *reason) {
            QTest::newRow(name) << built << type << QString::fromLatin1(reason);
        };

        // Two builds of the same spec differ in metadata key and nonce, so the second build's
        // signature does not verify the first document.
        auto tampered = buildV2({.users = {&_alice}, .signer = &_alice, .entries = entries});
        tampered.signature = buildV2({.users = {&_alice}, .signer = &_alice, .entries = entries}).signature;
        row("signature over another document", tampered, FolderType::Root, "Failed to verify signature!");
        // mallory is listed and signs, but her certificate was not issued with the CA key.
        row("signed by a listed user the server never certified",
            buildV2({.users = {&_alice, &_mallory}, .signer = &_mallory, .entries = entries}), FolderType::Root,
            "Failed to verify signature!");
        // The entry pairs bob's id with carol's certificate, and carol signs, so the signer's
        // certificate is listed under a user id that is not its own.
        Identity carolAsBob = _carol;
        carolAsBob.userId = _bob.userId;
        row("signed with a certificate listed under another user's id",
            buildV2({.users = {&_alice, &carolAsBob}, .signer = &_carol, .entries = entries}), FolderType::Root,
            "Failed to verify signature!");
        row("signed by nobody", buildV2({.users = {&_alice}, .entries = entries}), FolderType::Root, "Signature is empty");
        // alice reads a document that lists only bob.
        row("a document for another user", buildV2({.users = {&_bob}, .signer = &_bob, .entries = entries}), FolderType::Root,
            "The signed-in user alice is not a user of this folder.");
        row("a top folder without users", buildV2({.signer = &_alice, .entries = entries}), FolderType::Root,
            "Users array is invalid!");
        // Users in a nested folder are refused just as missing users in a top folder are.
        row("a nested folder with users", buildV2({.users = {&_alice}, .signer = &_alice, .entries = entries}), FolderType::Nested,
            "Users array is invalid!");
        row("a key that is not among the checksums",
            buildV2({.users = {&_alice}, .signer = &_alice, .entries = entries, .keyChecksums = {calcSha256("another key")}}),
            FolderType::Root, "Could not verify metadataKey!");
        // Every bad name is tried as a version-2 file, a version-2 folder and a 1.x entry; the
        // expected log line for version-2 file names differs from the other two.
        for (const auto *name : {"a/b", "a\\b", ".", ".."}) {
            const auto rowName = QByteArray("file named ") + name;
            row(rowName.constData(), buildV2({.users = {&_alice}, .signer = &_alice, .fileNames = {QString::fromLatin1(name)}}),
                FolderType::Root, "metadata is invalid.");
            const auto folderRow = QByteArray("folder named ") + name;
            row(folderRow.constData(), buildV2({.users = {&_alice}, .signer = &_alice, .folderNames = {QString::fromLatin1(name)}}),
                FolderType::Root, "metadata has an invalid file name.");
            const auto legacyRow = QByteArray("old format entry named ") + name;
            row(legacyRow.constData(),
                buildV1(_alice, QStringLiteral("1.2"), {{.encryptedName = QStringLiteral("abc"), .name = QString::fromLatin1(name)}}),
                FolderType::Root, "metadata has an invalid file name.");
        }
        row("old format with a checksum that does not match", buildV1(_alice, QStringLiteral("1.2"), entries, false),
            FolderType::Root, "Failed to validate checksum for legacy metadata!");
        auto legacySigned = buildV1(_alice, QStringLiteral("1.2"), entries);
        // Any signature beside a 1.x document is refused.
        legacySigned.signature = tampered.signature;
        row("old format carrying a signature", legacySigned, FolderType::Root, "Could not setup legacy metadata with a V2 signature.");
    }

    void refusesUntrustworthyDocuments()
    {
        QFETCH(Built, built);
        QFETCH(FolderType, type);
        QFETCH(QString, reason);
        // Only the vantory.metadata category is captured, where the refusal reasons are logged.
        TestUtils::LogCapture log(QStringLiteral("vantory.metadata"));
        const auto metadata = read(makeAccount(_alice), built, type);
        QVERIFY(!metadata->isValid());
        // On failure the whole captured log is shown.
        QVERIFY2(log.contains(reason), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // A refused document leaves nothing to write.
        QVERIFY(metadata->encryptedMetadata().isEmpty());
    }

    void entryNamesAreSinglePathSegments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("report.pdf") << true;
        // Dots inside a name are allowed; only "." and ".." alone are refused.
        QTest::newRow("dots inside") << QStringLiteral("..a..") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("leading slash") << QStringLiteral("/etc") << false;
        QTest::newRow("backslash") << QStringLiteral("..\\x") << false;
        // The explicit length of 3 keeps the embedded NUL inside the string.
        QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << false;
    }

    void entryNamesAreSinglePathSegments()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        FolderMetadata metadata(makeAccount(_alice), QStringLiteral("enc"), FolderType::Root);
        QVERIFY(metadata.isValid());
        // An invalid name makes addEncryptedFile return false and adds nothing.
        QCOMPARE(metadata.addEncryptedFile({.encryptedFilename = QStringLiteral("e1"), .originalFilename = name}), valid);
        QCOMPARE(metadata.files().size(), valid ? 1 : 0);
    }

    void aReplacedEntryMovesToTheEnd()
    {
        FolderMetadata metadata(makeAccount(_alice), QStringLiteral("enc"), FolderType::Root);
        QVERIFY(metadata.addEncryptedFile({.mimetype = "text/plain", .encryptedFilename = QStringLiteral("e1"), .originalFilename = QStringLiteral("a")}));
        QVERIFY(metadata.addEncryptedFile({.mimetype = "text/plain", .encryptedFilename = QStringLiteral("e2"), .originalFilename = QStringLiteral("b")}));
        // e3 has the clear name of e1 and replaces it; the replacement is listed after e2, not in
        // e1's place.
        QVERIFY(metadata.addEncryptedFile({.mimetype = "text/plain", .encryptedFilename = QStringLiteral("e3"), .originalFilename = QStringLiteral("a")}));
        const auto files = metadata.files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).encryptedFilename, QStringLiteral("e2"));
        QCOMPARE(files.at(1).encryptedFilename, QStringLiteral("e3"));
    }

    // A user the metadata key cannot be wrapped for is never stored with an empty key, and
    // a document that would carry one is not written.
    void aKeyThatCannotBeWrappedIsAnError()
    {
        const auto alice = makeAccount(_alice);
        FolderMetadata fresh(alice, QStringLiteral("enc"), FolderType::Root);
        QVERIFY(fresh.isValid());
        const auto keyBefore = fresh.binaryMetadataKeyForEncryption();
        const auto checksumsBefore = fresh.keyChecksums();
        // eve's EC key cannot be wrapped for, so addUser fails and leaves the users, key and
        // checksums as before; the folder can still be written.
        QVERIFY(!fresh.addUser(_eve.userId, _eve.certificate(), FolderMetadata::CertificateType::SoftwareVantoryCertificate));
        QCOMPARE(fresh.folderUserIds(), QStringList {_alice.userId});
        QCOMPARE(fresh.binaryMetadataKeyForEncryption(), keyBefore);
        QCOMPARE(fresh.keyChecksums(), checksumsBefore);
        QVERIFY(!fresh.encryptedMetadata().isEmpty());

        // Another client listed eve with a key of its own making: the next write must fail
        // rather than hand eve an empty key.
        auto built = buildV2({.users = {&_alice}, .signer = &_alice, .entries = sampleEntries()});
        // Unpacks the outer object from the envelope so eve can be appended and the document
        // signed again.
        auto outer = QJsonDocument::fromJson(QJsonDocument::fromJson(built.answer)
                                                 .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")]
                                                 .toString()
                                                 .toUtf8())
                         .object();
        auto users = outer.value(QStringLiteral("users")).toArray();
        users.append(QJsonObject {{QStringLiteral("userId"), _eve.userId},
            {QStringLiteral("certificate"), QString::fromLatin1(_eve.certificatePem)},
            {QStringLiteral("encryptedMetadataKey"), QStringLiteral("AAAA")}});
        outer.insert(QStringLiteral("users"), users);
        // Signed again by alice, so the read succeeds and only the write is refused.
        const auto signature = signerAccount(_alice)->e2e()->generateSignatureCryptographicMessageSyntax(
            QJsonDocument(outer).toJson(QJsonDocument::Compact).toBase64());
        const auto shared = read(alice, {envelope(outer), signature.toBase64()});
        QVERIFY(shared->isValid());
        QVERIFY(shared->encryptedMetadata().isEmpty());
    }

    void readsTheVersionOfADocument_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Version>("expected");
        // A document without any version counts as Version1.
        QTest::newRow("no version") << QByteArray("{}") << Version::Version1;
        QTest::newRow("string 2") << QByteArray(R"({"version":"2"})") << Version::Version2_0;
        QTest::newRow("number 2") << QByteArray(R"({"version":2})") << Version::Version2_0;
        QTest::newRow("number 2.0") << QByteArray(R"({"version":2.0})") << Version::Version2_0;
        QTest::newRow("string 2.1") << QByteArray(R"({"version":"2.1"})") << Version::Version2_1;
        // 1.x versions sit inside metadata, 2.x ones at the top level.
        QTest::newRow("inner number 1.2") << QByteArray(R"({"metadata":{"version":1.2}})") << Version::Version1_2;
        QTest::newRow("inner number 1") << QByteArray(R"({"metadata":{"version":1}})") << Version::Version1;
    }

    void readsTheVersionOfADocument()
    {
        QFETCH(QByteArray, document);
        QFETCH(Version, expected);
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(envelope(QJsonDocument::fromJson(document).object())), expected);
        // An empty answer also gives Version1.
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata({}), Version::Version1);
    }

    // Reading and writing every format logs neither keys nor clear names.
    void logsNoSecrets()
    {
        TestUtils::LogCapture log;
        // Enables every vantory category so debug lines are captured too; cleared again before the
        // checks.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.*=true"));
        const auto alice = makeAccount(_alice);
        const auto entries = sampleEntries();
        const V2Document spec {.users = {&_alice}, .signer = &_alice, .entries = entries};
        const auto modern = read(alice, buildV2(spec));
        QVERIFY(modern->isValid());
        QVERIFY(!modern->encryptedMetadata().isEmpty());
        const auto legacy = read(alice, buildV1(_alice, QStringLiteral("1.2"), entries));
        QVERIFY(legacy->isValid());
        // A failing 1.x read is included so that error paths are logged as well.
        QVERIFY(!read(alice, buildV1(_alice, QStringLiteral("1.2"), entries, false))->isValid());
        QLoggingCategory::setFilterRules({});

        // The keys of both formats, plus each entry's key and clear name.
        QList<QByteArray> secrets {modern->binaryMetadataKeyForEncryption(), legacy->binaryMetadataKeyForDecryption()};
        for (const auto &entry : entries) {
            secrets << entry.key << entry.name.toUtf8();
        }
        const auto text = log.messages().join(QLatin1Char('\n'));
        // Something must have been logged, or the absence checks below would pass trivially.
        QVERIFY(!log.messages().isEmpty());
        for (const auto &secret : std::as_const(secrets)) {
            // Each secret is looked for raw, as base64 and as hex.
            for (const auto &form : {secret, secret.toBase64(), secret.toHex()}) {
                QVERIFY2(!text.contains(QString::fromLatin1(form)), form.constData());
            }
        }
        // Not even the first three mnemonic words may appear.
        QVERIFY(!text.contains(mnemonic.section(QLatin1Char(' '), 0, 2)));
    }
};

QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "test_foldermetadata.moc"
