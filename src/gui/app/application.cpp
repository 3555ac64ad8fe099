/*
 * Runs the whole start-up of the program's application object and then serves as glue between
 * accounts, the folder registry and the GUI hub. Log messages are held in a mutex-guarded list by
 * a temporary Qt message handler until the command line is parsed, then replayed or dropped. The
 * constructor returns early for help, version, quit, a second instance or a command-line account
 * set-up. Otherwise it builds config, logging, translations, accounts, folders and the GUI, in
 * that order. Later slots keep each account's signals wired, answer messages from other instances,
 * handle file-open events and save and unload everything at quit.
 */
#include "app/application.h"

#include "app/accountsetupcommandlinemanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "integration/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "ga4/datacollectionwrapper.h"
#include "network/abstractnetworkjob.h"
#include "socketapi/socketapi.h"
#include "tray/systray.h"
#include "tray/tallowingui.h"
#include "wizard/tallowinsetupwizard.h"
#include "updater/updaterscheduler.h"
#include "widgets/guiutility.h"
#include "utility.h"
#include "version.h"
#include "vfs.h"
#include "theme/wynstyle.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkInformation>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <cstdlib>

#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcApplication, "vantory.gui.application", QtInfoMsg)

namespace {

    // Owns copies of the context strings, so a message can be replayed after the call that logged
    // it has returned.
    struct HeldMessage
    {
        QtMsgType type;
        QByteArray file;
        int line;
        QByteArray function;
        QByteArray category;
        QString text;
    };

    // State shared by holdStartupMessages, holdMessage and releaseStartupMessages; only the list
    // is guarded by the mutex.
    QMutex heldMessagesMutex;
    QList<HeldMessage> heldMessages;
    QtMessageHandler handlerBeforeHolding = nullptr;
    bool holdingMessages = false;

    // To the handler that was installed before the holding began (Qt's own by default).
    void passOn(const HeldMessage &message)
    {
        // A null context field stays null on replay instead of becoming an empty string.
        const QMessageLogContext context(message.file.isNull() ? nullptr : message.file.constData(), message.line,
            message.function.isNull() ? nullptr : message.function.constData(),
            message.category.isNull() ? nullptr : message.category.constData());
        // Qt hands out its own handler when none was installed, so there always is one.
        if (handlerBeforeHolding) {
            handlerBeforeHolding(message.type, context, message.text);
        }
    }

