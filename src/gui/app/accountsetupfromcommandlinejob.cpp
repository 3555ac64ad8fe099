/*
 * Creates an account from command-line values through a chain of asynchronous steps, each started
 * from the result of the one before. First come local folder checks, the server's status and the
 * user id lookup. Next an authenticated PROPFIND may move the account URL after redirects. Then
 * the account is registered and the password is stored and read back. Last, the optional sync
 * folder is created. Every outcome goes through printAccountSetupFromCommandLineStatusAndExit,
 * which reports once and ends the event loop. Failures after registration first remove the account
 * and its keychain entry.
 */
#include "app/accountsetupfromcommandlinejob.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "account/checkserverjob.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainseam.h"
#include "creds/webflowcredentials.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "ocs/jsonapijob.h"
#include "utility.h"
#include "vfs.h"
#include "webdav/propfindjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "vantory.gui.accountsetupcommandlinejob", QtInfoMsg)

namespace {

    // A server that keeps redirecting the authenticated request is misconfigured.
    constexpr int maxAccountUrlRedirects = 3;

    // Hidden and system entries do not count: a folder that holds only those is empty.
    bool holdsVisibleEntries(const QString &path)
    {
        // A directory that cannot be read also yields an empty list, so it counts as empty.
        return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }

} // namespace

// _localDirPathGiven is read from the member, not the moved-from parameter. That works because
// _localDirPath is declared, and so initialised, first.
AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
    QString localDirPath, bool isVfsEnabled, QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _localDirPathGiven(!_localDirPath.isEmpty())
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

QString AccountSetupFromCommandLineJob::localFolderProblem() const
{
    // Made before the checks so every message shows the path in the platform's separators.
    const QString shown = QDir::toNativeSeparators(_localDirPath);
    if (_localDirPath.isEmpty()) {
        return QStringLiteral("Local folder path is empty!");
    }
    // A relative path would depend on where the program happened to be started.
    if (QDir::isRelativePath(_localDirPath)) {
        return QStringLiteral("Local folder %1 is not an absolute path!").arg(shown);
    }
    // Only the "/" root is caught here. A path such as "/tmp/.." cleans to "/" and is refused.
    if (QDir::cleanPath(_localDirPath) == QLatin1String("/")) {
        return QStringLiteral("Local folder %1 is the root of the file system!").arg(shown);
    }
    const QFileInfo info(_localDirPath);
    // A non-directory at the path passes this test and is left to the folder manager's check
    // below.
    if (info.exists() && info.isDir() && holdsVisibleEntries(_localDirPath)) {
        return QStringLiteral("Local folder %1 already exists and is non-empty!").arg(shown);
    }
    const auto [validity, message] = FolderMan::instance()->checkPathValidityForNewFolder(_localDirPath, _serverUrl);
    if (validity != FolderMan::Valid) {
        return QStringLiteral("Local folder %1 cannot be synchronised: %2").arg(shown, message);
    }
    return {};
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    // Accounts are looked up as "user@host"; the port is not part of the key, so "alice" on a
    // server at port 8443 becomes "alice@" plus the bare host name.
    if (AccountManager::instance()->accountFromUserId(_userId + QLatin1Char('@') + _serverUrl.host())) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(_userId)), true);
        return;
    }

    // Everything about the folder that can be known without the server is checked first, so
    // that a refused folder leaves no trace anywhere.
    if (_localDirPathGiven) {
        // Runs before any account object exists, so a refusal here only reports and exits.
        if (const auto problem = localFolderProblem(); !problem.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(problem, true);
            return;
        }
    }

    // Only the user id and app password are supplied; no client certificate or key is given.
    auto *credentials = new WebFlowCredentials(_userId, _appPassword, QSslCertificate(), QSslKey(), {});
    // Created but not yet registered with the manager; that happens only after the PROPFIND
    // succeeds.
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);

    checkServer();
}

