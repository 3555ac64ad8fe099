#include "desktopsession.h"
#include "programrun.h"
#include "statusnotifierhost.h"
#include "testserver.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using AppTest::ProgramFolders;

namespace {

const QString programName = QStringLiteral("ostriva-fenwyke-next");

// `cmake --install` of this build into a prefix of its own, as a user installs it. Empty when
// it went well, else what cmake said.
QString install(const QString &prefix)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(TWC_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(TWC_BUILD_TREE), QStringLiteral("--prefix"), prefix });
    if (!cmake.waitForFinished(TestUtils::scaledMs(120000)) || cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0) {
        return QStringLiteral("cmake --install failed: ") + QString::fromLocal8Bit(cmake.readAll());
    }
    return QString();
}

// A stand-in for the desktop's opener, first in the program's PATH, where Qt looks for it: it
// writes each address it is handed to a file, one per line.
QString writeOpener(const QString &folder, const QString &record)
{
    QDir().mkpath(folder);
    QFile script(folder + QStringLiteral("/xdg-open"));
    if (!script.open(QIODevice::WriteOnly)) {
        return QString();
    }
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + QFile::encodeName(record) + "'\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return folder;
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The program installed into a prefix of its own and run from there, away from the build tree:
// it must find everything the install rules put beside it (catalogue, exclude list, plug-ins).
class TestAppInstall : public QObject
{
    Q_OBJECT

private slots:
    void installedProgramFindsItsFiles()
    {
        if (!TestUtils::runOnDesktop("installedProgramFindsItsFiles", { .statusNotifier = true, .keyring = true })) {
            return;
        }
        QTemporaryDir place;
        QVERIFY(place.isValid());
        const QString prefix = place.filePath(QStringLiteral("prefix"));
        const QString installError = install(prefix);
        QVERIFY2(installError.isEmpty(), qPrintable(installError));
        const QString program = prefix + QStringLiteral("/bin/") + programName;
        for (const auto &file : { QStringLiteral("/bin/") + programName, QStringLiteral("/share/ostriva-fenwyke-next/i18n/client_en_GB.qm"),
                 QStringLiteral("/bin/ostriva-fenwyke-devazuru_vfs_suffix.so"), QStringLiteral("/bin/sync-exclude.lst") }) {
            QVERIFY2(QFileInfo::exists(prefix + file), qPrintable(file));
        }

        const QString opened = place.filePath(QStringLiteral("opened.txt"));
        const QString openerFolder = writeOpener(place.filePath(QStringLiteral("opener")), opened);
        QVERIFY(!openerFolder.isEmpty());
        ProgramFolders folders;
        auto environment = folders.desktopEnvironment();
        environment.insert(QStringLiteral("PATH"), openerFolder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));

        // Without an account: the catalogue is loaded, and the tray menu's Help opens the
        // address it carries rather than its key.
        QProcess primary;
        primary.setProcessEnvironment(environment);
        primary.setWorkingDirectory(place.path());
        primary.start(program, AppTest::folderArguments(folders));
        TestUtils::StatusNotifierHost host;
        QVERIFY2(host.waitForItem(TestUtils::scaledMs(60000)), folders.allLogs().right(4000).constData());
        TWC_TRY_VERIFY2(folders.allLogs().contains("Using \"en_GB\" translation"), folders.allLogs().right(4000).constData());
        QByteArray logs = folders.allLogs();
        QVERIFY2(!logs.contains("folder containing translations is missing"), logs.right(4000).constData());
        QVERIFY2(!logs.contains("Running from build location"), logs.right(4000).constData());
        QVERIFY(host.clickMenuEntry(QStringLiteral("Help")));
        TWC_TRY_COMPARE(linesOf(opened), QStringList { QStringLiteral("https://help.brennik.example/easy/0118") });
        const QString quit = AppTest::quitProgram(primary, folders);
        QVERIFY2(quit.isEmpty(), qPrintable(quit));

        // An account with a folder of virtual files, set up from the command line: the folder
        // takes the installed plug-in and the installed system exclude list.
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QProcess setup;
        auto setupEnvironment = environment;
        setupEnvironment.insert(QStringLiteral("TALLOWIN_APP_PASSWORD"), server.password());
        setup.setProcessEnvironment(setupEnvironment);
        setup.setWorkingDirectory(place.path());
        setup.start(program,
            AppTest::folderArguments(folders)
                << QStringLiteral("--serverurl") << server.url().toString() << QStringLiteral("--userid") << server.user()
                << QStringLiteral("--localdirpath") << place.filePath(QStringLiteral("Sync")) << QStringLiteral("--isvfsenabled")
                << QStringLiteral("1"));
        QVERIFY(setup.waitForFinished(TestUtils::scaledMs(90000)));
        logs = folders.allLogs();
        QVERIFY2(setup.exitStatus() == QProcess::NormalExit && setup.exitCode() == 0, logs.right(4000).constData());
        QVERIFY2(logs.contains("Created VFS instance from plugin"), logs.right(4000).constData());
        const QByteArray systemList = QFile::encodeName(prefix + QStringLiteral("/bin/sync-exclude.lst"));
        QVERIFY2(logs.contains("with system list \"" + systemList + '"'), logs.right(4000).constData());
    }
};

QTEST_MAIN(TestAppInstall)
#include "test_appinstall.moc"
