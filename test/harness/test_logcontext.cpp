// Log lines name their source file and line in every build type. This test is built as a
// release build is (QT_NO_DEBUG), where Qt leaves the context out unless the build asks for it.

#include <QLoggingCategory>
#include <QTest>

namespace {

Q_LOGGING_CATEGORY(lcLogContext, "vantory.test.logcontext", QtInfoMsg)

struct Seen
{
    QString file;
    int line = 0;
    QString function;
};

Seen seen;

void remember(QtMsgType, const QMessageLogContext &context, const QString &)
{
    seen = Seen{QString::fromUtf8(context.file), context.line, QString::fromUtf8(context.function)};
}

} // namespace

class TestLogContext : public QObject
{
    Q_OBJECT

private slots:
    void linesNameTheirSource()
    {
#ifndef QT_NO_DEBUG
        QFAIL("built without QT_NO_DEBUG: this would not show the release builds' behaviour");
#endif
        const auto previous = qInstallMessageHandler(remember);
        const int line = __LINE__ + 1;
        qCInfo(lcLogContext) << "where am I";
        qInstallMessageHandler(previous);
        QVERIFY2(seen.file.endsWith(QLatin1String("test_logcontext.cpp")), qPrintable(seen.file));
        QCOMPARE(seen.line, line);
        QVERIFY2(seen.function.contains(QLatin1String("linesNameTheirSource")), qPrintable(seen.function));
    }
};

QTEST_GUILESS_MAIN(TestLogContext)
#include "test_logcontext.moc"