void AccountSetupFromCommandLineJob::checkServer()
{
    auto *job = new CheckServerJob(_account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, [this](const QUrl &, const QJsonObject &info) {
        if (!CheckServerJob::installed(info)) {
            failWithError(tr("The server is not installed completely."));
            return;
        }
        const auto maintenance = info.value(QStringLiteral("maintenance"));
        // QJsonValue::toBool() is false for strings, so a string is checked on its own: any
        // non-empty value other than "0" or "false" counts as maintenance. A bool true does too.
        if (maintenance.toBool() || (maintenance.isString() && !maintenance.toString().isEmpty()
                                        && maintenance.toString() != QLatin1String("0")
                                        && maintenance.toString() != QLatin1String("false"))) {
            failWithError(tr("The server is in maintenance mode."));
            return;
        }
        fetchUserName();
    });
    connect(job, &CheckServerJob::instanceNotFound, this, [this](QNetworkReply *reply) {
        // The reply may be null, in which case only the URL is reported.
        failWithError(reply ? tr("No server answered at %1: %2").arg(_serverUrl.toString(), reply->errorString())
                            : tr("No server answered at %1").arg(_serverUrl.toString()));
    });
    connect(job, &CheckServerJob::timeout, this,
        [this](const QUrl &url) { failWithError(tr("The server at %1 did not answer in time.").arg(url.toString())); });
    job->start();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    // Made without a parent, so the handler below deletes it itself.
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/user"));
    job->setIgnoreCredentialFailure(true);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // Anything but 100, the OCS v1 success code, counts as a failed lookup.
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        const auto id = data.value(QStringLiteral("id")).toString();
        if (id.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        // The login name may differ from the user's id: the account may exist under the id.
        if (AccountManager::instance()->accountFromUserId(id + QLatin1Char('@') + _serverUrl.host())) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(id)), true);
            return;
        }
        // The account takes the id returned by the server, not the name given on the command line.
        _account->setDavUser(id);
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect of the authenticated request says something about the account URL; it is
    // looked at instead of followed.
    job->setFollowRedirects(false);
    // Only one property is asked for; the answer itself is not examined on success.
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // sender() is null when the slot is called directly, so a job is needed to read the error body
    // below.
    if (!job || !reply) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }

    const auto redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectTarget.isEmpty()) {
        // The redirect target may be relative, so it is resolved against the request URL first.
        const auto target = reply->url().resolved(redirectTarget);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << target.toString();
        const QString davPath = _account->davPath();
        QString path = target.path();
        // The URL is only rewritten when the target path ends in the DAV path, the scheme is
        // unchanged and fewer than three rewrites have been done. For example, the DAV path under
        // "/sub" makes the account URL host plus "/sub", without query. A redirect from https to
        // http, or a fourth one, fails.
        if (path.endsWith(davPath) && _redirectsFollowed < maxAccountUrlRedirects
            && target.scheme() == _account->url().scheme()) {
            ++_redirectsFollowed;
            path.chop(davPath.size());
            QUrl shortened = target;
            shortened.setPath(path);
            shortened.setQuery(QString());
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << shortened.toString();
            _account->setUrl(shortened);
            checkLastModifiedWithPropfind();
            return;
        }
        failWithError(tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                          .arg(target.toString().toHtmlEscaped()));
        return;
    }

    const auto error = reply->error();
    // A 404 on the DAV root is taken as success.
    if (error == QNetworkReply::ContentNotFoundError) {
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    }
    if (error != QNetworkReply::NoError) {
        // Credentials the reply shows to be no longer valid get the access-forbidden message;
        // other errors get the server's parsed error text.
        if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
            failWithError(tr("Access forbidden by server. To verify that you have proper access, "
                             "<a href=\"%1\">click here</a> to access the service with your browser.")
                              .arg(_account->url().toString().toHtmlEscaped()));
        } else {
            failWithError(job->errorStringParsingBody());
        }
        return;
    }
    // Reached when the error signal came with NoError and no redirect.
    failWithError(tr("There was an invalid response to an authenticated WebDAV request"));
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    // The server accepted the credentials: only now does the account exist for the program.
    _accountState = AccountManager::instance()->addAccount(_account);
    checkCredentialsStored();
}

void AccountSetupFromCommandLineJob::checkCredentialsStored()
{
    auto *credentials = _account->credentials();
    // The credentials report the end of their writes, not whether they worked: the stored
    // password is read back to know.
    connect(credentials, &AbstractCredentials::credentialsPersisted, this, [this] {
        auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName(), this);
        // The read must come from the system keychain itself, not a fallback store.
        job->setInsecureFallback(false);
        // Uses the same key that failAfterRegistration deletes, built from the command-line user
        // id.
        job->setKey(AbstractCredentials::keychainKey(_account->url().toString(), _userId, _account->id()));
        connect(job, &QKeychain::Job::finished, this, &AccountSetupFromCommandLineJob::slotCredentialsReadBack);
        KeychainSeam::start(job);
    }, Qt::SingleShotConnection);
    credentials->persist();
}

void AccountSetupFromCommandLineJob::slotCredentialsReadBack(QKeychain::Job *job)
{
    auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(job);
    // Fails on a non-read job, a keychain error, or stored text that differs from the given
    // password.
    if (!readJob || readJob->error() != QKeychain::NoError || readJob->textData() != _appPassword) {
        const QString reason = readJob && readJob->error() != QKeychain::NoError ? readJob->errorString()
                                                                                  : QStringLiteral("the stored password differs");
        failAfterRegistration(QStringLiteral("Account %1 setup from command line failed, the credentials could not be stored in the keychain: %2.")
                                  .arg(_account->displayName(), reason));
        return;
    }
    finishSetup();
}

