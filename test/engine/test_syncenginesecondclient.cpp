// Another client (rclone over WebDAV) copies files into the server folder while a run is
// under way: the run must lose nothing of either side, and the next runs take everything
// the other client wrote, so that both sides and the journal agree.

#include "enginerun.h"
#include "rcloneclient.h"
#include "synctestcase.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using TestUtils::EngineRun;
using TestUtils::SyncTree;

namespace {

using ByteMap = QMap<QString, QByteArray>;

bool writeFile(const QString &path, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        return false;
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

class TestSyncEngineSecondClient : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void copiesDuringRun_data()
    {
        // What the other client writes, path -> content; the run meanwhile downloads S/ and
        // uploads L/.
        QTest::addColumn<ByteMap>("written");

        ByteMap fresh;
        for (int i = 1; i <= 6; ++i) {
            fresh.insert(QStringLiteral("In/file%1.txt").arg(i), QByteArray("from the other client ") + QByteArray::number(i));
        }
        fresh.insert(QStringLiteral("In/deep/er/big.bin"), SyncTree::patternData('x', 180 * 1024));
        QTest::newRow("into a new folder") << fresh;

        auto overwriting = fresh;
        overwriting.insert(QStringLiteral("S/down1.bin"), SyncTree::patternData('o', 120 * 1024)); // being downloaded
        overwriting.insert(QStringLiteral("A/a.txt"), "a, rewritten by the other client");
        overwriting.insert(QStringLiteral("L/added.txt"), "next to the uploads");
        QTest::newRow("into folders the run works on") << overwriting;
    }

    void copiesDuringRun()
    {
        QFETCH(ByteMap, written);
        if (!TestUtils::RcloneClient::available()) {
            QSKIP("rclone is not installed");
        }
        auto &f = *_fixture;
        const QByteArray down1 = SyncTree::patternData('a', 200 * 1024);
        const QByteArray down2 = SyncTree::patternData('d', 150 * 1024);
        const QByteArray up1 = SyncTree::patternData('U', 160 * 1024);
        QVERIFY2(f.setSynced({"A/a.txt=a", "A/b.txt=b", "c.txt=c"})
                && f.serverWrite(QStringLiteral("S/down1.bin"), down1, 1700000500)
                && f.serverWrite(QStringLiteral("S/down2.bin"), down2, 1700000500)
                && f.localWrite(QStringLiteral("L/up1.bin"), up1, 1700000600) && f.changeLocal({"-c.txt"}),
            qPrintable(f.errorString()));

        QTemporaryDir source;
        QVERIFY(source.isValid());
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            QVERIFY(writeFile(source.filePath(it.key()), it.value()));
        }

        // The other client's big file goes up slowly and the run starts once it is on its
        // way; the run's downloads are slow too, so both are at work together.
        auto &server = f.server();
        const QString bigPath = QStringLiteral("/remote.php/dav/files/alice/In/deep/er/big.bin");
        TestUtils::TestServer::Fault slowUpload;
        slowUpload.method = "PUT";
        slowUpload.path = bigPath;
        slowUpload.match = TestUtils::TestServer::Fault::Match::Exact;
        slowUpload.bodyBytesPerSecond = 64 * 1024;
        QVERIFY(server.injectFault(slowUpload) != 0);
        QVERIFY(server.injectDelay("GET", QStringLiteral("/remote.php/dav/files/alice/S/"), 1000, 2) != 0);

        TestUtils::RcloneClient other(server);
        QVERIFY2(other.startCopy(source.path(), QString()), qPrintable(other.errorString()));
        TWC_TRY_VERIFY(!server.recordedRequestsTo("PUT", bigPath).isEmpty()
                || other.process().state() == QProcess::NotRunning);
        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY2(other.waitForFinished(), other.output().constData());

        // Nothing of what either side wrote got lost on the server.
        QStringList expected{"A/b.txt=b", SyncTree::contentLine(QStringLiteral("S/down2.bin"), down2),
            SyncTree::contentLine(QStringLiteral("L/up1.bin"), up1)};
        if (!written.contains(QStringLiteral("A/a.txt"))) {
            expected.append(QStringLiteral("A/a.txt=a"));
        }
        if (!written.contains(QStringLiteral("S/down1.bin"))) {
            expected.append(SyncTree::contentLine(QStringLiteral("S/down1.bin"), down1));
        }
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            expected.append(SyncTree::contentLine(it.key(), it.value()));
        }
        const auto serverAfterFirst = SyncTree::parse(f.serverTree());
        for (const auto &line : std::as_const(expected)) {
            const auto path = line.section(QLatin1Char('='), 0, 0);
            QVERIFY2(serverAfterFirst.contains(path), qPrintable(path));
        }

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineSecondClient)
#include "test_syncenginesecondclient.moc"
