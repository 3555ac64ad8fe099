/*
 * Drives the start-up's wait for a tray through TrayWaiter::wait with recording hooks in place of
 * the real ones, and compares the list of events each hook logs with the list a data row expects.
 * Each row gives the desktop environment, the probe from which a tray is found, and the expected
 * sequence of sleeps, messages, windows and retries.
 */
#include "app/traywaiter.h"

#include <QTest>

using namespace TWC;

namespace {

struct Row
{
    TrayWaiter::Environment environment {};
    int availableFromProbe = -1; // the first probe that finds a tray; -1: never
    QStringList expected {};
};

// The start-up's wait for the tray, run through its hooks: what it sleeps, probes and shows.
QStringList trace(const Row &row)
{
    QStringList events;
    // Counts every call of the trayAvailable hook, so a row can make the tray appear from a given
    // probe on.
    int probes = 0;
    // With availableFromProbe 2, the first probe returns false and the second true; with -1, every
    // probe returns false.
    TrayWaiter::wait(row.environment,
        {
            .trayAvailable = [&] { ++probes; return row.availableFromProbe >= 0 && probes >= row.availableFromProbe; },
            .sleep = [&](int seconds) { events.append(QStringLiteral("sleep %1").arg(seconds)); },
            .showNoTrayMessage = [&] { events.append(QStringLiteral("message")); },
            .tryTrayAgain = [&] { events.append(QStringLiteral("try")); },
            .showMainDialog = [&] { events.append(QStringLiteral("window")); },
            .scheduleTryTrayAgain = [&](int ms) { events.append(QStringLiteral("retry %1").arg(ms)); },
        });
    return events;
}

// A count of zero or less gives an empty list.
QStringList repeated(const QString &event, int times)
{
    QStringList list;
    for (int i = 0; i < times; ++i) {
        list.append(event);
    }
    return list;
}

} // namespace

// Lets a Row travel through QTest::addColumn and QFETCH as a single column.
Q_DECLARE_METATYPE(Row)

class TestTrayWaiter : public QObject
{
    Q_OBJECT

private slots:
    void wait_data()
    {
        QTest::addColumn<Row>("row");
        const QString sleep = QStringLiteral("sleep 1");
        QTest::newRow("tray at once") << Row { .environment = { .hasAccounts = true }, .availableFromProbe = 1, .expected = {} };
        QTest::newRow("appmenu theme") << Row { .environment = { .platformTheme = QStringLiteral("appmenu-qt5"), .hasAccounts = true }, .expected = {} };
        // No tray ever found: the test expects thirty one-second sleeps, then the message, the
        // main window and a retry scheduled in 10000 ms.
        QTest::newRow("xfce, never") << Row {
            .environment = { .currentDesktop = QStringLiteral("XFCE"), .hasAccounts = true },
            .expected = repeated(sleep, 30) + QStringList { QStringLiteral("message"), QStringLiteral("window"), QStringLiteral("retry 10000") },
        };
        // Probes one to three fail and the fourth succeeds, so the test expects three sleeps
        // before the try.
        QTest::newRow("xfce from the session, tray on the third check") << Row {
            .environment = { .desktopSession = QStringLiteral("xfce"), .hasAccounts = true },
            .availableFromProbe = 4,
            .expected = repeated(sleep, 3) + QStringList { QStringLiteral("try") },
        };
        QTest::newRow("tray after the first second") << Row { .environment = { .hasAccounts = true }, .availableFromProbe = 2, .expected = { sleep, QStringLiteral("try") } };
        QTest::newRow("list naming ubuntu") << Row {
            .environment = { .currentDesktop = QStringLiteral("ubuntu:GNOME"), .hasAccounts = true },
            .expected = { sleep, QStringLiteral("window"), QStringLiteral("retry 10000") },
        };
        QTest::newRow("ubuntu") << Row { .environment = { .currentDesktop = QStringLiteral("ubuntu"), .hasAccounts = true }, .expected = { sleep } };
        // Without accounts, or in background mode, the test expects only one sleep and no window.
        QTest::newRow("no account") << Row { .environment = { .currentDesktop = QStringLiteral("KDE") }, .expected = { sleep } };
        QTest::newRow("background") << Row { .environment = { .currentDesktop = QStringLiteral("KDE"), .backgroundMode = true, .hasAccounts = true }, .expected = { sleep } };
    }

    void wait()
    {
        QFETCH(Row, row);
        QCOMPARE(trace(row), row.expected);
    }
};

QTEST_GUILESS_MAIN(TestTrayWaiter)
#include "test_traywaiter.moc"
