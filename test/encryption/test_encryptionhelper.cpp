// The helper routines behind the account's keys: the API base path, the "|" text form and its
// older "fA==" form, random material, the pass-phrase key derivations, the wrapping of a
// private key, and the encryption of short strings with a 16-byte key.

// The failing random source below is installed through OpenSSL's old method interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "logcapture.h"
#include "testcertificates.h"

#include "account/account.h"
#include "encryption/encryptionhelper.h"
#include "encryption/wordlist.h"

#include <QRegularExpression>
#include <QTest>

#include <openssl/rand.h>

using namespace TWC;
using namespace TWC::EncryptionHelper;

namespace {

const QString passphrase = QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");

// While it lives, OpenSSL's random generator fails every request.
class FailingRandomSource
{
public:
    FailingRandomSource()
        : _previous(RAND_get_rand_method())
    {
        static RAND_METHOD failing = {
            .seed = nullptr,
            .bytes = [](unsigned char *, int) { return 0; },
            .cleanup = nullptr,
            .add = nullptr,
            .pseudorand = [](unsigned char *, int) { return 0; },
            .status = [] { return 0; },
        };
        RAND_set_rand_method(&failing);
    }
    ~FailingRandomSource() { RAND_set_rand_method(_previous); }

private:
    const RAND_METHOD *_previous;
};

struct SplitRow
{
    QByteArray text {};
    QByteArray expectedPlain {}; // decrypting with the key gives this; empty: nothing
    QString message {}; // logged when it fails
};

} // namespace

Q_DECLARE_METATYPE(SplitRow)

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

    QByteArray _pem;
    QByteArray _salt;
    QByteArray _key;

