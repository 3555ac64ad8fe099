// The contents of encrypted files and folder metadata: AES-128-GCM cipher text followed by its
// tag, from file to file, buffer to buffer, through gzip, and chunk by chunk while a download
// arrives. Every damaged stream must fail without handing out plain text as a success.

#include "logcapture.h"

#include "encryption/encryptionhelper.h"
#include "encryption/streamingdecryptor.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::EncryptionHelper;

namespace {

// GCM cipher text is as long as the plain text, and the 16-byte tag follows it, so n plain bytes
// make a stream of n + 16.
constexpr qsizetype tagLength = 16;

// Draws one byte at a time from the global generator; bounded(256) yields 0 to 255, narrowed to
// char.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

// A fixed 16-byte key, so AES-128. Fixed key and IV make encryption deterministic, which the file
// test relies on when it compares file output with buffer output.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");

// The tag is dropped because the stream already ends with it; on failure there is only a warning,
// and whatever out holds is returned.
QByteArray encrypted(const QByteArray &plain)
{
    QByteArray out;
    QByteArray tag;
    if (!dataEncryption(key, iv, plain, out, tag)) {
        qWarning("encryption failed");
    }
    return out;
}

// Feeds the stream in chunks of `chunkSize` cipher-text bytes, the tag riding with the last.
struct StreamOutcome
{
    // Plain text gathered from all chunks, in order.
    QByteArray plain;
    // Cleared as soon as any chunk gives an empty result other than the final tag-only one.
    bool everyChunkAccepted = true;
    // Whether the decryptor reported completion after the last chunk.
    bool finished = false;
};

// The decryptor is told the whole stream length up front, the way a download announces it.
StreamOutcome decryptInChunks(const QByteArray &stream, qsizetype chunkSize, const QByteArray &useKey = key)
{
    StreamOutcome outcome;
    StreamingDecryptor decryptor(useKey, iv, static_cast<quint64>(stream.size()));
    // Clamped at 0, so a stream shorter than a tag counts as having no cipher text.
    const auto cipherLength = qMax<qsizetype>(stream.size() - tagLength, 0);
    qsizetype offset = 0;
    while (offset < stream.size()) {
        auto length = qMin(chunkSize, cipherLength - offset);
        // Once a chunk would reach the end of the cipher text, it is widened to take everything
        // left. For a 3016-byte stream in chunks of 1000, the chunks are 1000, 1000 and 1016, and
        // the tag rides with the last cipher bytes.
        if (offset + length >= cipherLength) {
            length = stream.size() - offset;
        }
        const auto plain = decryptor.chunkDecryption(stream.constData() + offset, static_cast<quint64>(length));
        // An empty result counts as refused unless it is a tag-length chunk after which the
        // decryptor is finished. That happens with empty plain text: the 16-byte stream arrives as
        // one chunk and yields no bytes.
        if (plain.isEmpty() && !(decryptor.isFinished() && length == tagLength)) {
            outcome.everyChunkAccepted = false;
        }
        outcome.plain += plain;
        offset += length;
    }
    outcome.finished = decryptor.isFinished();
    return outcome;
}

enum class Damage { WrongKey, FlippedTag, FlippedCipherText, TruncatedByOne, TruncatedTag, OnlyPartOfTag };

// WrongKey leaves the stream as it is, because the caller swaps the key instead.
QByteArray damaged(QByteArray stream, Damage damage)
{
    switch (damage) {
    case Damage::WrongKey:
        break;
    case Damage::FlippedTag:
        // Flips the lowest bit of the last byte, which lies inside the tag.
        stream[stream.size() - 1] = static_cast<char>(stream.at(stream.size() - 1) ^ 0x01);
        break;
    case Damage::FlippedCipherText:
        // Flips the top bit of the first cipher-text byte, with the tag left intact.
        stream[0] = static_cast<char>(stream.at(0) ^ 0x80);
        break;
    case Damage::TruncatedByOne:
        stream.chop(1);
        break;
    case Damage::TruncatedTag:
        // Removes the whole tag, so the last 16 cipher-text bytes would be read as one.
        stream.chop(tagLength);
        break;
    case Damage::OnlyPartOfTag:
        // Keeps only the last 10 bytes, shorter than a tag.
        stream = stream.right(10);
        break;
    }
    return stream;
}

} // namespace

