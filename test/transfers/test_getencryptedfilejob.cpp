// The GET of an end-to-end encrypted file, decrypted while it is written, against the loopback
// test server. The body is handed to the job in blocks of chosen sizes (through the bandwidth
// quota), so that the authentication tag can be split across blocks on purpose.

#include "logcapture.h"
#include "servertestcase.h"
#include "waiting.h"

#include "encryption/encryptionhelper.h"
#include "transfers/getencryptedfilejob.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSignalSpy>

using namespace TWC;
using namespace NetworkFixture;

namespace {

// The plain text length; 3000 bytes keeps the body small and lets the block rows below be written
// as exact offsets into it.
constexpr qint64 plainSize = 3000;
// The test expects the encrypted body to be the cipher text followed by a 16-byte tag (checked
// before upload), so here the body is 3016 bytes and the tag takes its last 16 bytes, 3000 to
// 3015.
constexpr qint64 bodySize = plainSize + 16;

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // bounded(256) yields 0 to 255, so every byte value can appear; a fresh file each run
        // means a match with the plain text cannot come from fixed data.
        data[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return data;
}

struct BlockRow
{
    // Every block but the last is handed over one by one with a check in between; the last block
    // is what lets the job finish.
    QList<qint64> blocks; // sizes in which the body reaches the job, adding up to the body
    // When set, the lowest bit of the body's last byte (a tag byte) is flipped, so decryption must
    // fail.
    bool flipTag = false;
};

} // namespace

Q_DECLARE_METATYPE(BlockRow)

class TestGetEncryptedFileJob : public ServerTestCase
{
    Q_OBJECT

private slots:
    void testDecryptWhileWriting_data()
    {
        QTest::addColumn<BlockRow>("row");
        QTest::newRow("whole body in one block") << BlockRow{.blocks = {bodySize}};
        QTest::newRow("tag in a block of its own") << BlockRow{.blocks = {bodySize - 16, 16}};
        QTest::newRow("one tag byte left over") << BlockRow{.blocks = {bodySize - 1, 1}};
        QTest::newRow("fifteen tag bytes left over") << BlockRow{.blocks = {bodySize - 15, 15}};
        // 1000 + 1000 + 1006 + 5 + 5 = 3016: the third block ends at byte 3006, so the tag's 16
        // bytes are split as 6, 5 and 5 across three blocks.
        QTest::newRow("tag cut in three") << BlockRow{.blocks = {1000, 1000, bodySize - 2010, 5, 5}};
        // 2996, 10, 10: the second block carries the last 4 cipher text bytes and the first 6 tag
        // bytes, so the job must hold back cipher text as well as tag bytes.
        QTest::newRow("cipher text and tag bytes held back")
            << BlockRow{.blocks = {bodySize - 20, 10, 10}};
        QTest::newRow("altered tag, one block") << BlockRow{.blocks = {bodySize}, .flipTag = true};
        QTest::newRow("altered tag, held back") << BlockRow{.blocks = {bodySize - 8, 8}, .flipTag = true};
    }
    void testDecryptWhileWriting()
    {
        QFETCH(BlockRow, row);
        const auto plain = randomBytes(plainSize);
        FolderMetadata::EncryptedFile entry;
        entry.encryptionKey = EncryptionHelper::generateRandom(16);
        entry.initializationVector = EncryptionHelper::generateRandom(16);
        QByteArray body;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(entry.encryptionKey, entry.initializationVector, plain, body, tag));
        if (row.flipTag) {
            // XOR with 0x01 changes only the last tag byte; the cipher text before it stays valid.
            body[body.size() - 1] = static_cast<char>(body.at(body.size() - 1) ^ 0x01);
        }
        QCOMPARE(body.size(), bodySize);
        QVERIFY(_server->putFile({}, QStringLiteral("encrypted.bin"), body));

        QByteArray written;
        QBuffer device(&written);
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto job = new GETEncryptedFileJob(_account, QStringLiteral("encrypted.bin"), &device, {}, {}, 0, entry);
        bool finished = false;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        connect(job, &GETFileJob::finishedSignal, this, [&] {
            finished = true;
            status = job->errorStatus();
        });
        // With the limit on and no quota given, the job reads nothing, so the whole body waits in
        // the reply until quota is handed out.
        job->setBandwidthLimited(true);
        job->start();
        QSignalSpy replyFinished(job->reply(), &QNetworkReply::finished);
        QVERIFY(replyFinished.wait(TestUtils::scaledMs(15000)));
        // The whole body is buffered and unread, so each quota below decides exactly how many
        // bytes the job consumes next.
        QCOMPARE(job->reply()->bytesAvailable(), bodySize);

        TestUtils::LogCapture log(QStringLiteral("vantory.sync.propagator.download"));
        qint64 handed = 0;
        // After each block the reply must hold exactly bodySize minus what was handed so far,
        // proving the job took that many bytes and no more, and it must not have finished early.
        for (qsizetype i = 0; i < row.blocks.size() - 1; ++i) {
            handed += row.blocks.at(i);
            job->giveBandwidthQuota(row.blocks.at(i));
            QTRY_COMPARE_WITH_TIMEOUT(job->reply()->bytesAvailable(), bodySize - handed, TestUtils::scaledMs(15000));
            QVERIFY(!finished);
        }
        // The last block completes the body; the job then finishes and deletes itself.
        job->giveBandwidthQuota(row.blocks.last());
        QVERIFY(waitForDeletion(job));
        QVERIFY(finished);

        if (row.flipTag) {
            QCOMPARE(status, SyncFileItem::NormalError);
            QVERIFY(log.contains(QStringLiteral("Decryption failed!")));
            // With a bad tag, the written output must not be the full plain text.
            QVERIFY(written != plain);
        } else {
            QCOMPARE(status, SyncFileItem::NoStatus);
            QCOMPARE(written.size(), plain.size());
            QVERIFY(written == plain);
        }
    }

    void testUnusableKeyFailsTheRequest()
    {
        QVERIFY(_server->putFile({}, QStringLiteral("encrypted.bin"), randomBytes(100)));
        QByteArray written;
        QBuffer device(&written);
        QVERIFY(device.open(QIODevice::WriteOnly));
        // A default entry has no key and no IV; the job must fail with NormalError before anything
        // reaches the device.
        FolderMetadata::EncryptedFile entry; // no key, no IV
        auto job = new GETEncryptedFileJob(_account, QStringLiteral("encrypted.bin"), &device, {}, {}, 0, entry);
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        connect(job, &GETFileJob::finishedSignal, this, [&] { status = job->errorStatus(); });
        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(status, SyncFileItem::NormalError);
        QVERIFY(written.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGetEncryptedFileJob)
#include "test_getencryptedfilejob.moc"
