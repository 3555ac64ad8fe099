/*
 * Checks the Result and Optional templates: truth tests, access to the value or the error, what
 * happens when the wrong side is read, and copying, moving and assignment between value and error
 * states. LogCapture collects log lines, so the test can require that reading the wrong side logs
 * one critical assert message naming the check, the member and result.h, and then returns instead
 * of stopping.
 */
#include "logcapture.h"
#include "result.h"

#include <QStringList>
#include <QTest>

using namespace TWC;

namespace {
// A plain enum as the error type, so Result is also tested with an error that is not a string.
enum class Colour { Red, Green };
}

class TestResult : public QObject
{
    Q_OBJECT

private slots:
    void testVoidResult()
    {
        Result<void, QString> ok;
        QVERIFY(ok);
        QVERIFY(ok.isValid());

        // An error built from an empty string still makes the result false: the flag decides, not
        // the contents.
        Result<void, QString> failed(QString{});
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QString());
    }

    void testOptional()
    {
        Optional<int> empty;
        QVERIFY(!empty);
        // Optional is true whenever it holds a value, even zero or an empty string or list.
        QVERIFY(Optional<int>(0));
        QVERIFY(Optional<QString>(QString()));
        QVERIFY(Optional<QStringList>(QStringList()));
        QCOMPARE(*Optional<int>(0), 0);

        Optional<QString> s(QStringLiteral("abc"));
        QCOMPARE(s->size(), 3);
        QCOMPARE(s.get(), QStringLiteral("abc"));
    }

    void testWrongSideLogsAndGoesOn()
    {
        TestUtils::LogCapture log;
        Result<QString, Colour> err(Colour::Red);
        (void)err.get();
        auto lines = log.matching(QStringLiteral("ASSERT: \"!_isError\""));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().type, QtCriticalMsg);
        QVERIFY(lines.first().message.contains(QStringLiteral("result.h")));
        QVERIFY(lines.first().function.contains(QStringLiteral("get")));

        log.clear();
        Result<QString, Colour> val(QStringLiteral("v"));
        (void)val.error();
        // Reading error() on a value reports the opposite check once and the first check not at
        // all.
        QCOMPARE(log.count(QStringLiteral("ASSERT: \"_isError\"")), 1);
        QCOMPARE(log.count(QStringLiteral("!_isError")), 0);

        log.clear();
        (void)*val;
        (void)val->size();
        // Dereferencing a value result through * and -> logs nothing.
        QVERIFY(log.lines().isEmpty());
    }

    void testCopyMoveAndAssign()
    {
        using R = Result<QString, int>;
        R withError(7);
        R withValue(QStringLiteral("text"));

        // error replaced by a value, and a value by an error
        withError = withValue;
        QVERIFY(withError);
        QCOMPARE(*withError, QStringLiteral("text"));
        withValue = R(3);
        QVERIFY(!withValue);
        QCOMPARE(withValue.error(), 3);

        // self-assignment changes nothing
        auto &self = withError;
        withError = self;
        QCOMPARE(*withError, QStringLiteral("text"));

        // copies and moves keep the flag
        R copied(withValue);
        QVERIFY(!copied);
        QCOMPARE(copied.error(), 3);
        // Only moved is checked afterwards; withError is not read again after the move.
        R moved(std::move(withError));
        QVERIFY(moved);
        QCOMPARE(*moved, QStringLiteral("text"));

        // repeated assignment of string-holding results releases what it replaces
        // (the leak would show under valgrind or a sanitizer)
        Result<QString, QByteArray> target(QStringLiteral("start"));
        for (int i = 0; i < 1000; ++i) {
            target = Result<QString, QByteArray>(QByteArray(100, 'x'));
            target = Result<QString, QByteArray>(QStringLiteral("v"));
        }
        QCOMPARE(*target, QStringLiteral("v"));
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "test_result.moc"
