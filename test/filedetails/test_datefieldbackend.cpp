// The date field's model in several locales and time zones: the formats it writes and reads,
// typed dates with and without a leading zero, impossible dates, and bounds given as the UTC
// midnights the share's dates travel as, which hold on the same calendar day everywhere.

#include "childprocess.h"
#include "filedetails/datefieldbackend.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using TWC::Quick::DateFieldBackend;

namespace {

struct LocaleRow
{
    QString locale;
    QString timeZone;
    QString displayFormat;
    QString leadingZeroFormat;
    QString leadingZeroText {}; // 5 March 2025 typed with a leading zero the short format omits; empty: none
};

qint64 utcMidnight(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

} // namespace

class TestDateFieldBackend : public QObject
{
    Q_OBJECT

private slots:
    void testLocales()
    {
        const QList<LocaleRow> rows {
            { .locale = QStringLiteral("en_US.UTF-8"), .timeZone = QStringLiteral("UTC"), .displayFormat = QStringLiteral("M/d/yyyy"),
                .leadingZeroFormat = QStringLiteral("MM/d/yyyy"), .leadingZeroText = QStringLiteral("03/5/2025") },
            // West of UTC a UTC midnight is the evening before in local time.
            { .locale = QStringLiteral("en_US.UTF-8"), .timeZone = QStringLiteral("America/Los_Angeles"), .displayFormat = QStringLiteral("M/d/yyyy"),
                .leadingZeroFormat = QStringLiteral("MM/d/yyyy"), .leadingZeroText = QStringLiteral("03/5/2025") },
            { .locale = QStringLiteral("de_DE.UTF-8"), .timeZone = QStringLiteral("Europe/Berlin"), .displayFormat = QStringLiteral("dd.MM.yyyy"),
                .leadingZeroFormat = QStringLiteral("dd.MM.yyyy") },
            { .locale = QStringLiteral("en_US.UTF-8"), .timeZone = QStringLiteral("Pacific/Kiritimati"), .displayFormat = QStringLiteral("M/d/yyyy"),
                .leadingZeroFormat = QStringLiteral("MM/d/yyyy"), .leadingZeroText = QStringLiteral("03/5/2025") },
        };
        for (const auto &row : rows) {
            const QMap<QString, QString> environment {
                { QStringLiteral("LC_ALL"), row.locale },
                { QStringLiteral("LANG"), row.locale },
                { QStringLiteral("TZ"), row.timeZone },
                { QStringLiteral("TWC_TEST_DISPLAY"), row.displayFormat },
                { QStringLiteral("TWC_TEST_LEADING_ZERO"), row.leadingZeroFormat },
                { QStringLiteral("TWC_TEST_LEADING_ZERO_TEXT"), row.leadingZeroText },
            };
            QVERIFY2(TestUtils::runTestFunctionInChild(QStringLiteral("childLocale"), environment),
                qPrintable(row.locale + QLatin1Char(' ') + row.timeZone));
        }
    }

