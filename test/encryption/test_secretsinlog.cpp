// Nothing of the key material reaches the log, at any level: every encryption routine runs,
// on its good and on its failing paths, with debug output of every category switched on, and
// the log is searched for the keys, the pass phrase and the plain text in every form a log
// line could carry them.

#include "logcapture.h"
#include "testcertificates.h"

#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/streamingdecryptor.h"

#include <QDebug>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::EncryptionHelper;

namespace {

const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
const QByteArray plainText = "The plain text nobody but the user may read, 4711";

// The forms in which a log line could carry bytes: as they are, quoted by QDebug, in hex and
// in base64.
QStringList forms(const QByteArray &secret)
{
    QString debugText;
    QDebug(&debugText).noquote() << secret;
    QString quoted;
    QDebug(&quoted) << secret;
    quoted = quoted.trimmed().mid(1).chopped(1);
    QStringList result{QString::fromLatin1(secret.toHex()), QString::fromLatin1(secret.toHex().toUpper()),
        QString::fromLatin1(secret.toBase64())};
    if (secret.size() >= 8) {
        result << QString::fromLatin1(secret) << debugText.trimmed() << quoted;
    }
    return result;
}

// A PEM text shows in pieces: every line of its body, and its whole in base64.
QStringList pemForms(const QByteArray &pem)
{
    QStringList result;
    for (const auto &line : pem.split('\n')) {
        if (line.size() >= 40 && !line.startsWith("-----")) {
            result << QString::fromLatin1(line.left(40));
        }
    }
    result << QString::fromLatin1(pem.toBase64().mid(0, 40)) << QString::fromLatin1(pem.toBase64().mid(100, 40));
    return result;
}

} // namespace

class TestSecretsInLog : public QObject
{
    Q_OBJECT

private slots:
    void testNoSecretInTheLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto keyPem = TestUtils::makeRsaPrivateKey();
        const auto certificatePem = TestUtils::makeCertificate({.subjectKeyPem = keyPem});
        const auto passphrase = mnemonic.toLower().remove(QLatin1Char(' '));
        const auto salt = QByteArray(40, 's');

        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

        // Private-key protection, with the right and a wrong pass phrase.
        const auto wrappingKey = generatePassword(passphrase, salt);
        const auto wrapped = encryptPrivateKey(wrappingKey, keyPem, salt);
        QCOMPARE(decryptPrivateKey(wrappingKey, wrapped), keyPem);
        const auto wrongKey = deprecatedSha1GeneratePassword(passphrase, salt);
        QCOMPARE(decryptPrivateKey(wrongKey, wrapped), QByteArray());

        // Strings with a symmetric key.
        const auto stringKey = generateRandom(16);
        const auto encryptedString = encryptStringSymmetric(stringKey, plainText);
        QCOMPARE(decryptStringSymmetric(stringKey, encryptedString), plainText);
        QCOMPARE(decryptStringSymmetric(QByteArray(16, 'w'), encryptedString), QByteArray());

        // Buffers, files, streams and metadata.
        const auto fileKey = generateRandom(16);
        const auto fileIv = generateRandom(16);
        QByteArray stream;
        QByteArray tag;
        QVERIFY(dataEncryption(fileKey, fileIv, plainText, stream, tag));
        QByteArray decrypted;
        QVERIFY(dataDecryption(fileKey, fileIv, stream, decrypted));
        QVERIFY(!dataDecryption(fileKey, fileIv, stream.chopped(1), decrypted));
        {
            QFile plainFile(dir.filePath(QStringLiteral("plain")));
            QVERIFY(plainFile.open(QIODevice::WriteOnly));
            plainFile.write(plainText);
            plainFile.close();
            QFile encryptedFile(dir.filePath(QStringLiteral("encrypted")));
            QVERIFY(fileEncryption(fileKey, fileIv, &plainFile, &encryptedFile, tag));
            QFile decryptedFile(dir.filePath(QStringLiteral("decrypted")));
            QVERIFY(fileDecryption(fileKey, fileIv, &encryptedFile, &decryptedFile));
        }
        StreamingDecryptor decryptor(fileKey, fileIv, static_cast<quint64>(stream.size()));
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), static_cast<quint64>(stream.size())), plainText);
        const auto metadata = gzipThenEncryptData(fileKey, plainText, fileIv, tag);
        QCOMPARE(decryptThenUnGzipData(fileKey, metadata, fileIv), plainText);

        // The account's key pair: strings for a certificate, signatures, the self-test.
        ClientSideEncryption e2e;
        const CertificateInformation record(
            CertificateInformation::CertificateType::SoftwareVantoryCertificate, keyPem, QSslCertificate(certificatePem, QSsl::Pem));
        e2e.setEncryptionCertificate(record);
        QMetaObject::invokeMethod(&e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, mnemonic));
        const auto asymmetric = encryptStringAsymmetric(record, e2e.paddingMode(), e2e, plainText);
        QVERIFY(asymmetric);
        const auto asymmetricPlain = decryptStringAsymmetric(record, e2e.paddingMode(), e2e, *asymmetric);
        QVERIFY(asymmetricPlain);
        QCOMPARE(QByteArray::fromBase64(*asymmetricPlain), plainText);
        const auto signature = e2e.generateSignatureCryptographicMessageSyntax(plainText);
        QVERIFY(e2e.verifySignatureCryptographicMessageSyntax(signature, plainText, {certificatePem}));
        QVERIFY(e2e.checkEncryptionIsWorking(record));

        QStringList secrets{mnemonic, passphrase, QString::fromLatin1(plainText)};
        secrets << QString::fromLatin1(plainText.toBase64()) << QString::fromLatin1(plainText.toHex());
        for (const auto &key : {wrappingKey, wrongKey, stringKey, fileKey}) {
            secrets << forms(key);
        }
        secrets << pemForms(keyPem);

        const auto lines = log.lines();
        QVERIFY2(lines.size() > 10, "the routines logged next to nothing: is debug output on?");
        for (const auto &line : lines) {
            for (const auto &secret : std::as_const(secrets)) {
                QVERIFY2(!line.message.contains(secret),
                    qPrintable(QStringLiteral("%1 logged key material: %2").arg(line.category, line.message.left(200))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSecretsInLog)
#include "test_secretsinlog.moc"