private slots:
    void initTestCase()
    {
        _pem = TestUtils::makeRsaPrivateKey();
        // Fixed, so that its base64 holds no "fA==" of the older separator.
        _salt = QByteArray(40, 's');
        _key = generatePassword(passphrase, _salt);
    }

    void testBaseUrl_data()
    {
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<QString>("version");
        const auto e2e = [](const QVariant &enabled, const QVariant &version) {
            QVariantMap group{{QStringLiteral("enabled"), enabled}};
            if (version.isValid()) {
                group.insert(QStringLiteral("api-version"), version);
            }
            return QVariantMap{{QStringLiteral("end-to-end-encryption"), group}};
        };
        QTest::newRow("2.0") << e2e(true, QStringLiteral("2.0")) << QStringLiteral("v2");
        QTest::newRow("2.1") << e2e(true, QStringLiteral("2.1")) << QStringLiteral("v2");
        QTest::newRow("1.2") << e2e(true, QStringLiteral("1.2")) << QStringLiteral("v1");
        QTest::newRow("enabled without version") << e2e(true, QVariant()) << QStringLiteral("v1");
        QTest::newRow("disabled 2.0") << e2e(false, QStringLiteral("2.0")) << QStringLiteral("v1");
        QTest::newRow("no capability") << QVariantMap() << QStringLiteral("v1");
    }
    void testBaseUrl()
    {
        QFETCH(QVariantMap, capabilities);
        QFETCH(QString, version);
        auto account = Account::create();
        account->setCapabilities(capabilities);
        QCOMPARE(e2eeBaseUrl(account), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version));
    }

    void testBaseUrlWithoutAccount()
    {
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        QCOMPARE(e2eeBaseUrl({}), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
        QVERIFY(log.contains(QStringLiteral("Account must be not null!")));
    }

    void testRandomMaterial()
    {
        QCOMPARE(generateRandom(40).size(), 40);
        QVERIFY(generateRandom(40) != generateRandom(40));

        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        const auto first = generateRandomFilename();
        QVERIFY2(hex.match(QString::fromLatin1(first)).hasMatch(), first.constData());
        QVERIFY(first != generateRandomFilename());
    }

    // Without random bytes there is no IV and no mnemonic: every operation that needs them
    // stops with an error instead of going on with zeros.
    void testRandomFailureStopsTheOperation()
    {
        const auto symmetricKey = generateRandom(16);
        FailingRandomSource failing;
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));

        QCOMPARE(generateRandom(16), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Random byte generation failed!")));
        QCOMPARE(encryptStringSymmetric(symmetricKey, "secret"), QByteArray());
        QCOMPARE(encryptPrivateKey(_key, _pem, _salt), QByteArray());
        QCOMPARE(WordList::getRandomNumber(2048), -1);
        QCOMPARE(WordList::getRandomWords(12), QStringList());
    }

    void testDerivations()
    {
        const auto sha256 = generatePassword(passphrase, _salt);
        const auto sha1 = deprecatedSha1GeneratePassword(passphrase, _salt);
        const auto sha1Short = deprecatedGeneratePassword(passphrase, _salt);
        for (const auto &key : {sha256, sha1, sha1Short}) {
            QCOMPARE(key.size(), 32);
        }
        QVERIFY(sha256 != sha1 && sha1 != sha1Short && sha256 != sha1Short);
        QCOMPARE(generatePassword(passphrase, _salt), sha256);
        QVERIFY(generatePassword(passphrase, generateRandom(40)) != sha256);
        // A wrapped key without a salt is unwrapped with keys derived from an empty one.
        QCOMPARE(deprecatedGeneratePassword(passphrase, QByteArray()).size(), 32);
    }

    void testWrappedKeyForm()
    {
        const auto wrapped = encryptPrivateKey(_key, _pem, _salt);
        const auto parts = wrapped.split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), _salt);
        QCOMPARE(extractPrivateKeySalt(wrapped), _salt);
        QVERIFY(!wrapped.contains("PRIVATE KEY"));
        QCOMPARE(decryptPrivateKey(_key, wrapped), _pem);
    }

    // The stored text is unwrapped by trying the derivations in turn: the wrong ones must
    // fail on the tag, never give bytes.
    void testUnwrapWithOtherDerivationFails()
    {
        const auto wrapped = encryptPrivateKey(_key, _pem, _salt);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        QCOMPARE(decryptPrivateKey(deprecatedSha1GeneratePassword(passphrase, _salt), wrapped), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Tag did not match!")));
        QCOMPARE(decryptPrivateKey(generatePassword(QStringLiteral("wrongpassphrase"), _salt), wrapped), QByteArray());

        const auto olderKey = deprecatedGeneratePassword(passphrase, _salt);
        const auto olderWrapped = encryptPrivateKey(olderKey, _pem, _salt);
        QCOMPARE(decryptPrivateKey(generatePassword(passphrase, _salt), olderWrapped), QByteArray());
        QCOMPARE(decryptPrivateKey(olderKey, olderWrapped), _pem);
    }

    void testWrappedKeyReaders_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("unwraps");
        QTest::addColumn<bool>("hasSalt");
        // In the older form every "fA==" separates, also one that ends a part's own base64.
        auto wrapped = encryptPrivateKey(_key, _pem, _salt);
        while (wrapped.contains("fA==")) {
            wrapped = encryptPrivateKey(_key, _pem, _salt);
        }
        const auto parts = wrapped.split('|');
        QTest::newRow("current form") << wrapped << true << true;
        QTest::newRow("older separators") << parts.join("fA==") << true << true;
        QTest::newRow("two parts") << parts.mid(0, 2).join('|') << true << false;
        QTest::newRow("no separator") << parts.at(0) << false << false;
    }
    void testWrappedKeyReaders()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, unwraps);
        QFETCH(bool, hasSalt);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        QCOMPARE(decryptPrivateKey(_key, text), unwraps ? _pem : QByteArray());
        QCOMPARE(extractPrivateKeySalt(text), hasSalt ? _salt : QByteArray());
        QCOMPARE(log.contains(QStringLiteral("Not enough parts found")), !unwraps || !hasSalt);
    }

    void testPrivateKeyToPem()
    {
        const auto pkcs1 = TestUtils::toPkcs1Pem(_pem);
        QVERIFY(pkcs1.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
        QCOMPARE(privateKeyToPem(pkcs1), _pem);
        QCOMPARE(privateKeyToPem(_pem), _pem);
        QCOMPARE(privateKeyToPem("not a key"), QByteArray());
        QCOMPARE(privateKeyToPem(TestUtils::publicKeyPem(_pem)), QByteArray());
    }

    void testStringSymmetric()
    {
        const auto key = generateRandom(16);
        const QByteArray data = "metadata entry \xc3\xa4\0 with a NUL";
        const auto cipherText = encryptStringSymmetric(key, data);
        const auto parts = cipherText.split('|');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 16);
        QVERIFY(encryptStringSymmetric(key, data) != cipherText);
        QCOMPARE(decryptStringSymmetric(key, cipherText), data);
        QCOMPARE(encryptStringSymmetric(key.left(8), data), QByteArray());
    }

    void testStringSymmetricReaders_data()
    {
        QTest::addColumn<SplitRow>("row");
        const auto key = QByteArray(16, 'k');
        auto cipherText = encryptStringSymmetric(key, "plain");
        while (cipherText.contains("fA==")) {
            cipherText = encryptStringSymmetric(key, "plain");
        }
        const auto parts = cipherText.split('|');
        QTest::newRow("two parts") << SplitRow{.text = cipherText, .expectedPlain = "plain"};
        QTest::newRow("older separator") << SplitRow{.text = parts.join("fA=="), .expectedPlain = "plain"};
        QTest::newRow("parts beyond are ignored") << SplitRow{.text = cipherText + "|extra|more", .expectedPlain = "plain"};
        QTest::newRow("no separator") << SplitRow{.text = parts.at(0), .message = QStringLiteral("Not enough parts found")};
        QTest::newRow("empty IV between two separators")
            << SplitRow{.text = parts.at(0) + "||" + parts.at(1), .message = QStringLiteral("Error setting IV size")};
        QTest::newRow("altered cipher text")
            << SplitRow{.text = QByteArray::fromBase64(parts.at(0)).prepend('x').toBase64() + '|' + parts.at(1),
                   .message = QStringLiteral("Tag did not match!")};
        QTest::newRow("shorter than a tag")
            << SplitRow{.text = QByteArray("short").toBase64() + '|' + parts.at(1), .message = QStringLiteral("Could not set e2EeTag")};
    }
    void testStringSymmetricReaders()
    {
        QFETCH(SplitRow, row);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        QCOMPARE(decryptStringSymmetric(QByteArray(16, 'k'), row.text), row.expectedPlain);
        if (!row.message.isEmpty()) {
            QVERIFY2(log.contains(row.message), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
    }

    void testStringSymmetricWrongKey()
    {
        const auto cipherText = encryptStringSymmetric(QByteArray(16, 'k'), "plain");
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        QCOMPARE(decryptStringSymmetric(QByteArray(16, 'K'), cipherText), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Tag did not match!")));
        QCOMPARE(decryptStringSymmetric(QByteArray(8, 'k'), cipherText), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "test_encryptionhelper.moc"
