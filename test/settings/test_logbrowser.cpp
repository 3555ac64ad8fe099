// The log window: the switch for logging into the temporary log folder with and without a log
// file already being written, "Open folder", closing by F12 and Close, and its geometry kept in
// the settings file.

#include "tempfolder.h"
#include "urlrecorder.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "settings/logbrowser.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestLogBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    static QCheckBox *loggingSwitch(LogBrowser &window)
    {
        return window.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
    }

    void cleanup()
    {
        Logger::instance()->disableTemporaryFolderLogDir();
        Logger::instance()->setLogFile(QString());
        Logger::instance()->setLogDir(QString());
        QFile::remove(ConfigFile().configFile());
    }

    // Without a log file, switching on starts a log in the owner-only temporary log folder at
    // once; switching off ends logging to files.
    void testSwitchWithoutLogFile()
    {
        auto *logger = Logger::instance();
        QVERIFY(!logger->isLoggingToFile());
        LogBrowser window;
        QVERIFY(!loggingSwitch(window)->isChecked());
        loggingSwitch(window)->click();

        QVERIFY(ConfigFile().automaticLogDir());
        QVERIFY(logger->isLoggingToFile());
        const QFileInfo logFile(logger->logFile());
        QCOMPARE(logFile.absolutePath(), QDir(Logger::temporaryFolderLogDirPath()).absolutePath());
        QVERIFY2(logFile.fileName().contains(QLatin1String("doduvozired.log")), qPrintable(logFile.fileName()));
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(Logger::temporaryFolderLogDirPath()).permissions() & others, QFile::Permissions());

        loggingSwitch(window)->click();
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(!logger->isLoggingToFile());

        LogBrowser again;
        QVERIFY(!loggingSwitch(again)->isChecked());
    }

    // A log file from the command line keeps being written: only the setting changes.
    void testSwitchWithLogFileGiven()
    {
        QTemporaryDir logs;
        const auto given = logs.filePath(QStringLiteral("given.log"));
        Logger::instance()->setLogFile(given);
        LogBrowser window;
        loggingSwitch(window)->click();
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(Logger::instance()->logFile(), given);
        QVERIFY(!Logger::instance()->isUsingTemporaryFolderLogDir());
    }

    // "Open folder" makes the temporary log folder and hands it to the desktop.
    void testOpenFolder()
    {
        QDir(Logger::temporaryFolderLogDirPath()).removeRecursively();
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        LogBrowser window;
        window.findChild<QPushButton *>(QStringLiteral("openFolderButton"))->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(QFileInfo(Logger::temporaryFolderLogDirPath()).isDir());
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(Logger::temporaryFolderLogDirPath())});
    }

    // F12 and Close both close the window; a new window after a restart has the size and
    // place the last one had.
    void testCloseAndGeometry()
    {
        const QRect placed(120, 90, 700, 420);
        {
            LogBrowser window;
            window.show();
            QApplication::setActiveWindow(&window);
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(&window, Qt::Key_F12);
            QVERIFY(!window.isVisible());

            window.show();
            window.setGeometry(placed);
            window.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
            QVERIFY(!window.isVisible());
        }
        LogBrowser restored;
        QCOMPARE(restored.size(), placed.size());
        QCOMPARE(restored.geometry().topLeft(), placed.topLeft());
    }
};

QTEST_MAIN(TestLogBrowser)
#include "test_logbrowser.moc"
