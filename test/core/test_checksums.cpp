/*
 * Exercises the checksum code through Qt Test: building and parsing checksum headers, picking the
 * best entry from a server's checksum list, computing digests of files both synchronously and in
 * threaded jobs, and validating a downloaded file against a header. Each data function fills a
 * table of rows, and QTest runs the matching test function once per row, which reads the row back
 * with QFETCH. All files go into one temporary directory, so rows reuse and overwrite the same
 * file names. Tests that depend on environment variables rerun themselves in a child process.
 * Asynchronous jobs are observed through QSignalSpy while the event loop spins.
 */
#include "checksumcalculator.h"
#include "checksumconsts.h"
#include "checksums.h"

#include "childprocess.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

namespace {

// Logging category names that LogCapture filters on. Warnings from the header and validation
// helpers land in the first category, and those from the file reading and digest code land in the
// second.
const QString checksumsCategory = QStringLiteral("vantory.sync.checksums");
const QString calculatorCategory = QStringLiteral("vantory.common.checksumcalculator");

// Spans several reads of the calculator and ends in a partial one.
QByteArray multiChunkContent()
{
    // 1548345 bytes, which is three blocks of 512000 plus 12345. The fixed seed gives the same
    // bytes on every run, so a failing row can be reproduced.
    QByteArray data(3 * 512000 + 12345, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (auto &c : data) {
        c = static_cast<char>(gen.bounded(256));
    }
    return data;
}

// Independent of zlib, to check the calculator's result.
QByteArray referenceAdler32(const QByteArray &data)
{
    // Adler-32 as its standard defines it: a starts at 1 and b at 0, and both are kept modulo
    // 65521. For "abc", a ends at 1+97+98+99 = 295 (0x127) and b at 98+196+295 = 589 (0x24d),
    // which gives 0x024d0127. QByteArray::number drops leading zeros, so the text is "24d0127".
    quint32 a = 1, b = 0;
    for (char c : data) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return QByteArray::number((b << 16) | a, 16);
}

QByteArray referenceDigest(const QByteArray &data, const QByteArray &type)
{
    // Types are matched by exact bytes against the constants, so callers must pass the constants
    // themselves. Any type not matched above falls through to SHA3-256.
    if (type == checksumAdlerC) {
        return referenceAdler32(data);
    }
    const QCryptographicHash::Algorithm algo = type == checksumMD5C ? QCryptographicHash::Md5
        : type == checksumSHA1C                                     ? QCryptographicHash::Sha1
        : type == checksumSHA2C                                     ? QCryptographicHash::Sha256
                                                                    : QCryptographicHash::Sha3_256;
    return QCryptographicHash::hash(data, algo).toHex();
}

// Expected digest for the FIFO test, computed without touching the file.
QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// One row of testComputeChecksumAsync. Empty doneType and doneChecksum mean the done signal is
// expected to carry empty values, which is how a failed job reports.
struct AsyncChecksumRow
{
    QByteArray type {};
    bool fileExists = false;
    QByteArray doneType {};
    QByteArray doneChecksum {};
};

// One row of testParseChecksumHeader: the input header, the return value, what the two
// out-parameters hold afterwards, and what parseChecksumHeaderType returns on its own. An empty
// expected field matches a null result as well as an empty one, since QByteArray compares the two
// as equal.
struct ParseRow
{
    QByteArray header {};
    bool ok = false;
    QByteArray type {};
    QByteArray checksum {};
    QByteArray typeOnly {};
};

// Expected outcome of one validation: the file to check, the header, the failure reason, whether a
// signal comes before start returns, the type the validator reports having computed, and a
// fragment the failure message must contain.
struct ValidateRow
{
    // "ok": holds "abc"; "missing"; "unreadable"
    QString file = QStringLiteral("ok");
    QByteArray header {};
    // Success for validated
    ValidateChecksumHeader::FailureReason reason = ValidateChecksumHeader::Success;
    bool synchronous = false;
    QByteArray calculatedType {};
    QString message {};
};

} // namespace

// Registers the row structs so they can be stored in QTest data tables and read back with QFETCH.
Q_DECLARE_METATYPE(AsyncChecksumRow)
Q_DECLARE_METATYPE(ParseRow)
Q_DECLARE_METATYPE(ValidateRow)

class TestChecksums : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        // Every test writes its files under _dir. QTemporaryDir deletes it when the test object is
        // destroyed.
        QVERIFY(_dir.isValid());
    }

    // --- checksum headers and types ---

    void testMakeChecksumHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");

        // A header is built only when both parts are non-empty. Otherwise the result is empty
        // rather than a lone colon.
        QTest::newRow("both") << QByteArray("MD5") << QByteArray("abc") << QByteArray("MD5:abc");
        QTest::newRow("empty type") << QByteArray() << QByteArray("abc") << QByteArray();
        QTest::newRow("empty checksum") << QByteArray("SHA1") << QByteArray("") << QByteArray();
        QTest::newRow("both empty") << QByteArray() << QByteArray() << QByteArray();
    }

    void testMakeChecksumHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        QCOMPARE(makeChecksumHeader(type, checksum), header);
    }

    void testParseChecksumHeader_data()
    {
        QTest::addColumn<ParseRow>("row");

        // "old" marks outputs left as they were.
        QTest::newRow("empty") << ParseRow{.ok = true};
        // The header splits at its first colon, so any later colon stays in the checksum, and
        // either side may be empty. Without a colon, parsing fails and both outputs keep "old". An
        // empty header succeeds and clears both outputs.
        QTest::newRow("plain")
            << ParseRow{.header = "SHA1:abc", .ok = true, .type = "SHA1", .checksum = "abc", .typeOnly = "SHA1"};
        QTest::newRow("no colon") << ParseRow{.header = "SHA1abc", .type = "old", .checksum = "old"};
        QTest::newRow("second colon")
            << ParseRow{.header = "MD5:a:b", .ok = true, .type = "MD5", .checksum = "a:b", .typeOnly = "MD5"};
        QTest::newRow("ends with colon") << ParseRow{.header = "MD5:", .ok = true, .type = "MD5", .typeOnly = "MD5"};
        QTest::newRow("begins with colon") << ParseRow{.header = ":abc", .ok = true, .checksum = "abc"};
    }

    void testParseChecksumHeader()
    {
        QFETCH(ParseRow, row);

        // Seeded with "old" so that each row can tell whether the parser wrote an output or left
        // it alone.
        QByteArray outType("old");
        QByteArray outChecksum("old");
        QCOMPARE(parseChecksumHeader(row.header, &outType, &outChecksum), row.ok);
        QCOMPARE(outType, row.type);
        QCOMPARE(outChecksum, row.checksum);
        QCOMPARE(parseChecksumHeaderType(row.header), row.typeOnly);
    }

    void testFindBestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");

        // The rows imply this ranking: SHA3-256 over SHA256 over SHA1, with SHA1 also over MD5 and
        // ADLER32, whatever order the list uses. Names match in any letter case, yet the returned
        // entry keeps its own case. An entry ends at the first space or '<', whichever comes
        // first, or at the end of the list.
        QTest::newRow("preference beats position")
            << QByteArray("MD5:aaa SHA1:bbb ADLER32:ccc") << QByteArray("SHA1:bbb");
        QTest::newRow("sha3 first") << QByteArray("SHA256:a SHA3-256:b MD5:c") << QByteArray("SHA3-256:b");
        QTest::newRow("sha256 over sha1") << QByteArray("SHA1:a SHA256:b") << QByteArray("SHA256:b");
        QTest::newRow("only adler, server case") << QByteArray("ADLER32:0a1b") << QByteArray("ADLER32:0a1b");
        QTest::newRow("lower case kept") << QByteArray("md5:x sha256:abc") << QByteArray("sha256:abc");
        QTest::newRow("ends at markup") << QByteArray("SHA1:abc</checksum>") << QByteArray("SHA1:abc");
        QTest::newRow("runs to the end") << QByteArray("MD5:x SHA1:abc") << QByteArray("SHA1:abc");
        QTest::newRow("space before markup") << QByteArray("SHA1:abc MD5:x</c>") << QByteArray("SHA1:abc");
        // Markup that itself holds a space must not end up in the checksum.
        QTest::newRow("markup before space")
            << QByteArray("SHA1:abc</tw:checksum> <d:x>") << QByteArray("SHA1:abc");
        // The type name is found anywhere in the text, even when it is joined to a preceding word.
        QTest::newRow("substring search") << QByteArray("XSHA1:abc") << QByteArray("SHA1:abc");
    }

    void testFindBestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        TestUtils::LogCapture log(checksumsCategory);
        QCOMPARE(findBestChecksum(list), best);
        // None of these lists may be reported as unparseable.
        QVERIFY(!log.contains(QStringLiteral("Failed to parse")));
    }

    void testFindBestChecksumWithoutMarker()
    {
        TestUtils::LogCapture log(checksumsCategory);
        // A non-empty list with no known type gives an empty result and exactly one warning, which
        // quotes the list. An empty list gives no log output at all.
        QCOMPARE(findBestChecksum(QByteArray("CRC32:abc SHA512:def")), QByteArray());
        const auto lines = log.matching(QStringLiteral("Failed to parse"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtWarningMsg);
        QVERIFY(lines.first().message.contains(QStringLiteral("CRC32:abc SHA512:def")));

        log.clear();
        QCOMPARE(findBestChecksum(QByteArray()), QByteArray());
        QVERIFY(log.lines().isEmpty());
    }

    void testCalcSha256()
    {
        // Empty input yields an empty result, not the digest of empty data. Any other input yields
        // 64 lower-case hex digits.
        QCOMPARE(calcSha256(QByteArray()), QByteArray());
        QCOMPARE(calcSha256("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        const QByteArray digest = calcSha256(QByteArray(1000, '\xff'));
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest, digest.toLower());
    }

    void testUploadChecksumEnabled()
    {
        // The setting is read once per process, so each variant needs a fresh process. The first
        // run names the variable in the third argument instead of giving it a value, the second
        // run sets it empty, and the third sets it to 1. Only the third run expects uploads to be
        // disabled. TWC_EXPECT tells the child which answer to check.
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testUploadChecksumEnabled"),
                { { QStringLiteral("TWC_EXPECT"), QStringLiteral("1") } },
                { QStringLiteral("TALLOWIN_DISABLE_CHECKSUM_UPLOAD") }));
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testUploadChecksumEnabled"),
                { { QStringLiteral("TWC_EXPECT"), QStringLiteral("1") },
                    { QStringLiteral("TALLOWIN_DISABLE_CHECKSUM_UPLOAD"), QString() } }));
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testUploadChecksumEnabled"),
                { { QStringLiteral("TWC_EXPECT"), QStringLiteral("0") },
                    { QStringLiteral("TALLOWIN_DISABLE_CHECKSUM_UPLOAD"), QStringLiteral("1") } }));
            return;
        }
        const bool expected = qgetenv("TWC_EXPECT") == "1";
        QCOMPARE(uploadChecksumEnabled(), expected);
        // Read once: a later change is not seen.
        qputenv("TALLOWIN_DISABLE_CHECKSUM_UPLOAD", expected ? "1" : "");
        QCOMPARE(uploadChecksumEnabled(), expected);
    }

    // --- computation ---

    void testKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("expected");

        // Known answers for the empty string and for "abc" under each algorithm.
        QTest::newRow("md5 empty") << QByteArray() << QByteArray("MD5")
                                   << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("md5 abc") << QByteArray("abc") << QByteArray("MD5")
                                 << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("sha1 empty") << QByteArray() << QByteArray("SHA1")
                                    << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("sha1 abc") << QByteArray("abc") << QByteArray("SHA1")
                                  << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("sha256 empty") << QByteArray() << QByteArray("SHA256")
                                      << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("sha256 abc") << QByteArray("abc") << QByteArray("SHA256")
                                    << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("sha3 empty") << QByteArray() << QByteArray("SHA3-256")
                                    << QByteArray("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
        QTest::newRow("sha3 abc") << QByteArray("abc") << QByteArray("SHA3-256")
                                  << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        // Adler32 of empty data is 1, because a starts at 1 and b at 0. The next two rows check
        // that leading zeros of the 32-bit value are dropped. "abc" is 0x024d0127, and "a" is
        // 0x00620062, since a = b = 98 = 0x62.
        QTest::newRow("adler empty") << QByteArray() << QByteArray("Adler32") << QByteArray("1");
        QTest::newRow("adler one leading zero") << QByteArray("abc") << QByteArray("Adler32") << QByteArray("24d0127");
        QTest::newRow("adler two leading zeros") << QByteArray("a") << QByteArray("Adler32") << QByteArray("620062");
        QTest::newRow("adler wikipedia") << QByteArray("Wikipedia") << QByteArray("Adler32")
                                         << QByteArray("11e60398");

        // Server spellings compute the same checksum.
        QTest::newRow("server ADLER32") << QByteArray("abc") << QByteArray("ADLER32") << QByteArray("24d0127");
        QTest::newRow("lower sha1") << QByteArray("abc") << QByteArray("sha1")
                                    << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("mixed sha3") << QByteArray("abc") << QByteArray("Sha3-256")
                                    << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");

        const QByteArray big = multiChunkContent();
        // Adds one row per type over the multi-chunk content, with the expected value taken from
        // the independent reference.
        for (const char *type : { checksumMD5C, checksumSHA1C, checksumSHA2C, checksumSHA3C, checksumAdlerC }) {
            QTest::addRow("%s several chunks", type) << big << QByteArray(type) << referenceDigest(big, type);
        }
    }

    void testKnownAnswers()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, expected);

        // Each row overwrites known.bin with its own content.
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("known.bin"), content);
        const QByteArray result = ComputeChecksum::computeNowOnFile(path, type);
        // Failure is reported as a null array, so the non-null check separates success from error
        // before the value is compared.
        QVERIFY(!result.isNull());
        QCOMPARE(result, expected);
        // The calculator object must agree with the static helper on the same file.
        QCOMPARE(ChecksumCalculator(path, type).calculate(), expected);
    }

    void testUnknownTypeAndMissingFile_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("warning");

        // An unknown type, an empty type and a missing file each make computeNowOnFile return null
        // and log exactly one warning. For the missing file, the warning also names the path.
        QTest::newRow("unknown type") << QByteArray("CRC32") << true
                                      << QStringLiteral("_algorithmType is Undefined, impossible to init Checksum Algorithm");
        QTest::newRow("empty type") << QByteArray() << true
                                    << QStringLiteral("_algorithmType is Undefined, impossible to init Checksum Algorithm");
        QTest::newRow("missing file") << QByteArray("MD5") << false << QStringLiteral("Could not open file");
    }

    void testUnknownTypeAndMissingFile()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, fileExists);
        QFETCH(QString, warning);

        const QString path = fileExists ? TestUtils::writeFile(_dir.path(), QStringLiteral("x.txt"), "x")
                                        : _dir.filePath(QStringLiteral("missing.txt"));
        TestUtils::LogCapture log(calculatorCategory);
        QVERIFY(ComputeChecksum::computeNowOnFile(path, type).isNull());
        const auto lines = log.matching(warning);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtWarningMsg);
        if (!fileExists) {
            QVERIFY(lines.first().message.contains(QStringLiteral("for reading to compute a checksum")));
            QVERIFY(lines.first().message.contains(path));
        }
    }

    // A read error must not pass for the end of the file.
    void testReadErrorIsFailure()
    {
        // Reading a process's own memory at offset 0 fails with EIO: the first page is
        // never mapped. The file reports the size 0, so only the read itself tells.
        const QString path = QStringLiteral("/proc/self/mem");
        QFile probe(path);
        // The probe first checks that this kernel behaves as described. Where it does not, the
        // test is skipped rather than failed.
        if (!probe.open(QIODevice::ReadOnly)) {
            QSKIP("/proc/self/mem cannot be opened here");
        }
        char c;
        if (probe.read(&c, 1) >= 0) {
            QSKIP("/proc/self/mem reads without an error here");
        }
        probe.close();

        TestUtils::LogCapture log(calculatorCategory);
        // A hash type and Adler32 must both turn the failed read into a null result and log it.
        QVERIFY(ComputeChecksum::computeNowOnFile(path, "MD5").isNull());
        QVERIFY(ComputeChecksum::computeNowOnFile(path, "Adler32").isNull());
        QVERIFY(log.contains(QStringLiteral("Error reading file")));
    }

    // A file that yields fewer bytes than its size says has not been read whole.
    void testShortReadIsFailure()
    {
        // sysfs attributes report a size of one page and hold a few bytes.
        QString path;
        for (const char *candidate : { "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                 "/sys/kernel/mm/transparent_hugepage/enabled" }) {
            const QString p = QString::fromLatin1(candidate);
            QFile f(p);
            // A candidate is used only if reading it whole really yields fewer bytes than its
            // reported size.
            if (f.open(QIODevice::ReadOnly) && f.size() > 0 && f.readAll().size() < f.size()) {
                path = p;
                break;
            }
        }
        if (path.isEmpty()) {
            QSKIP("no file whose size exceeds its content");
        }

        TestUtils::LogCapture log(calculatorCategory);
        // In the synchronous call, a short read gives null and a log line. The threaded job
        // reports it with a done signal carrying an empty type and an empty checksum.
        QVERIFY(ComputeChecksum::computeNowOnFile(path, "SHA1").isNull());
        QVERIFY(log.contains(QStringLiteral("Could read only")));

        ComputeChecksum job;
        job.setChecksumType("SHA256");
        QSignalSpy spy(&job, &ComputeChecksum::done);
        job.start(path);
        QVERIFY(spy.wait());
        QCOMPARE(spy.first().at(0).toByteArray(), QByteArray());
        QCOMPARE(spy.first().at(1).toByteArray(), QByteArray());
    }

    // A device without a size is read to its end, not taken as empty.
    void testFifoIsReadToItsEnd()
    {
        const QString fifo = _dir.filePath(QStringLiteral("pipe"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QByteArray payload = multiChunkContent();

        // Opening a FIFO for writing blocks until a reader opens it, and the payload is far more
        // than a pipe holds at once. So the writer runs on its own thread while computeNowOnFile
        // reads on this one. The loop repeats because write may accept only part of the remaining
        // bytes.
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            qsizetype written = 0;
            while (fd >= 0 && written < payload.size()) {
                const auto n = ::write(fd, payload.constData() + written, static_cast<size_t>(payload.size() - written));
                if (n <= 0) {
                    break;
                }
                written += n;
            }
            ::close(fd);
        });
        const QByteArray result = ComputeChecksum::computeNowOnFile(fifo, "MD5");
        // Joined before comparing, so the thread never outlives the payload and path it captures
        // by reference.
        writer.join();
        QCOMPARE(result, md5Hex(payload));
        // mkfifo fails on a name that already exists, so the pipe is removed afterwards.
        QFile::remove(fifo);
    }

    void testAddChunk()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("chunk.txt"), "");
        ChecksumCalculator adler(path, "Adler32");
        // Only the first 3 of the 6 bytes are fed in. The file is empty, so the result is Adler32
        // of "abc": 24d0127.
        QVERIFY(adler.addChunk("abcdef", 3));
        QCOMPARE(adler.calculate(), QByteArray("24d0127"));

        TestUtils::LogCapture log(calculatorCategory);
        ChecksumCalculator unknown(path, "FOO");
        // With an unknown type, addChunk refuses the data and logs that it did.
        QVERIFY(!unknown.addChunk("abc", 3));
        QVERIFY(log.contains(QStringLiteral("_algorithmType is Undefined, impossible to add a chunk!")));
    }

    void testCanonicalTypeName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("canonical");

        // Lookup ignores letter case but needs the whole name. The answer is the canonical
        // spelling, which for Adler32 is mixed case. SHA512 and a bare "SHA" give an empty result.
        QTest::newRow("MD5") << QByteArray("md5") << QByteArray("MD5");
        QTest::newRow("SHA1") << QByteArray("Sha1") << QByteArray("SHA1");
        QTest::newRow("SHA256") << QByteArray("sha256") << QByteArray("SHA256");
        QTest::newRow("SHA3-256") << QByteArray("sha3-256") << QByteArray("SHA3-256");
        QTest::newRow("Adler32") << QByteArray("ADLER32") << QByteArray("Adler32");
        QTest::newRow("unknown") << QByteArray("SHA512") << QByteArray();
        QTest::newRow("prefix only") << QByteArray("SHA") << QByteArray();
    }

    void testCanonicalTypeName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, canonical);
        QCOMPARE(ChecksumCalculator::canonicalTypeName(name), canonical);
    }

    void testComputeChecksumAsync_data()
    {
        QTest::addColumn<AsyncChecksumRow>("row");

        // Failed jobs, whether from an unknown type or a missing file, still emit done exactly
        // once, with empty values.
        QTest::newRow("md5") << AsyncChecksumRow{.type = "MD5", .fileExists = true, .doneType = "MD5",
            .doneChecksum = "900150983cd24fb0d6963f7d28e17f72"};
        QTest::newRow("server spelling gives canonical name") << AsyncChecksumRow{.type = "ADLER32", .fileExists = true,
            .doneType = "Adler32", .doneChecksum = "24d0127"};
        QTest::newRow("unknown type") << AsyncChecksumRow{.type = "FOO", .fileExists = true};
        QTest::newRow("missing file") << AsyncChecksumRow{.type = "SHA1"};
    }

    void testComputeChecksumAsync()
    {
        QFETCH(AsyncChecksumRow, row);

        const QString path = row.fileExists ? TestUtils::writeFile(_dir.path(), QStringLiteral("async.txt"), "abc")
                                            : _dir.filePath(QStringLiteral("missing.txt"));
        ComputeChecksum job;
        job.setChecksumType(row.type);
        // checksumType returns the name exactly as it was set. Only the done signal carries the
        // canonical form.
        QCOMPARE(job.checksumType(), row.type);
        QSignalSpy spy(&job, &ComputeChecksum::done);
        job.start(path);
        QVERIFY(spy.wait());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toByteArray(), row.doneType);
        QCOMPARE(spy.first().at(1).toByteArray(), row.doneChecksum);
        // A second report would have been queued before the first arrived.
        QCoreApplication::processEvents();
        QCOMPARE(spy.size(), 1);
    }

    void testComputationsDisabledByEnvironment()
    {
        if (!TestUtils::inChildProcess()) {
            // As with the upload setting, the variable is given to a fresh child process.
            QVERIFY(TestUtils::runTestFunctionInChild(QStringLiteral("testComputationsDisabledByEnvironment"),
                { { QStringLiteral("TALLOWIN_DISABLE_CHECKSUM_COMPUTATIONS"), QStringLiteral("1") } }));
            return;
        }
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("env.txt"), "abc");
        {
            TestUtils::LogCapture log(checksumsCategory);
            // Each synchronous call returns null and logs once, so two calls give two lines. The
            // hook returns null as well.
            QVERIFY(ComputeChecksum::computeNowOnFile(path, "MD5").isNull());
            QVERIFY(ComputeChecksum::computeNowOnFile(path, "Adler32").isNull());
            QCOMPARE(log.count(QStringLiteral("Checksum computation disabled by environment variable")), 2);
            QVERIFY(TundroChecksumHook::hook(QFile::encodeName(path), "MD5:x", nullptr).isNull());
        }
        // The threaded job is not affected.
        ComputeChecksum job;
        job.setChecksumType("MD5");
        QSignalSpy spy(&job, &ComputeChecksum::done);
        job.start(path);
        QVERIFY(spy.wait());
        QCOMPARE(spy.first().at(1).toByteArray(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    }

    void testDeletingRunningJobWaits()
    {
        // The task blocks on a pipe until the writer below closes it; deleting the job must
        // wait for it, so the writer is done by the time the deletion returns.
        const QString fifo = _dir.filePath(QStringLiteral("slowpipe"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::atomic<bool> closing { false };
        std::atomic<bool> deleting { false };

        // The job's task opens the FIFO for reading, and that open blocks until a writer opens the
        // other end, so the task stays running.
        auto job = new ComputeChecksum;
        job->setChecksumType("SHA1");
        job->start(fifo);

        std::thread writer([&] {
            // A writer done before the deletion begins would let one that does not wait pass.
            deleting.wait(false);
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            (void)::write(fd, "abc", 3);
            // Set before close. The reader sees end of file only after the close, so by the time
            // the task can finish, closing is already true.
            closing = true;
            ::close(fd);
        });
        // The writer is released first and the deletion follows. If delete did not wait for the
        // task, closing could still be false when it is checked.
        deleting = true;
        deleting.notify_one();
        delete job;
        QVERIFY(closing);
        writer.join();
        QFile::remove(fifo);
    }

    void testHook()
    {
        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("hook.txt"), "abc");
        const QByteArray utf8 = path.toUtf8();
        // The hook ignores the checksum given in the header. It computes the named type over the
        // file and returns "Type:checksum" with the canonical type name, so "adler32:1" yields
        // "Adler32:24d0127". A header without a colon or with an empty type gives null, and an
        // unknown type gives null plus a log line.
        QCOMPARE(TundroChecksumHook::hook(utf8, "MD5:whatever", nullptr),
            QByteArray("MD5:900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(TundroChecksumHook::hook(utf8, "adler32:1", nullptr), QByteArray("Adler32:24d0127"));
        QVERIFY(TundroChecksumHook::hook(utf8, "no-type", nullptr).isNull());
        QVERIFY(TundroChecksumHook::hook(utf8, ":abc", nullptr).isNull());

        TestUtils::LogCapture log(checksumsCategory);
        QVERIFY(TundroChecksumHook::hook(utf8, "CRC32:abc", nullptr).isNull());
        QVERIFY(log.contains(QStringLiteral("Failed to compute checksum")));
    }

    // --- validation ---

    void testValidateChecksumHeader_data()
    {
        QTest::addColumn<ValidateRow>("row");

        const QByteArray md5 = "900150983cd24fb0d6963f7d28e17f72";
        const QByteArray sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
        using V = ValidateChecksumHeader;

        // An empty header counts as validated at once, with no type computed.
        QTest::newRow("empty header") << ValidateRow{.synchronous = true};
        QTest::newRow("md5") << ValidateRow{.header = "MD5:" + md5, .calculatedType = "MD5"};
        // Hex digits compare regardless of case, and the reported type is the canonical spelling.
        QTest::newRow("upper-case hex") << ValidateRow{.header = "SHA1:" + sha1.toUpper(), .calculatedType = "SHA1"};
        QTest::newRow("lower-case type") << ValidateRow{.header = "sha1:" + sha1, .calculatedType = "SHA1"};
        QTest::newRow("server adler") << ValidateRow{.header = "ADLER32:24D0127", .calculatedType = "Adler32"};
        // Leading zeros in the header still match the computed 24d0127. The trailing zero in the
        // row below turns the same digits into a mismatch.
        QTest::newRow("adler with leading zeros")
            << ValidateRow{.header = "Adler32:024d0127", .calculatedType = "Adler32"};
        // Malformed headers fail before start returns.
        QTest::newRow("no colon") << ValidateRow{.header = "MD5", .reason = V::ChecksumHeaderMalformed,
            .synchronous = true, .message = QStringLiteral("The checksum header is malformed.")};
        QTest::newRow("empty type") << ValidateRow{.header = ":abc", .reason = V::ChecksumHeaderMalformed,
            .synchronous = true, .message = QStringLiteral("The checksum header is malformed.")};
        QTest::newRow("colon only") << ValidateRow{.header = ":", .reason = V::ChecksumHeaderMalformed,
            .synchronous = true, .message = QStringLiteral("The checksum header is malformed.")};
        // An unknown type fails later, through the event loop, with no type computed.
        QTest::newRow("unknown type") << ValidateRow{.header = "CRC32:abc", .reason = V::ChecksumTypeUnknown,
            .message = QStringLiteral("The checksum header contained an unknown checksum type \"CRC32\"")};
        // The message quotes the header's checksum first and then the computed one.
        QTest::newRow("mismatch") << ValidateRow{.header = "MD5:0123", .reason = V::ChecksumMismatch,
            .calculatedType = "MD5",
            .message = QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"0123\" != \"%1\"")
                           .arg(QString::fromLatin1(md5))};
        QTest::newRow("adler zeros are not digits") << ValidateRow{.header = "Adler32:24d01270",
            .reason = V::ChecksumMismatch, .calculatedType = "Adler32", .message = QStringLiteral("does not match")};
        // An empty checksum is not malformed: the file is hashed and compared, and the comparison
        // fails.
        QTest::newRow("empty checksum") << ValidateRow{.header = "SHA1:", .reason = V::ChecksumMismatch,
            .calculatedType = "SHA1", .message = QStringLiteral("does not match")};
        // A missing or unreadable file fails with ChecksumTypeUnknown and a message naming the
        // type, with nothing computed.
        QTest::newRow("missing file") << ValidateRow{.file = "missing", .header = "MD5:" + md5,
            .reason = V::ChecksumTypeUnknown, .message = QStringLiteral("unknown checksum type \"MD5\"")};
        QTest::newRow("unreadable file") << ValidateRow{.file = "unreadable", .header = "MD5:" + md5,
            .reason = V::ChecksumTypeUnknown, .message = QStringLiteral("unknown checksum type \"MD5\"")};
    }

    void testValidateChecksumHeader()
    {
        QFETCH(ValidateRow, row);

        QString path = _dir.filePath(QStringLiteral("missing.bin"));
        if (row.file != QLatin1String("missing")) {
            path = TestUtils::writeFile(_dir.path(), QStringLiteral("validate.bin"), "abc");
        }
        if (row.file == QLatin1String("unreadable")) {
            // Root can read the file whatever its mode bits are, so this row could not fail as
            // expected.
            TWC_SKIP_IF_ROOT();
            // Write-only: the file exists but cannot be opened for reading.
            QFile::setPermissions(path, QFile::WriteOwner);
        }

        ValidateChecksumHeader validator;
        QSignalSpy okSpy(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failSpy(&validator, &ValidateChecksumHeader::validationFailed);
        TestUtils::LogCapture log(checksumsCategory);
        validator.start(path, row.header);

        // Synchronous rows have emitted their signal by the time start returns; the other rows
        // must not have. For those, QTRY_COMPARE spins the event loop until their one signal
        // arrives.
        if (row.synchronous) {
            QCOMPARE(okSpy.size() + failSpy.size(), 1);
        } else {
            QCOMPARE(okSpy.size() + failSpy.size(), 0);
            QTRY_COMPARE(okSpy.size() + failSpy.size(), 1);
        }
        // Any further queued events must not bring a second signal.
        QCoreApplication::processEvents();
        QCOMPARE(okSpy.size() + failSpy.size(), 1);
        // Permissions are restored before the checks below, since a failed QCOMPARE returns from
        // the function early.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

        QCOMPARE(validator.calculatedChecksumType(), row.calculatedType);
        if (row.reason == ValidateChecksumHeader::Success) {
            QCOMPARE(okSpy.size(), 1);
            QCOMPARE(okSpy.first().at(0).toByteArray(), row.calculatedType);
            // On success, the second argument is the same checksum the validator exposes
            // afterwards.
            QCOMPARE(okSpy.first().at(1).toByteArray(), validator.calculatedChecksum());
            // What goes on is the computed checksum: lower case, canonical form.
            QCOMPARE(validator.calculatedChecksum(), validator.calculatedChecksum().toLower());
            return;
        }
        QCOMPARE(failSpy.size(), 1);
        const auto args = failSpy.first();
        // The message only needs to contain the row's fragment. The full text is printed when it
        // does not.
        QVERIFY2(args.at(0).toString().contains(row.message), qPrintable(args.at(0).toString()));
        QCOMPARE(args.at(1).toByteArray(), row.calculatedType);
        QCOMPARE(args.at(2).toByteArray(), validator.calculatedChecksum());
        // QSignalSpy can record the enum argument only because the enum is registered as a meta
        // type.
        QCOMPARE(args.at(3).value<ValidateChecksumHeader::FailureReason>(),
            row.reason);
        if (row.reason == ValidateChecksumHeader::ChecksumHeaderMalformed) {
            QVERIFY(log.contains(QStringLiteral("Checksum header malformed:")));
        }
    }

    void testFailureReasonRegistered()
    {
        // The enum must be known to the meta-type system by its full name, as queued signals and
        // QSignalSpy require. It has four keys, and its first value is 0.
        const QMetaType type = QMetaType::fromName("TWC::ValidateChecksumHeader::FailureReason");
        QVERIFY(type.isValid());
        const QMetaEnum e = QMetaEnum::fromType<ValidateChecksumHeader::FailureReason>();
        QCOMPARE(e.keyCount(), 4);
        QCOMPARE(e.value(0), 0);
        QCOMPARE(QByteArray(e.valueToKey(ValidateChecksumHeader::ChecksumMismatch)), QByteArray("ChecksumMismatch"));
        // The checksums category keeps this exact name, logs at info level and suppresses debug
        // output by default.
        QCOMPARE(lcChecksums().categoryName(), "vantory.sync.checksums");
        QVERIFY(lcChecksums().isInfoEnabled());
        QVERIFY(!lcChecksums().isDebugEnabled());
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestChecksums)
#include "test_checksums.moc"
