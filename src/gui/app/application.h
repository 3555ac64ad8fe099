#pragma once

#include "accounts/accountmanager.h"
#include "config/theme.h"
#include "network/clientproxy.h"
#include "app/singleapplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

namespace TWC {

class AccountState;
class FolderMan;
class tallowinGui;

// The program's application object, built once by main. Its constructor runs the whole
// start-up of the first instance; afterwards it wires the accounts to the windows and the
// folder registry and cleans up at quit. It owns the folder registry and the GUI hub.
class Application : public QApplication
{
    Q_OBJECT

public:
    // The option state that command lines set. A later command line (a message from another
    // instance) sets fields, it never clears them.
    struct Options
    {
        bool helpRequested = false;
        bool versionRequested = false;
        bool quitInstance = false;
        bool showLogWindow = false;
        QString logFile {};
        QString logDir {};
        int logExpire = 0;
        bool logFlush = false;
        bool logDebug = false;
        bool backgroundMode = false;
        QUrl editFileLocallyUrl {};
        QString overrideServerUrl {};
        QString overrideLocalDir {};
        QString languageOption {};
        // What parsing asks to do once the whole list is accepted.
        int layoutFlips = 0;
        QStringList virtualFilesToOpen {};
    };

    // A message from another instance may not move the running instance's settings or logs.
    enum class OptionSource {
        OwnCommandLine,
        InstanceMessage,
    };

    explicit Application(int &argc, char **argv);
    ~Application() override;

    // Reads an argument list (program path first) into the options; false with the error
    // text on the first option error.
    static bool parseArguments(const QStringList &arguments, Options &options, OptionSource source, QString *error);
    // The arguments as they may be logged: the value of "--apppassword" masked.
    static QStringList maskedArguments(const QStringList &arguments);
    // The two messages between instances.
    static QByteArray showMainDialogMessage();
    static QByteArray parseOptionsMessage(const QStringList &arguments);
    // The catalogue name of the first supported language among the candidates, "en_GB" when
    // none is supported.
    static QString ostrivaUiLanguage(const QStringList &uiLanguages);

    [[nodiscard]] const Options &options() const { return _options; }
    [[nodiscard]] bool isRunning() const;
    bool sendMessage(const QByteArray &message);
    [[nodiscard]] bool helpRequested() const { return _options.helpRequested; }
    [[nodiscard]] bool versionRequested() const { return _options.versionRequested; }
    [[nodiscard]] bool backgroundMode() const { return _options.backgroundMode; }
    void setHelp() { _options.helpRequested = true; }

    void showHelp();
    void showVersion();
    [[noreturn]] void showHint(const std::string &errorHint);

    void showMainDialog();
    void handleEditLocallyFromOptions();
    void startUsageReports();
    void stopUsageReports();

    // Where the time since start-up comes from; tests put in their own.
    void setElapsedClock(std::function<qint64()> clock);

    // A message box during start-up; on a screenless platform (offscreen, minimal) nobody can
    // answer, so its text goes to the log and the safe answer (the escape button) is taken.
    static QMessageBox::StandardButton startupMessageBox(QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton safeAnswer);
    static bool hasScreen();
    // Writes or deletes the autostart entry. A program started with a configuration folder of
    // its own is started with that folder at the next login too, not with the default one.
    static void setLaunchOnStartup(bool enable);

    // Holds back what is logged until the options are known: a run that only prints its help
    // or version shows nothing else, any other run gets the held messages afterwards. Called
    // by main() before the application is constructed.
    static void holdStartupMessages();

public slots:
    void slotTallowinWizardDone(int result);
    void slotCrash();
    void openVirtualFile(const QString &filename);
    void tryTrayAgain();

protected slots:
    void slotParseMessage(const QByteArray &message);
    void slotCheckConnection();
    void slotCleanup();
    void slotAccountStateAdded(TWC::AccountState *accountState);
    void slotAccountStateRemoved(TWC::AccountState *accountState);
    void slotSystemOnlineConfigurationChanged();
    void slotGuiIsShowingSettings();

signals:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    static void releaseStartupMessages(bool replay);
    void parseOptions(const QStringList &options);
    void applyParsedOptions(const Options &parsed);
    void setupLogging();
    void setupTranslations();
    void setupConfigFile();
    bool configVersionMigration();
    void setupAccountsAndFolders();
    AccountManager::AccountsRestoreResult restoreLegacyAccount();
    void resetProxy();
    [[nodiscard]] qint64 msSinceStart() const;

    SingleApplication _singleApp;
    Theme *_theme;
    Options _options;
    QElapsedTimer _startedAt;
    std::function<qint64()> _elapsedClock;
    ClientProxy _proxy;
    QTimer _checkConnectionTimer;
    std::unique_ptr<FolderMan> _folderManager;
    QPointer<tallowinGui> _gui;
    // Accounts that could not be read, or that a newer version wrote and the user chose to
    // keep, are not written back at quit either.
    bool _accountsUnreadable = false;
};

} // namespace TWC
