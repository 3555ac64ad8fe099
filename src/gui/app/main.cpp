/*
 * Program entry. It first sets process-wide settings that must come before the application object,
 * then builds Application and answers help and version requests. Bundled fonts are registered
 * next. The program then either forwards its command line to a running instance or waits for a
 * system tray through TrayWaiter before entering the event loop. The single-instance check comes
 * only after the updater's start-up handling.
 */
#include "accounts/accountmanager.h"
#include "app/application.h"
#include "utility.h"
#include "config/theme.h"
#include "theme/ostrivatheme.h"
#include "app/traywaiter.h"
#include "updater/updater.h"
#include "wizard/webview.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace TWC;

namespace TWC {
Q_DECLARE_LOGGING_CATEGORY(lcApplication)
}

namespace {

// Without a screen the message goes only to the log, since no box could be shown.
void displayNoSystemTrayMessage()
{
    const QString title = QCoreApplication::translate("main.cpp", "System Tray not available");
    const QString text = QCoreApplication::translate("main.cpp",
                             "%1 requires on a working system tray. "
                             "If you are running XFCE, please follow "
                             "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                             "Otherwise, please install a system tray application such as \"trayer\" and try again.")
                             .arg(Theme::instance()->appNameGUI());
    if (!Application::hasScreen()) {
        qCWarning(lcApplication).noquote() << title << "-" << text;
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::NoButton);
    box.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // GPU compositing is turned off for the web engine only when APPIMAGE names a file that
    // exists.
    if (const QString appImage = qEnvironmentVariable("APPIMAGE"); !appImage.isEmpty() && QFileInfo(appImage).isFile()) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu-compositing");
    }

    // The Quick settings go through the variables Qt Quick reads, so that this entry needs no
    // Quick library until the tray window exists.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // ResetNotification asks for graphics contexts that report GPU resets.
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    qputenv("QT_QUICK_DEFAULT_TEXT_RENDER_TYPE", "NativeTextRendering");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    qputenv("QT_QUICK_CONTROLS_FALLBACK_STYLE", "Fusion");

    // The web engine takes custom schemes only before it starts.
    WebView::registerScheme();

    Application::holdStartupMessages();
    Application app(argc, argv);
    if (app.helpRequested()) {
        app.showHelp();
        return 0;
    }
    if (app.versionRequested()) {
        app.showVersion();
        return 0;
    }

    for (const auto *font : { ":/client/fonts/OpenSans-Regular.ttf", ":/client/fonts/OpenSans-SemiBold.ttf", ":/client/fonts/OpenSans-Bold.ttf" }) {
        const QString path = QString::fromLatin1(font);
        if (QFontDatabase::addApplicationFont(path) < 0) {
            qCWarning(lcApplication) << "Failed to register bundled font" << path;
        }
    }

    // Writes to a closed pipe or socket then fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication::setFont(OstrivaTheme().font());

    // Any non-empty value lifts the core-file size limit; a failure is reported on stderr only.
    if (!qEnvironmentVariableIsEmpty("TALLOWIN_CORE_DUMP")) {
        struct rlimit unlimited = { RLIM_INFINITY, RLIM_INFINITY };
        if (setrlimit(RLIMIT_CORE, &unlimited) < 0) {
            std::fprintf(stderr, "Unable to set core dump limit\n");
        } else {
            qCInfo(lcApplication) << "Core dumps enabled";
        }
    }

    // A true result from the updater ends this start with exit code 1.
    if (auto *updater = Updater::instance(); updater && updater->handleStartup()) {
        return 1;
    }

    // A second instance opens no windows. A restored session exits with -1; otherwise the running
    // instance gets a message to show its main dialog when no arguments were given, or the parsed
    // options when some were. The exit code is 0 when the message was sent.
    if (app.isRunning()) {
        qCInfo(lcApplication) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(lcApplication) << "Session was restored, don't notify app!";
            return -1;
        }
        const QStringList args = QCoreApplication::arguments();
        const QByteArray message = args.size() < 2 ? Application::showMainDialogMessage() : Application::parseOptionsMessage(args);
        return app.sendMessage(message) ? 0 : -1;
    }

    // TrayWaiter gets the environment (background mode, whether accounts exist) and callbacks for
    // checking, sleeping, messaging and retrying the tray, which decide when the main dialog
    // appears.
    TrayWaiter::wait(TrayWaiter::Environment::fromProcess(app.backgroundMode(), !AccountManager::instance()->accounts().isEmpty()),
        {
            .trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
            .sleep = [](int seconds) { Utility::sleep(seconds); },
            .showNoTrayMessage = [] { displayNoSystemTrayMessage(); },
            .tryTrayAgain = [&app] { app.tryTrayAgain(); },
            .showMainDialog = [&app] { app.showMainDialog(); },
            .scheduleTryTrayAgain = [&app](int ms) { QTimer::singleShot(ms, &app, &Application::tryTrayAgain); },
        });

    return QApplication::exec();
}