    void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        const QMutexLocker lock(&heldMessagesMutex);
        // Every message is kept in arrival order, including the fatal one that triggers the flush
        // below.
        heldMessages.append({ type, context.file, context.line, context.function, context.category, text });
        if (type != QtFatalMsg) {
            return;
        }
        // The process ends after this one: what was held and the reason must be seen.
        for (const auto &held : std::as_const(heldMessages)) {
            passOn(held);
        }
        // Cleared so a later release does not replay these messages a second time. The replay
        // above runs with the lock still held.
        heldMessages.clear();
    }

    const QLatin1String parseOptionsPrefix("MSG_PARSEOPTIONS:");
    const QLatin1String showMainDialogPrefix("MSG_SHOWMAINDIALOG");
    const QLatin1String virtualFileSuffix(".OstrivaDoduvozIred_virtual");
    // The connection check repeats every 62 seconds while the timer runs.
    constexpr int checkConnectionIntervalMs = 62000;
    // A show request this soon after the start is most likely the session restore and the
    // autostart launching the program twice.
    constexpr qint64 showMainDialogGraceMs = 9999;

    // The list a message carries, or nothing when the message is not a list of texts.
    std::optional<QStringList> argumentsFromMessage(const QByteArray &payload)
    {
        // For example, the payload ["--quit","-l"] gives {"--quit","-l"}, and [] gives an empty
        // list. Invalid JSON, an object, or any non-string element such as [1] gives nullopt.
        QJsonParseError parseError {};
        const auto document = QJsonDocument::fromJson(payload, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
            return std::nullopt;
        }
        QStringList arguments;
        const QJsonArray array = document.array();
        for (const auto &value : array) {
            if (!value.isString()) {
                return std::nullopt;
            }
            arguments.append(value.toString());
        }
        return arguments;
    }

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _singleApp(QStringLiteral(TWC_APPLICATION_EXECUTABLE))
    , _theme(Theme::instance())
{
    // Started first so msSinceStart counts from construction, which the show-dialog grace period
    // relies on.
    _startedAt.start();

    setOrganizationDomain(QStringLiteral("com.ostriva.doduvozired.desktopclient"));
    setDesktopFileName(QStringLiteral("com.ostriva.ostriva-fenwyke-next"));
    setApplicationName(_theme->appName());
    setWindowIcon(_theme->applicationIcon());

    parseOptions(arguments());
    // The release comes before every early return, so the earlier handler is back in place on each
    // path. Help and version runs drop the held messages so their output stands alone.
    releaseStartupMessages(!_options.helpRequested && !_options.versionRequested);

    if (_options.helpRequested || _options.versionRequested) {
        return;
    }
    if (_options.quitInstance) {
        // Deferred with a zero-delay timer: quit only takes effect once the event loop runs, so
        // the loop ends as soon as it starts.
        QTimer::singleShot(0, qApp, &QApplication::quit);
        return;
    }
    if (isRunning()) {
        // A second instance stops here, before it touches any settings, logging or proxy
        // configuration.
        return;
    }

    // Before anything writes a settings file: the move looks for the first one.
    setupConfigFile();

    // Forces "no proxy" in the config and on every account present now. The call after the GUI is
    // built repeats this for accounts restored in between.
    resetProxy();

    setupLogging();
    setupTranslations();

    const QString loginUrl = QCoreApplication::translate("TWC::Theme", "Login_URL");
    // translate hands back the source text when the catalogue has no entry, so equality means no
    // translation was found.
    if (loginUrl != QLatin1String("Login_URL")) {
        _theme->setOverrideServerUrl(loginUrl);
    } else {
        qCWarning(lcApplication) << "No translation found for" << "Login_URL"
                                 << "- not overriding the server URL. Is the translation catalog missing?";
    }

    // Migration is tried only when no command-line account set-up was given. Because of the
    // short-circuit, the warning is logged only when migration was tried and failed.
    if (!AccountSetupCommandLineManager::instance()->hasValidSetupParameters() && !configVersionMigration()) {
        qCWarning(lcApplication) << "Config version migration was not possible.";
    }

    {
        ConfigFile cfg;
        bool overrideStored = false;
        if (!_options.overrideServerUrl.isEmpty()) {
            cfg.setOverrideServerUrl(_options.overrideServerUrl);
            overrideStored = true;
        }
        if (!_options.overrideLocalDir.isEmpty()) {
            cfg.setOverrideLocalDir(_options.overrideLocalDir);
            overrideStored = true;
        }
        if (!_options.languageOption.isNull()) {
            cfg.setLanguage(_options.languageOption);
            overrideStored = true;
        }
        // Only a choice given on this command line is stored; a start without it keeps the
        // choice of an earlier set-up.
        if (const auto *manager = AccountSetupCommandLineManager::instance(); manager->isVfsOptionGiven()) {
            // The VFS choice does not set overrideStored, so a VFS option on its own lets start-up
            // continue.
            cfg.setVfsEnabled(manager->isVfsEnabled());
        }
        if (overrideStored) {
            // A run that stores a server URL, local folder or language override only records it
            // and ends with exit code 0.
            std::exit(0);
        }

        // A timeout of 0 means nothing else has set one, so the configured value is taken.
        if (AbstractNetworkJob::httpTimeout == 0) {
            AbstractNetworkJob::httpTimeout = cfg.timeout();
        }
    }

    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off) {
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    }
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        qCInfo(lcApplication) << "VFS windows plugin is available";
    }
    if (isVfsPluginAvailable(Vfs::WithSuffix)) {
        qCInfo(lcApplication) << "VFS suffix plugin is available";
    }

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
    // Called once directly so the theme starts from the current palette, not only from later
    // changes.
    _theme->systemPaletteHasChanged();

    connect(&_singleApp, &SingleApplication::messageReceived, this, &Application::slotParseMessage);

    setStyle(new wynStyle);

    // Accounts are restored before the GUI exists and before the account signals are connected;
    // the loop further down makes up for that.
    setupAccountsAndFolders();

    if (AccountSetupCommandLineManager::instance()->hasValidSetupParameters()) {
        AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
        // A command-line account set-up ends the run. The constructor returns without building a
        // GUI, so _gui stays null, which slotParseMessage checks for.
        _options.quitInstance = true;
    }
    AccountSetupCommandLineManager::destroy();

    if (_options.quitInstance) {
        return;
    }

    // The program lives in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);
    _gui = new tallowinGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui, &tallowinGui::slotComputeOverallSyncStatus);
    if (_options.showLogWindow) {
        _gui->slotToggleLogBrowser();
    }

    resetProxy();
    _proxy.setupQtProxyFromConfig();

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    const auto accounts = AccountManager::instance()->accounts();
    // Accounts restored earlier emitted no accountAdded to this object, so each one is wired here
    // by hand.
    for (const auto &accountState : accounts) {
        slotAccountStateAdded(accountState.data());
    }

    auto *socketApi = _folderManager->socketApi();
    connect(socketApi, &SocketApi::shareCommandReceived, _gui, &tallowinGui::slotShowShareDialog);
    connect(socketApi, &SocketApi::fileActivityCommandReceived, _gui, &tallowinGui::slotShowFileActivityDialog);
    connect(socketApi, &SocketApi::fileActionsCommandReceived, _gui, &tallowinGui::slotShowFileActionsDialog);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkConnectionIntervalMs);
    _checkConnectionTimer.start();
    // Besides the timer's first tick after 62 seconds, one check runs as soon as the event loop
    // starts.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    // Only connected when a backend offering reachability could be loaded.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            &Application::slotSystemOnlineConfigurationChanged);
    }

    auto *updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui, &tallowinGui::slotShowTrayUpdateMessage);
    connect(updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.get(), &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui, &tallowinGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);

    // The tray is created after every connection is made, so no early signal is missed.
    _gui->createTray();

    handleEditLocallyFromOptions();
}

