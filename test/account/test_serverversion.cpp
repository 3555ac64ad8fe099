/*
 * Checks how Account turns a server version string into a number and derives its feature checks
 * from that number. The number packs major × 65536 + minor × 256 + patch, as makeServerVersion
 * shows. Each data row gives a version string and the expected result of every predicate. A second
 * test checks that serverVersionChanged fires only on real changes and carries the account, the
 * new version and the old one.
 */
#include "account/account.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// A version as the server reports it, and what the account makes of it.
struct PredicateRow
{
    // Empty means the version is unknown.
    QString version {};
    // Expected serverVersionInt, for example 19 × 65536 + 5 = 1245189 for "19.0.5".
    int number = 0;
    bool unsupported = false;
    bool mountRoot = false;
    bool secureFileDrop = false;
    bool usernamePrefill = false;
    bool checksumRecalculate = false;
    // Defaults to true; only the 32.0.0 row expects false.
    bool legacyBulkChecksum = true;
};

} // namespace

Q_DECLARE_METATYPE(PredicateRow)

class TestServerVersion : public QObject
{
    Q_OBJECT

private slots:
    void testPredicates_data()
    {
        QTest::addColumn<PredicateRow>("row");

        // An unknown version is neither unsupported nor new, but secure file drop is assumed.
        QTest::newRow("unknown") << PredicateRow{.secureFileDrop = true};
        // 19.0.5 counts as unsupported, while 20.0.0 does not.
        QTest::newRow("19.0.5") << PredicateRow{.version = "19.0.5", .number = 19 * 65536 + 5, .unsupported = true};
        QTest::newRow("20.0.0") << PredicateRow{.version = "20.0.0", .number = 20 * 65536};
        QTest::newRow("24.0.0") << PredicateRow{.version = "24.0.0", .number = 24 * 65536, .usernamePrefill = true,
            .checksumRecalculate = true};
        // A single part is taken as the major version, with minor and patch as zero.
        QTest::newRow("26") << PredicateRow{.version = "26", .number = 26 * 65536, .secureFileDrop = true,
            .usernamePrefill = true, .checksumRecalculate = true};
        QTest::newRow("28.0.2") << PredicateRow{.version = "28.0.2", .number = 28 * 65536 + 2, .secureFileDrop = true,
            .usernamePrefill = true, .checksumRecalculate = true};
        // Compared with 28.0.2, the mount-root property appears only from 28.0.3 on.
        QTest::newRow("28.0.3") << PredicateRow{.version = "28.0.3", .number = 28 * 65536 + 3, .mountRoot = true,
            .secureFileDrop = true, .usernamePrefill = true, .checksumRecalculate = true};
        // A fourth part is ignored, giving the same number as 28.0.3.
        QTest::newRow("four parts") << PredicateRow{.version = "28.0.3.2", .number = 28 * 65536 + 3, .mountRoot = true,
            .secureFileDrop = true, .usernamePrefill = true, .checksumRecalculate = true};
        QTest::newRow("32.0.0") << PredicateRow{.version = "32.0.0", .number = 32 * 65536, .mountRoot = true,
            .secureFileDrop = true, .usernamePrefill = true, .checksumRecalculate = true, .legacyBulkChecksum = false};
        // A minor part above 255 spills into the major part.
        QTest::newRow("19.300.0") << PredicateRow{.version = "19.300.0", .number = 19 * 65536 + 300 * 256};
        // The non-numeric major counts as 0, so the number is 1 × 256 + 2 = 258, which is below
        // any supported version.
        QTest::newRow("non-numeric major") << PredicateRow{.version = "x.1.2", .number = 258, .unsupported = true};
        // The empty minor part counts as 0: 25 × 65536 + 7.
        QTest::newRow("empty parts") << PredicateRow{.version = "25..7", .number = 25 * 65536 + 7,
            .usernamePrefill = true, .checksumRecalculate = true};
    }

    void testPredicates()
    {
        QFETCH(PredicateRow, row);

        // A fresh account for each row, so no earlier version carries over.
        auto account = Account::create();
        account->setServerVersion(row.version);
        QCOMPARE(account->serverVersionInt(), row.number);
        QCOMPARE(account->serverVersionUnsupported(), row.unsupported);
        QCOMPARE(account->serverHasMountRootProperty(), row.mountRoot);
        QCOMPARE(account->secureFileDropSupported(), row.secureFileDrop);
        QCOMPARE(account->isUsernamePrefillSupported(), row.usernamePrefill);
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), row.checksumRecalculate);
        QCOMPARE(account->bulkUploadNeedsLegacyChecksumHeader(), row.legacyBulkChecksum);
    }

    void testVersionChangeSignal()
    {
        auto account = Account::create();
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);

        account->setServerVersion(QStringLiteral("27.1.0"));
        // Setting the same version a second time emits nothing.
        account->setServerVersion(QStringLiteral("27.1.0"));
        account->setServerVersion(QStringLiteral("28.0.3"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).value<AccountPtr>(), account);
        QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("27.1.0"));
        // The first change reports an empty old version.
        QCOMPARE(changed.at(0).at(2).toString(), QString());
        QCOMPARE(changed.at(1).at(1).toString(), QStringLiteral("28.0.3"));
        QCOMPARE(changed.at(1).at(2).toString(), QStringLiteral("27.1.0"));
        QCOMPARE(account->serverVersion(), QStringLiteral("28.0.3"));
    }

    void testVersionNumbers()
    {
        // 65536 + 512 + 3 = 66051.
        QCOMPARE(Account::makeServerVersion(1, 2, 3), 65536 + 2 * 256 + 3);
        // Matches the 24.0.0 row, the first row where checksum recalculation is supported.
        QCOMPARE(Account::checksumRecalculateServerVersionMinSupportedMajor(), 24);
    }
};

// Supplies a main() with a QCoreApplication; the .moc include is needed for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestServerVersion)
#include "test_serverversion.moc"
