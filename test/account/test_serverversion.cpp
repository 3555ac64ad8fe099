#include "account/account.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

class TestServerVersion : public QObject
{
    Q_OBJECT

private slots:
    void testPredicates_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("usernamePrefill");
        QTest::addColumn<bool>("checksumRecalculate");
        QTest::addColumn<bool>("legacyBulkChecksum");

        // An unknown version is neither unsupported nor new, but secure file drop is assumed.
        QTest::newRow("unknown") << QString() << 0 << false << false << true << false << false << true;
        QTest::newRow("19.0.5") << "19.0.5" << 19 * 65536 + 5 << true << false << false << false << false << true;
        QTest::newRow("20.0.0") << "20.0.0" << 20 * 65536 << false << false << false << false << false << true;
        QTest::newRow("24.0.0") << "24.0.0" << 24 * 65536 << false << false << false << true << true << true;
        QTest::newRow("26") << "26" << 26 * 65536 << false << false << true << true << true << true;
        QTest::newRow("28.0.2") << "28.0.2" << 28 * 65536 + 2 << false << false << true << true << true << true;
        QTest::newRow("28.0.3") << "28.0.3" << 28 * 65536 + 3 << false << true << true << true << true << true;
        QTest::newRow("four parts") << "28.0.3.2" << 28 * 65536 + 3 << false << true << true << true << true << true;
        QTest::newRow("32.0.0") << "32.0.0" << 32 * 65536 << false << true << true << true << true << false;
        // A minor part above 255 spills into the major part.
        QTest::newRow("19.300.0") << "19.300.0" << 19 * 65536 + 300 * 256 << false << false << false << false << false
                                  << true;
        QTest::newRow("non-numeric major") << "x.1.2" << 258 << true << false << false << false << false << true;
        QTest::newRow("empty parts") << "25..7" << 25 * 65536 + 7 << false << false << false << true << true << true;
    }

    void testPredicates()
    {
        QFETCH(QString, version);
        QFETCH(int, number);

        auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
        QTEST(account->serverVersionUnsupported(), "unsupported");
        QTEST(account->serverHasMountRootProperty(), "mountRoot");
        QTEST(account->secureFileDropSupported(), "secureFileDrop");
        QTEST(account->isUsernamePrefillSupported(), "usernamePrefill");
        QTEST(account->isChecksumRecalculateRequestSupported(), "checksumRecalculate");
        QTEST(account->bulkUploadNeedsLegacyChecksumHeader(), "legacyBulkChecksum");
    }

    void testVersionChangeSignal()
    {
        auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);

        account->setServerVersion(QStringLiteral("27.1.0"));
        account->setServerVersion(QStringLiteral("27.1.0"));
        account->setServerVersion(QStringLiteral("28.0.3"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).value<AccountPtr>(), account);
        QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("27.1.0"));
        QCOMPARE(changed.at(0).at(2).toString(), QString());
        QCOMPARE(changed.at(1).at(1).toString(), QStringLiteral("28.0.3"));
        QCOMPARE(changed.at(1).at(2).toString(), QStringLiteral("27.1.0"));
        QCOMPARE(account->serverVersion(), QStringLiteral("28.0.3"));
    }

    void testVersionNumbers()
    {
        QCOMPARE(Account::makeServerVersion(1, 2, 3), 65536 + 2 * 256 + 3);
        QCOMPARE(Account::checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }
};

QTEST_GUILESS_MAIN(TestServerVersion)
#include "test_serverversion.moc"
