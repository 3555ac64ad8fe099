/*
 * Checks SyncFileStatus, a tag plus a shared flag. It covers the word each tag sends over the
 * socket API, equality, whether set() leaves the shared flag alone, and whether the type can cross
 * a queued signal and a QVariant. The data table builds every tag twice, plain and shared, so each
 * word is tested both ways.
 */
#include "syncfilestatus.h"

#include <QMetaType>
#include <QTest>
#include <QVariant>

using namespace TWC;

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

signals:
    // Emitted only by testTravelsInQueuedSignal, whose queued connection has to copy the status
    // argument through its registered metatype.
    void statusChanged(const QString &path, TWC::SyncFileStatus status);

private slots:
    void initTestCase()
    {
        // Looked up by name before anything in this process used the type: it must have
        // been registered when the library was loaded.
        QVERIFY(QMetaType::fromName("TWC::SyncFileStatus").isValid());
    }

    void testSocketWords_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");

        // Warning and Excluded share the word IGNORE. A shared status appends +SWM, except
        // TagNone, which stays NOP.
        const QList<QPair<SyncFileStatus::SyncFileStatusTag, const char *>> words = {
            { SyncFileStatus::TagNone, "NOP" }, { SyncFileStatus::TagSyncing, "SYNC" },
            { SyncFileStatus::TagWarning, "IGNORE" }, { SyncFileStatus::TagUpToDate, "OK" },
            { SyncFileStatus::TagError, "ERROR" }, { SyncFileStatus::TagExcluded, "IGNORE" } };
        for (const auto &[tag, word] : words) {
            QTest::addRow("tag %d", int(tag)) << int(tag) << false << QString::fromLatin1(word);
            const auto sharedWord = tag == SyncFileStatus::TagNone ? QStringLiteral("NOP")
                                                                   : QString::fromLatin1(word) + QStringLiteral("+SWM");
            QTest::addRow("tag %d shared", int(tag)) << int(tag) << true << sharedWord;
        }
    }

    void testSocketWords()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);

        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        // A newly built status is not shared until setShared is called.
        QVERIFY(!status.shared());
        status.setShared(shared);
        QCOMPARE(int(status.tag()), tag);
        QCOMPARE(status.shared(), shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    // Equality weighs both tag and shared flag: a shared status differs from the unshared one,
    // even for TagNone. Warning and Excluded compare unequal although their socket words match.
    void testEquality()
    {
        const SyncFileStatus defaulted;
        QCOMPARE(defaulted.tag(), SyncFileStatus::TagNone);
        QVERIFY(!defaulted.shared());
        QVERIFY(defaulted == SyncFileStatus(SyncFileStatus::TagNone));

        SyncFileStatus shared(SyncFileStatus::TagUpToDate);
        shared.setShared(true);
        QVERIFY(!(shared == SyncFileStatus(SyncFileStatus::TagUpToDate)));
        QVERIFY(!(SyncFileStatus(SyncFileStatus::TagWarning) == SyncFileStatus(SyncFileStatus::TagExcluded)));
        QCOMPARE(SyncFileStatus(SyncFileStatus::TagWarning).toSocketAPIString(),
            SyncFileStatus(SyncFileStatus::TagExcluded).toSocketAPIString());

        SyncFileStatus sharedNone;
        sharedNone.setShared(true);
        QVERIFY(!(sharedNone == defaulted));
    }

    // set() replaces only the tag, so the shared flag set earlier still adds +SWM.
    void testSetKeepsShared()
    {
        SyncFileStatus status(SyncFileStatus::TagSyncing);
        status.setShared(true);
        status.set(SyncFileStatus::TagError);
        QVERIFY(status.shared());
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("ERROR+SWM"));

        status.setShared(false);
        QCOMPARE(status.tag(), SyncFileStatus::TagError);
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("ERROR"));
    }

    void testTravelsInQueuedSignal()
    {
        SyncFileStatus received;
        QString receivedPath;
        connect(
            this, &TestSyncFileStatus::statusChanged, this,
            [&](const QString &path, SyncFileStatus status) {
                receivedPath = path;
                received = status;
            },
            Qt::QueuedConnection);
        SyncFileStatus sent(SyncFileStatus::TagExcluded);
        sent.setShared(true);
        emit statusChanged(QStringLiteral("a/b"), sent);
        // Nothing has arrived yet, because the queued call waits for the event loop; QTRY_VERIFY
        // then spins the loop until the copy arrives.
        QVERIFY(received == SyncFileStatus());
        QTRY_VERIFY(received == sent);
        QCOMPARE(receivedPath, QStringLiteral("a/b"));

        const auto variant = QVariant::fromValue(sent);
        // The variant must carry the namespaced name under which the type is registered.
        QCOMPARE(variant.metaType().name(), "TWC::SyncFileStatus");
        QVERIFY(variant.value<SyncFileStatus>() == sent);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "test_syncfilestatus.moc"