// Needed for Damage to serve as a QTest data column and in QFETCH.
Q_DECLARE_METATYPE(Damage)

class TestDataEncryption : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // All files live in one temporary directory that is removed with the test object.
    QString path(const QString &name) const { return _dir.filePath(name); }

    // QVERIFY and QCOMPARE return only from this helper on failure; the calling test carries on,
    // but it is still marked failed.
    static void writeFile(const QString &fileName, const QByteArray &data)
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }

    static QByteArray readFile(const QString &fileName)
    {
        QFile file(fileName);
        // A file that does not exist reads as "<missing>", so a comparison with an empty array
        // also requires the file to exist.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Rows bracket 1024 bytes and 1 MiB by one byte each side, plus the empty and several-MiB
    // cases.
    static void sizes()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("one block") << qsizetype(1024);
        QTest::newRow("one byte over a block") << qsizetype(1025);
        QTest::newRow("blocks and a rest") << qsizetype(3000);
        QTest::newRow("one large block") << qsizetype(1024 * 1024);
        QTest::newRow("one byte over a large block") << qsizetype(1024 * 1024 + 1);
        QTest::newRow("several MiB") << qsizetype(5 * 1024 * 1024 + 7);
    }

    static void damages()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("wrong key") << Damage::WrongKey;
        QTest::newRow("flipped tag") << Damage::FlippedTag;
        QTest::newRow("flipped cipher text") << Damage::FlippedCipherText;
        QTest::newRow("last byte missing") << Damage::TruncatedByOne;
        QTest::newRow("tag missing") << Damage::TruncatedTag;
        QTest::newRow("only part of a tag") << Damage::OnlyPartOfTag;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void testBufferRoundTrip_data() { sizes(); }
    void testBufferRoundTrip()
    {
        QFETCH(qsizetype, size);
        const auto plain = randomBytes(size);

        QByteArray stream;
        QByteArray tag;
        QVERIFY(dataEncryption(key, iv, plain, stream, tag));
        // The returned stream is the cipher text followed by the tag, and the tag is also handed
        // back separately.
        QCOMPARE(stream.size(), size + tagLength);
        QCOMPARE(tag, stream.right(tagLength));
        if (size > 0) {
            // For non-empty input, the cipher-text part must differ from the plain text.
            QVERIFY(stream.left(size) != plain);
        }

        QByteArray decrypted;
        QVERIFY(dataDecryption(key, iv, stream, decrypted));
        QCOMPARE(decrypted, plain);
    }

    void testFileRoundTrip_data() { sizes(); }
    void testFileRoundTrip()
    {
        QFETCH(qsizetype, size);
        const auto plain = randomBytes(size);
        writeFile(path(QStringLiteral("plain")), plain);

        QFile input(path(QStringLiteral("plain")));
        QFile output(path(QStringLiteral("encrypted")));
        QByteArray tag;
        QVERIFY(fileEncryption(key, iv, &input, &output, tag));
        const auto stream = readFile(output.fileName());
        // The file form is the buffer form: the block boundaries do not show.
        QCOMPARE(stream, encrypted(plain));
        // The tag returned by file encryption is the same as the file's last 16 bytes.
        QCOMPARE(tag, stream.right(tagLength));

        QFile encryptedInput(output.fileName());
        QFile decryptedOutput(path(QStringLiteral("decrypted")));
        // Decrypting the file form gives back the original bytes.
        QVERIFY(fileDecryption(key, iv, &encryptedInput, &decryptedOutput));
        QCOMPARE(readFile(decryptedOutput.fileName()), plain);
    }

    void testStreamingRoundTrip_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("chunkSize");
        // Five sizes times three chunk sizes make fifteen rows, which cover chunks of one byte,
        // chunks shorter than the stream and chunks longer than it.
        for (const auto size : {qsizetype(0), qsizetype(1), qsizetype(1024), qsizetype(1025), qsizetype(3000)}) {
            for (const auto chunk : {qsizetype(1), qsizetype(1000), qsizetype(16 * 1024)}) {
                QTest::addRow("%lld bytes in chunks of %lld", qint64(size), qint64(chunk)) << size << chunk;
            }
        }
        const qsizetype big = 5 * 1024 * 1024 + 7;
        QTest::newRow("several MiB in network-sized chunks") << big << qsizetype(16 * 1024);
        // The whole stream in a single call.
        QTest::newRow("several MiB in one chunk") << big << big;
    }
    void testStreamingRoundTrip()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, chunkSize);
        const auto plain = randomBytes(size);

        // Cipher text and tag are fed through decryptInChunks with the stream's full length
        // announced.
        const auto outcome = decryptInChunks(encrypted(plain), chunkSize);
        QVERIFY(outcome.everyChunkAccepted);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.plain, plain);
    }

    void testDamagedStreamFails_data() { damages(); }
    void testDamagedStreamFails()
    {
        QFETCH(Damage, damage);
        const auto plain = randomBytes(3000);
        const auto stream = damaged(encrypted(plain), damage);
        // Sixteen 'k' bytes have the right length, so the key is not refused outright and only the
        // tag check can catch the wrong key.
        const auto useKey = damage == Damage::WrongKey ? QByteArray(16, 'k') : key;

        QByteArray bufferPlain;
        // Returning false is not enough: the output must stay empty, so a failed tag never leaves
        // plain text behind.
        QVERIFY(!dataDecryption(useKey, iv, stream, bufferPlain));
        QVERIFY2(bufferPlain.isEmpty(), "a failed decryption left plain text in its output");

        writeFile(path(QStringLiteral("damaged")), stream);
        QFile input(path(QStringLiteral("damaged")));
        QFile output(path(QStringLiteral("damaged-out")));
        QVERIFY(!fileDecryption(useKey, iv, &input, &output));
        // Closed before it is read back. Comparing with an empty array rather than the missing
        // marker requires the file to exist but hold nothing.
        output.close();
        QCOMPARE(readFile(output.fileName()), QByteArray());

        // A download sees only the length the server announces: the stream as it came.
        const auto streamed = decryptInChunks(stream, 1000, useKey);
        // For every damage, streaming must neither report completion nor accept every chunk.
        QVERIFY(!streamed.finished);
        QVERIFY(!streamed.everyChunkAccepted);
    }

    void testFileEncryptionOfMissingFileWritesNothing()
    {
        QFile input(path(QStringLiteral("does-not-exist")));
        QFile output(path(QStringLiteral("never-written")));
        QByteArray tag;
        // With unreadable input, no output file is created and no tag is produced.
        QVERIFY(!fileEncryption(key, iv, &input, &output, tag));
        QVERIFY(!QFile::exists(output.fileName()));
        QVERIFY(tag.isEmpty());
    }

    // An empty or short key is what a failed random draw leaves: nothing may be encrypted
    // with it, and a decryptor is never set up with it.
    void testUnsetKeyOrIvIsRefused_data()
    {
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QByteArray>("useIv");
        QTest::newRow("empty key") << QByteArray() << iv;
        QTest::newRow("short key") << key.left(8) << iv;
        QTest::newRow("empty IV") << key << QByteArray();
    }
    void testUnsetKeyOrIvIsRefused()
    {
        QFETCH(QByteArray, useKey);
        QFETCH(QByteArray, useIv);
        const auto plain = randomBytes(100);

        QByteArray out;
        QByteArray tag;
        // Refused before anything is written: both output and tag stay empty.
        QVERIFY(!dataEncryption(useKey, useIv, plain, out, tag));
        QVERIFY(out.isEmpty());
        QVERIFY(tag.isEmpty());
        // The gzip path refuses as well and returns an empty stream.
        QVERIFY(gzipThenEncryptData(useKey, plain, useIv, tag).isEmpty());

        writeFile(path(QStringLiteral("plain")), plain);
        QFile input(path(QStringLiteral("plain")));
        QFile output(path(QStringLiteral("unset-key")));
        QVERIFY(!fileEncryption(useKey, useIv, &input, &output, tag));
        output.close();
        // The output file must exist but stay empty; it is closed first so the read sees its final
        // state.
        QCOMPARE(readFile(output.fileName()), QByteArray());

        // 116 is what a 100-byte plain text would occupy: 100 plus the 16-byte tag.
        StreamingDecryptor decryptor(useKey, useIv, 116);
        QVERIFY(!decryptor.isInitialized());
    }

    void testGzipRoundTrip()
    {
        // The same short JSON repeated 200 times, highly compressible.
        const auto metadata = QByteArray(R"({"files":{"a":"b"},"counter":1})").repeated(200);
        QByteArray tag;
        const auto stream = gzipThenEncryptData(key, metadata, iv, tag);
        QVERIFY(!stream.isEmpty());
        QCOMPARE(tag, stream.right(tagLength));
        // The data went through gzip first: repeated text shrinks.
        QVERIFY(stream.size() < metadata.size() / 4);
        QCOMPARE(decryptThenUnGzipData(key, stream, iv), metadata);

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));
        // A wrong 16-byte IV makes the tag check fail; the result is empty and the reason is
        // logged.
        QCOMPARE(decryptThenUnGzipData(key, stream, QByteArray(16, 'x')), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Could not decrypt")));
    }

    void testDecryptorRefusesChunksOutOfOrder()
    {
        const auto stream = encrypted(randomBytes(100));
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));

        // The stream holds 116 bytes, 100 of cipher text and 16 of tag.
        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(stream.size()));
        // Asking for 200 bytes when only 116 are announced is rejected as out of range.
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 200).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Chunk is out of range!")));

        // A null pointer and a zero size are each rejected with their own message.
        QVERIFY(decryptor.chunkDecryption(nullptr, 10).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect input!")));
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 0).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect chunkSize!")));

        // A last chunk shorter than the tag.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 106).size(), 106);
        log.clear();
        // After 106 bytes, 10 remain. The log reports -6, which is 10 minus the 16-byte tag, and
        // the decryptor does not finish.
        QVERIFY(decryptor.chunkDecryption(stream.constData() + 106, 10).isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Decryption failed. Invalid input size:")).size(), 1);
        QVERIFY(log.matching(QStringLiteral("Decryption failed. Invalid input size:")).first().message.contains(QStringLiteral("-6")));
        QVERIFY(!decryptor.isFinished());

        StreamingDecryptor whole(key, iv, static_cast<quint64>(stream.size()));
        // A fresh decryptor that gets the whole stream in one call gives the 100 plain bytes and
        // finishes.
        QCOMPARE(whole.chunkDecryption(stream.constData(), static_cast<quint64>(stream.size())).size(), 100);
        QVERIFY(whole.isFinished());
        log.clear();
        // Once finished, any further chunk is out of range.
        QVERIFY(whole.chunkDecryption(stream.constData(), 1).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Chunk is out of range!")));
    }

    void testUninitialisedDecryptor_data()
    {
        QTest::addColumn<QByteArray>("useKey");
        QTest::addColumn<QByteArray>("useIv");
        QTest::addColumn<quint64>("totalSize");
        QTest::newRow("empty key") << QByteArray() << iv << quint64(100);
        QTest::newRow("empty IV") << key << QByteArray() << quint64(100);
        // A total size of 0 announces no data, so the decryptor is not set up even with a valid
        // key and IV.
        QTest::newRow("nothing to come") << key << iv << quint64(0);
    }
    void testUninitialisedDecryptor()
    {
        QFETCH(QByteArray, useKey);
        QFETCH(QByteArray, useIv);
        QFETCH(quint64, totalSize);
        TestUtils::LogCapture log(QStringLiteral("vantory.sync.clientsideencryption"));

        StreamingDecryptor decryptor(useKey, useIv, totalSize);
        QVERIFY(!decryptor.isInitialized());
        const QByteArray chunk(16, 'c');
        // Every chunk sent to an uninitialised decryptor is refused, with its own message.
        QVERIFY(decryptor.chunkDecryption(chunk.constData(), 16).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Decryptor is not initialized!")));
    }
};

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestDataEncryption)
#include "test_dataencryption.moc"