void AccountSetupFromCommandLineJob::finishSetup()
{
    // Without a folder, the account is saved and the run reports success right away.
    if (!_localDirPathGiven) {
        qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
        AccountManager::instance()->save(false);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
        return;
    }

    const QString shown = QDir::toNativeSeparators(_localDirPath);
    qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
    // An existing directory is kept as it is; mkpath also creates missing parent directories.
    if (!QDir(_localDirPath).exists() && !QDir().mkpath(_localDirPath)) {
        failAfterRegistration(QStringLiteral("Folder creation failed. Could not create local folder %1").arg(shown));
        return;
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    Utility::setupFavLink(_localDirPath);

    setupLocalSyncFolder(_accountState);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    auto *folderMan = FolderMan::instance();

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localDirPath);
    // An empty remote path means the server root.
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    // The alias is the number of folders held before this one, e.g. "2" when two exist.
    definition.alias = QString::number(folderMan->map().size());

    // Syncing is not enabled again here; the program ends after the report.
    folderMan->setSyncEnabled(false);
    // The registry asks the user in a dialog what to do about an old journal it cannot remove;
    // nobody can answer one at a command line, and the set-up would never end.
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    // Joins the default journal name for the account with the local path, so an old journal there
    // is found.
    const QString oldJournal = definition.absoluteJournalPath();
    if (QFileInfo::exists(oldJournal) && !QFile::remove(oldJournal)) {
        qCWarning(lcAccountSetupCommandLineJob) << "Could not remove old db file at" << oldJournal;
        failAfterRegistration(QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                                  .arg(_account->displayName()));
        return;
    }
    auto *folder = folderMan->addFolder(accountState, definition);
    if (!folder) {
        failAfterRegistration(QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                                  .arg(_account->displayName()));
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off) {
        // With virtual files on, the root is pinned online-only, so files are not downloaded at
        // first.
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // Whitelisting "/" selects the whole remote tree.
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { QStringLiteral("/") });

    qCInfo(lcAccountSetupCommandLineJob).noquote() << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
    AccountManager::instance()->save(false);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

void AccountSetupFromCommandLineJob::failWithError(const QString &errorText)
{
    // Only called once _account exists, which is from the server check onward.
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorText), true);
}

void AccountSetupFromCommandLineJob::failAfterRegistration(const QString &status)
{
    // Before registration there is nothing to undo but the report.
    if (!_accountState) {
        printAccountSetupFromCommandLineStatusAndExit(status, true);
        return;
    }
    // The key is built before the account is deleted, while its URL and id are still at hand.
    const QString key = AbstractCredentials::keychainKey(_account->url().toString(), _userId, _account->id());
    // Removing the account also revokes the app password it signs in with; that password
    // was handed in by the user, who may use it elsewhere or try again with it. Credentials
    // without it let the revocation go out unauthenticated.
    _account->setCredentials(new WebFlowCredentials(_userId, QString(), QSslCertificate(), QSslKey(), {}));
    AccountManager::instance()->deleteAccount(_accountState);

    // The program ends right after the report: the password written before must be gone
    // from the keychain by then.
    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, status](QKeychain::Job *incoming) {
        // A missing entry counts as removed; any other error is only logged.
        if (incoming->error() != QKeychain::NoError && incoming->error() != QKeychain::EntryNotFound) {
            qCWarning(lcAccountSetupCommandLineJob) << "Could not remove the stored credentials:" << incoming->errorString();
        }
        // The report goes out whether or not the keychain entry could be removed.
        printAccountSetupFromCommandLineStatusAndExit(status, true);
    });
    KeychainSeam::start(job);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure)
{
    // Only the first outcome is reported; later calls from other handlers do nothing.
    if (_finished) {
        return;
    }
    _finished = true;
    if (isFailure) {
        qCWarning(lcAccountSetupCommandLineJob).noquote() << status;
    } else {
        qCInfo(lcAccountSetupCommandLineJob).noquote() << status;
    }
    // Deferred to the event loop so the calling handler returns before this object is deleted and
    // the loop ends; quit() exits with 0, the failure path with 1.
    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure) {
            QCoreApplication::exit(1);
        } else {
            QCoreApplication::quit();
        }
    });
}

} // namespace TWC

#include "moc_accountsetupfromcommandlinejob.cpp"
