#include "app/application.h"
#include "logcapture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

// The application object of a first instance without accounts, in this process.
class TestApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestApplication(Application *app)
        : _app(app)
    {
    }

private:
    Application *_app;

    void deliver(const QByteArray &message)
    {
        QVERIFY(QMetaObject::invokeMethod(_app, "slotParseMessage", Qt::DirectConnection, Q_ARG(QByteArray, message)));
    }

private slots:
    // A show request within 10 s of the start is taken for a double launch and ignored.
    void showMainDialogWindow_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("shown");
        QTest::newRow("9999 ms") << qint64(9999) << false;
        QTest::newRow("10000 ms") << qint64(10000) << true;
        QTest::newRow("an hour") << qint64(3600000) << true;
    }

    void showMainDialogWindow()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, shown);
        _app->setElapsedClock([elapsedMs] { return elapsedMs; });
        TestUtils::LogCapture capture;
        deliver(Application::showMainDialogMessage());
        QCOMPARE(capture.contains(QStringLiteral("Ignoring MSG_SHOWMAINDIALOG")), !shown);
        // Without an account the wizard stands for the main window; without a screen nobody could
        // answer it, so the way to set an account up from the command line is logged instead.
        QCOMPARE(capture.contains(QStringLiteral("No account is set up")), shown);
        _app->setElapsedClock({});
    }

    // Nobody can answer a message box on a platform without a screen: its text is logged and
    // the safe answer taken at once.
    void messageBoxWithoutScreen()
    {
        QVERIFY(!Application::hasScreen());
        TestUtils::LogCapture capture;
        const auto answer = Application::startupMessageBox(QMessageBox::Warning, QStringLiteral("Title"),
            QStringLiteral("Settings of a newer version"), QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        QCOMPARE(answer, QMessageBox::Cancel);
        QVERIFY(capture.contains(QStringLiteral("Settings of a newer version")));
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    static QByteArray program(argv[0]);
    static QByteArray confDirOption("--confdir");
    static QByteArray confDir = QFile::encodeName(folder.filePath(QStringLiteral("conf")));
    static QByteArray logDirOption("--logdir");
    static QByteArray logDir = QFile::encodeName(folder.filePath(QStringLiteral("logs")));
    static char *appArgv[] = { program.data(), confDirOption.data(), confDir.data(), logDirOption.data(), logDir.data(), nullptr };
    static int appArgc = 5;
    Application app(appArgc, appArgv);
    TestApplication test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "test_application.moc"