Application::~Application()
{
    // Folders are unloaded before the account manager shuts down. accountRemoved is disconnected
    // first so that any removal during shutdown does not reach slotAccountStateRemoved, which
    // would touch usage reports or open the wizard.
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    _folderManager.reset();
    // The hub's QML engines stop their image-loading threads as they go, which needs the
    // application still whole: left to the children's clean-up, the wait never ended.
    delete _gui;
}

void Application::resetProxy()
{
    ConfigFile().setProxyType(QNetworkProxy::NoProxy);
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        // Entries without an account state or an account are skipped.
        if (accountState && accountState->account()) {
            accountState->account()->setProxyType(QNetworkProxy::NoProxy);
        }
    }
}

bool Application::isRunning() const
{
    return !_singleApp.isPrimaryInstance();
}

bool Application::sendMessage(const QByteArray &message)
{
    bool quitting = false;
    // True when the running instance received the message.
    if (_singleApp.sendMessage(message, 10000, &quitting)) {
        return true;
    }
    // Asked to quit, a running instance that answers it is quitting did what was asked.
    return quitting && _options.quitInstance;
}

void Application::setElapsedClock(std::function<qint64()> clock)
{
    _elapsedClock = std::move(clock);
}

qint64 Application::msSinceStart() const
{
    // An injected clock, when set, replaces the real elapsed time.
    return _elapsedClock ? _elapsedClock() : _startedAt.elapsed();
}

bool Application::hasScreen()
{
    return Utility::hasScreen();
}

void Application::setLaunchOnStartup(bool enable)
{
    QStringList arguments;
    QString confDir = ConfigFile().configPath();
    // Drops the last character of the config path before comparing it with the standard location.
    // Only a folder that differs is passed on as --confdir.
    confDir.chop(1);
    if (confDir != QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)) {
        arguments << QStringLiteral("--confdir") << confDir;
    }
    const auto *theme = Theme::instance();
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable, arguments);
}