    void childLocale()
    {
        if (!TestUtils::inChildProcess()) {
            QSKIP("runs in a child of testLocales");
        }
        DateFieldBackend backend;
        QCOMPARE(backend.displayFormat(), qEnvironmentVariable("TWC_TEST_DISPLAY"));
        QCOMPARE(backend.leadingZeroFormat(), qEnvironmentVariable("TWC_TEST_LEADING_ZERO"));
        QCOMPARE(backend.date(), QDate::currentDate());
        QVERIFY(backend.validDate());

        // What the field writes, it reads back.
        const QDate march5(2025, 3, 5);
        backend.setDate(march5);
        const auto written = backend.dateString();
        QCOMPARE(written, QLocale::system().toString(march5, backend.displayFormat()));
        backend.setDate({});
        QCOMPARE(backend.dateMsecs(), 0);
        backend.setDateString(written);
        QCOMPARE(backend.date(), march5);
        QCOMPARE(backend.dateMsecs(), utcMidnight(march5));

        const auto leadingZero = qEnvironmentVariable("TWC_TEST_LEADING_ZERO_TEXT");
        if (!leadingZero.isEmpty()) {
            backend.setDate({});
            backend.setDateString(leadingZero);
            QCOMPARE(backend.date(), march5);
        }

        // 31 April does not exist.
        backend.setDateString(QLocale::system().toString(QDate(2025, 4, 30), backend.displayFormat()).replace(QLatin1String("30"), QLatin1String("31")));
        QVERIFY(!backend.date().isValid());
        QVERIFY(backend.dateString().isEmpty());
        QVERIFY(!backend.validDate());

        // A value it already has changes nothing.
        backend.setDate(march5);
        QSignalSpy dateChanged(&backend, &DateFieldBackend::dateChanged);
        QSignalSpy validChanged(&backend, &DateFieldBackend::validDateChanged);
        backend.setDateMsecs(backend.dateMsecs());
        backend.setDate(march5);
        QCOMPARE(dateChanged.size(), 0);
        QCOMPARE(validChanged.size(), 0);

        // Minimum tomorrow refuses today; a minimum of 0 ms (1970-01-01) is no bound.
        backend.setDate(QDate::currentDate());
        backend.setMinimumDate(QDate::currentDate().addDays(1));
        QVERIFY(!backend.validDate());
        backend.setMinimumDateMsecs(0);
        QCOMPARE(backend.minimumDate(), QDate(1970, 1, 1));
        QVERIFY(backend.validDate());

        // Bounds as the server's dates travel, UTC midnights, hold on their own calendar day in
        // every time zone: the enforced maximum accepts exactly that date, the tomorrow minimum
        // refuses the day before.
        const QDate today(2030, 1, 1);
        backend.setMaximumDateMsecs(utcMidnight(today.addDays(7)));
        QCOMPARE(backend.maximumDate(), today.addDays(7));
        QCOMPARE(backend.maximumDateMsecs(), utcMidnight(today.addDays(7)));
        backend.setDateMsecs(utcMidnight(today.addDays(7)));
        QVERIFY(backend.validDate());
        backend.setDate(today.addDays(8));
        QVERIFY(!backend.validDate());
        backend.setMinimumDateMsecs(utcMidnight(today.addDays(1)));
        QCOMPARE(backend.minimumDate(), today.addDays(1));
        backend.setDate(today);
        QVERIFY(!backend.validDate());
        backend.setDate(today.addDays(1));
        QVERIFY(backend.validDate());
    }

    // Every change of the date announces all of its forms, in order.
    void testDateSignals()
    {
        DateFieldBackend backend;
        QStringList order;
        for (const auto &[signal, name] : std::initializer_list<std::pair<void (DateFieldBackend::*)(), const char *>> {
                 { &DateFieldBackend::dateChanged, "date" },
                 { &DateFieldBackend::dateMsecsChanged, "dateMsecs" },
                 { &DateFieldBackend::dateStringChanged, "dateString" },
                 { &DateFieldBackend::validDateChanged, "validDate" },
                 { &DateFieldBackend::maximumDateChanged, "maximumDate" },
                 { &DateFieldBackend::maximumDateMsecsChanged, "maximumDateMsecs" } }) {
            connect(&backend, signal, this, [&order, name = QString::fromLatin1(name)] { order.append(name); });
        }
        backend.setDate(QDate(2031, 5, 6));
        backend.setMaximumDate(QDate(2031, 5, 7));
        QCOMPARE(order, (QStringList { QStringLiteral("date"), QStringLiteral("dateMsecs"), QStringLiteral("dateString"),
                            QStringLiteral("validDate"), QStringLiteral("maximumDate"), QStringLiteral("maximumDateMsecs"),
                            QStringLiteral("validDate") }));
    }
};

QTEST_GUILESS_MAIN(TestDateFieldBackend)
#include "test_datefieldbackend.moc"