QMessageBox::StandardButton Application::startupMessageBox(QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton safeAnswer)
{
    if (!hasScreen()) {
        qCCritical(lcApplication).noquote() << title << "-" << text << "- nobody can answer on this platform, taking" << safeAnswer;
        // Without a screen the question and the chosen answer only reach the log.
        return safeAnswer;
    }
    QMessageBox box(icon, title, text, buttons);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Application::setupAccountsAndFolders()
{
    _folderManager = std::make_unique<FolderMan>();
    ConfigFile().setMigrationPhase(ConfigFile::AccountsSetup);

    // Migration phase moves from AccountsSetup to FoldersSetup when accounts were restored. It
    // moves to Done when none were found or reading failed, and in that case no folders are set
    // up.
    const auto result = restoreLegacyAccount();
    if (result != AccountManager::AccountsRestoreFailure && result != AccountManager::AccountsNotFound) {
        ConfigFile().setMigrationPhase(ConfigFile::FoldersSetup);
        const int folderCount = _folderManager->setupFolders();
        _folderManager->setSyncEnabled(true);

        const auto accounts = AccountManager::instance()->accounts();
        QString names;
        for (const auto &accountState : accounts) {
            // Each account adds a line "\n- <pretty name>" to the log text.
            names += QStringLiteral("\n- ") + accountState->account()->prettyName();
        }
        qCInfo(lcApplication).noquote() << "Account(s) setup result:" << result << "\n"
                                        << folderCount << "folder(s) migrated\n"
                                        << accounts.size() << "account(s) migrated:" << names;
    } else {
        qCInfo(lcApplication) << "Migration result: " << result;
        qCInfo(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile().setMigrationPhase(ConfigFile::Done);
    }
}

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    // Legacy settings are restored only when no server URL override is configured.
    const bool alsoRestoreLegacySettings = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(alsoRestoreLegacySettings);
    if (result == AccountManager::AccountsRestoreFailure) {
        // A failed read is retried once after a pause before it is given up.
        Utility::sleep(5);
        result = AccountManager::instance()->restore(alsoRestoreLegacySettings);
    }
    if (result == AccountManager::AccountsRestoreFailure) {
        qCCritical(lcApplication) << "Could not read the account settings, quitting";
        // Keeps slotCleanup from writing the unread accounts back over the file.
        _accountsUnreadable = true;
        startupMessageBox(QMessageBox::Critical, tr("Error accessing the configuration file"),
            tr("There was an error while accessing the configuration file at %1. Please make sure the file can be accessed by your system account.")
                .arg(ConfigFile().configFile()),
            QMessageBox::Ok, QMessageBox::Ok);
        // Queued so the quit happens once the event loop runs; the constructor goes on until then.
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }
    return result;
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    // Each connection is made only to the parts that exist yet. At construction this slot is
    // called after both the GUI and the folder registry are built.
    if (_gui) {
        connect(accountState, &AccountState::stateChanged, _gui, &tallowinGui::slotComputeOverallSyncStatus);
        connect(account.data(), &Account::serverVersionChanged, _gui, &tallowinGui::slotTrayMessageIfServerUnsupported);
        connect(accountState, &AccountState::termsOfServiceChanged, _gui, &tallowinGui::slotNeedToAcceptTermsOfService);
    }
    if (_folderManager) {
        connect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        connect(account.data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    }

    // Reports are restarted for every added account and always use the first account in the list.
    startUsageReports();
    if (_gui) {
        _gui->slotTrayMessageIfServerUnsupported(account);
    }
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui, &tallowinGui::slotComputeOverallSyncStatus);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _gui, &tallowinGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.get(), &FolderMan::slotAccountStateChanged);
        disconnect(accountState->account().data(), &Account::serverVersionChanged, _folderManager.get(), &FolderMan::slotServerVersionChanged);
    }

    // Reports stop when the last account goes; otherwise they restart with whichever account is
    // now first.
    if (AccountManager::instance()->accounts().isEmpty()) {
        stopUsageReports();
    } else {
        startUsageReports();
    }

    if (_gui && AccountManager::instance()->accounts().isEmpty()) {
        // With no account left and a GUI present, the set-up wizard opens. Its result comes back
        // through slotTallowinWizardDone.
        TallowinSetupWizard::runWizard(this, SLOT(slotTallowinWizardDone(int)));
    }
}

void Application::startUsageReports()
{
    DataCollectionWrapper reports;
    reports.setupAnalytics();
    const auto accounts = AccountManager::instance()->accounts();
    if (accounts.isEmpty()) {
        return;
    }
    const AccountPtr account = accounts.first()->account();
    // The client id is the hex SHA-256 of the user name's UTF-8 bytes, 64 characters long. An
    // account without credentials hashes an empty text.
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    const QString clientId = QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256).toHex());
    reports.setSendingEnabled(ConfigFile().sendData());
    reports.setAccount(account);
    reports.setClientId(clientId);
    reports.login();
}

void Application::stopUsageReports()
{
    DataCollectionWrapper reports;
    reports.accountRemoved();
    reports.setClientId(QString());
    reports.setAccount(AccountPtr());
}

void Application::slotCheckConnection()
{
    // Acts only when there is no account: it opens the settings and stops the timer.
    // slotTallowinWizardDone restarts the timer after an accepted wizard.
    if (AccountManager::instance()->accounts().isEmpty()) {
        if (_gui) {
            _gui->slotOpenSettingsDialog();
        }
        _checkConnectionTimer.stop();
    }
}

void Application::slotSystemOnlineConfigurationChanged()
{
    const auto *information = QNetworkInformation::instance();
    if (!information) {
        return;
    }
    const auto reachability = information->reachability();
    // Only Site or Online reachability triggers checks; going offline or an unknown state does
    // nothing.
    if (reachability != QNetworkInformation::Reachability::Site && reachability != QNetworkInformation::Reachability::Online) {
        return;
    }
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        // Invoked by name and queued, so each account checks from the event loop. A slot that is
        // missing under that name only fails at run time.
        QMetaObject::invokeMethod(accountState.data(), "slotCheckConnection", Qt::QueuedConnection);
    }
}

void Application::slotTallowinWizardDone(int result)
{
    if (_folderManager) {
        _folderManager->setSyncEnabled(true);
    }
    // Sync is re-enabled whatever the result; the connection check, autostart and window follow
    // only on acceptance.
    if (result == QDialog::Accepted) {
        _checkConnectionTimer.start();
        slotCheckConnection();
        setLaunchOnStartup(true);
        Systray::instance()->showWindow();
    }
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui) {
        _gui->hideAndShowTray();
    }
}

void Application::showMainDialog()
{
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

void Application::handleEditLocallyFromOptions()
{
    if (!_options.editFileLocallyUrl.isValid()) {
        return;
    }
    EditLocallyManager::instance()->handleRequest(_options.editFileLocallyUrl);
    _options.editFileLocallyUrl.clear();
}

void Application::openVirtualFile(const QString &filename)
{
    if (!filename.endsWith(virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle file ending in" << virtualFileSuffix << ". Unable to open" << filename;
        return;
    }
    auto *folder = _folderManager ? _folderManager->folderForPath(filename) : nullptr;
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }
    // The length plus one skips the separator. For example, folder "/home/u/Sync" and file
    // "/home/u/Sync/a/b.txt" followed by the suffix give "a/b.txt" followed by the suffix.
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().length() + 1);
    folder->implicitlyHydrateFile(relativePath);
    // The plain name is the file name with the suffix cut off, which is opened once the hydration
    // sync has finished.
    const QString normalName = filename.left(filename.size() - virtualFileSuffix.size());
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, normalName] {
        disconnect(*connection);
        if (QFile::exists(normalName)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(normalName));
        }
    });
}

void Application::slotParseMessage(const QByteArray &message)
{
    if (message.startsWith(QByteArray(parseOptionsPrefix.data(), parseOptionsPrefix.size()))) {
        const auto arguments = argumentsFromMessage(message.mid(parseOptionsPrefix.size()));
        if (!arguments) {
            qCWarning(lcApplication) << "Ignoring a message of another instance that holds no argument list";
            return;
        }
        // Logged with passwords and link tokens masked.
        qCInfo(lcApplication).noquote() << "Arguments of another instance:"
                                        << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(maskedArguments(*arguments)))
                                                                 .toJson(QJsonDocument::Compact));

        // Parsed into a copy of the current options, so a rejected list changes nothing.
        // showLogWindow is reset because fields persist: otherwise every later message would
        // toggle the log window again.
        Options parsed = _options;
        parsed.showLogWindow = false;
        QString error;
        if (!parseArguments(*arguments, parsed, OptionSource::InstanceMessage, &error)) {
            qCWarning(lcApplication).noquote() << "Ignoring the arguments of another instance:" << error;
            // Parsing may already have stored account options before failing, so the manager is
            // dropped.
            AccountSetupCommandLineManager::destroy();
            return;
        }
        applyParsedOptions(parsed);
        // Logging is set up again so changes such as --logdebug or --logexpire take effect.
        setupLogging();

        if (_options.showLogWindow && _gui) {
            _gui->slotToggleLogBrowser();
        }
        if (_options.quitInstance) {
            QCoreApplication::quit();
        }
        handleEditLocallyFromOptions();

        if (AccountSetupCommandLineManager::instance()->hasValidSetupParameters()) {
            AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine();
        }
        AccountSetupCommandLineManager::destroy();
    } else if (message.startsWith(QByteArray(showMainDialogPrefix.data(), showMainDialogPrefix.size()))) {
        const qint64 elapsed = msSinceStart();
        qCInfo(lcApplication) << "Running for" << static_cast<double>(elapsed) / 1000.0 << "sec";
        // For example, a request at 5000 ms is ignored, while one at 10000 ms is acted on.
        if (elapsed <= showMainDialogGraceMs) {
            qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
            return;
        }
        if (!_gui) {
            // An account is being set up from the command line; there is nothing to show.
            qCInfo(lcApplication) << "No window to show while an account is set up from the command line";
            return;
        }
        if (AccountManager::instance()->accounts().isEmpty()) {
            // With no account the request opens the new-account wizard instead of the main dialog.
            _gui->slotNewAccountWizard();
        } else {
            showMainDialog();
        }
    }
}

void Application::slotCleanup()
{
    if (!_accountsUnreadable) {
        // Accounts are saved only when they could be read at start-up.
        AccountManager::instance()->save(true);
    }
    if (_folderManager) {
        _folderManager->unloadAndDeleteAllFolders();
    }
    if (_gui) {
        _gui->slotShutdown();
        // Deleted later rather than at once, because cleanup runs from a signal while the event
        // loop is ending.
        _gui->deleteLater();
    }
}

void Application::slotGuiIsShowingSettings()
{
    emit isShowingSettingsDialog();
}

bool Application::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "macOS: Received a QFileOpenEvent";
        if (!openEvent->file().isEmpty()) {
            const QString file = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << file;
            // Deferred to the event loop; a file without the virtual-file suffix is only logged by
            // openVirtualFile.
            QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
        } else if (openEvent->url().isEmpty() || !openEvent->url().isValid()) {
            const QString text = QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(openEvent->url().toString());
            qCInfo(lcApplication).noquote() << text;
            // showHint ends the process with exit code 1, so a bad link here stops the program.
            showHint(text.toStdString());
        } else {
            qCInfo(lcApplication) << "macOS: Opening local file for editing: " << openEvent->url();
            EditLocallyManager::instance()->handleRequest(openEvent->url());
        }
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        // Relayed to the theme through the connection made in the constructor.
        emit systemPaletteChanged();
    }
    return QGuiApplication::event(event);
}

void Application::holdStartupMessages()
{
    holdingMessages = true;
    // Remembers the previous handler; when none was installed Qt returns its own, which passOn
    // later uses.
    handlerBeforeHolding = qInstallMessageHandler(holdMessage);
}

void Application::releaseStartupMessages(bool replay)
{
    // Returns at once when not holding, so a second call does nothing.
    if (!holdingMessages) {
        return;
    }
    holdingMessages = false;
    // The old handler is back before the list is taken. A message logged during the replay
    // therefore goes straight out instead of being held again.
    qInstallMessageHandler(handlerBeforeHolding);
    QList<HeldMessage> messages;
    {
        const QMutexLocker lock(&heldMessagesMutex);
        // Swapped out under the lock; the replay then runs without holding it.
        messages.swap(heldMessages);
    }
    if (!replay) {
        return;
    }
    for (const auto &message : std::as_const(messages)) {
        passOn(message);
    }
}

bool Application::eventFilter(QObject *obj, QEvent *event)
{
    // Lets every event through unchanged.
    Q_UNUSED(obj)
    Q_UNUSED(event)
    return false;
}

} // namespace TWC

#include "moc_application.cpp"
