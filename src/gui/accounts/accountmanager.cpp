/*
 * Persists accounts in the "Accounts" settings group, one child group per account id, and keeps
 * the in-memory list of account states. restore() first collects groups written by a newer format
 * version. It builds each remaining account with loadAccountHelper, registers it through
 * addAccountState and folds legacy global proxy and transfer-limit settings into it with
 * migrateNetworkSettings. save() and saveAccount() write accounts back through saveAccountHelper,
 * which also sends the proxy password to the keychain and stores cookies. Adding and deleting both
 * recompute the subscription flag and enterprise channel kept in the global configuration.
 */
#include "accounts/accountmanager.h"

#include "creds/credentialsfactory.h"
#include "creds/proxyauthhandler.h"
#include "dialogs/ssldialogerrorhandler.h"
#include "tray/systray.h"

#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainseam.h"
#include "encryption/clientsideencryption.h"
#include "network/clientproxy.h"
#include "network/cookiejar.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QSslCertificate>

#include <qt6keychain/keychain.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountManager, "vantory.gui.account.manager", QtInfoMsg)

namespace {
    // Versions written by save(); restore() skips the whole group, or single accounts, whose
    // stored version is higher than these.
    constexpr int maxAccountsVersion = 13;
    constexpr int maxAccountVersion = 13;

    // Key names inside the settings file; values already stored under a key are only found through
    // that exact name.
    const QString accountsC = QStringLiteral("Accounts");
    const QString versionC = QStringLiteral("version");
    const QString urlC = QStringLiteral("url");
    const QString authTypeC = QStringLiteral("authType");
    const QString davUserC = QStringLiteral("dav_user");
    const QString displayNameC = QStringLiteral("displayName");
    const QString userC = QStringLiteral("user");
    const QString httpUserC = QStringLiteral("http_user");
    const QString webflowUserC = QStringLiteral("webflow_user");
    const QString shibbolethUserC = QStringLiteral("shibboleth_shib_user");
    const QString serverVersionC = QStringLiteral("serverVersion");
    const QString serverColorC = QStringLiteral("serverColor");
    const QString serverTextColorC = QStringLiteral("serverTextColor");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString encryptionCertificateFingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
    const QString skipE2eeMetadataChecksumValidationC = QStringLiteral("skipE2eeMetadataChecksumValidation");
    const QString networkProxyTypeC = QStringLiteral("networkProxyType");
    const QString networkProxyHostNameC = QStringLiteral("networkProxyHostName");
    const QString networkProxyPortC = QStringLiteral("networkProxyPort");
    const QString networkProxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
    const QString networkProxyUserC = QStringLiteral("networkProxyUser");
    const QString networkUploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
    const QString networkDownloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
    const QString networkUploadLimitC = QStringLiteral("networkUploadLimit");
    const QString networkDownloadLimitC = QStringLiteral("networkDownloadLimit");
    const QString generalC = QStringLiteral("General");
    const QString caCertsKeyC = QStringLiteral("CaCertificates");
    // Appended to userIdAtHostWithPort() to form the keychain key of an account's proxy password,
    // for reading and for writing.
    const QString proxyPasswordSuffixC = QStringLiteral("_proxy_password");
    const QString unbrandedAppNameC = QStringLiteral("Vantory");

    using LimitSetting = Account::AccountNetworkTransferLimitSetting;

    QString proxyPasswordKey(const Account &account)
    {
        return account.userIdAtHostWithPort() + proxyPasswordSuffixC;
    }

    // The deprecated automatic limit becomes no limit, in the account and in the file.
    LimitSetting readLimitSetting(QSettings &settings, const QString &key, const char *deprecatedMessage)
    {
        // A missing key reads as NoLimit. The rewritten value reaches the file through the sync()
        // at the end of restore().
        auto setting = static_cast<LimitSetting>(settings.value(key, static_cast<int>(LimitSetting::NoLimit)).toInt());
        if (setting == LimitSetting::AutoLimit) {
            qCInfo(lcAccountManager) << deprecatedMessage;
            setting = LimitSetting::NoLimit;
            settings.setValue(key, static_cast<int>(LimitSetting::NoLimit));
        }
        return setting;
    }
}

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::~AccountManager() = default;

// ---- restore ---------------------------------------------------------------------------

AccountManager::AccountsRestoreResult AccountManager::restore(bool)
{
    // One list receives both the whole-group entry and the per-account entries. Entries are full
    // group paths, such as "Accounts" or "Accounts/0", so the group() checks below match either
    // kind.
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    // A read-only file counts as failure too; in that case accountListInitialized is not emitted
    // and the global network settings are left in place.
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    // A too-new top-level version skips every account. It returns before the global network
    // cleanup, so those settings stay.
    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        emit accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    // Each child group name is an account id.
    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        emit accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : accountIds) {
        // Keys are read relative to the account's group from here until endGroup.
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // The blocked id is refused by isAccountIdFree, so a new account cannot be given it
            // and written over the newer group on save.
            _blockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto acc = loadAccountHelper(*settings)) {
            // The group name becomes the id, so later saves write back into the same group.
            acc->setId(accountId);
            const AccountStatePtr accState(new AccountState(acc));
            if (const auto nam = acc->networkAccessManager()) {
                if (const auto jar = qobject_cast<CookieJar *>(nam->cookieJar())) {
                    // Restored before addAccountState, which calls retrySignIn, so the cookies are
                    // already in place for that attempt.
                    jar->restore(acc->cookieJarPath());
                }
            }
            addAccountState(accState.data());
            // Only changes the account in memory; the migrated values reach the file at the next
            // save.
            migrateNetworkSettings(acc, *settings);
        }
        settings->endGroup();
    }
    // Written before the global keys go, so that the deprecated limits replaced above stay.
    settings->sync();

    // Emitted once every readable account is in the list.
    emit accountListInitialized();

    // Every account has taken over the global network settings by now.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();

    return result;
}

// When the top-level version (0 if missing) exceeds the maximum, the function appends "Accounts"
// to groupsToDelete and checks no accounts. Otherwise each account whose own version, 1 if
// missing, exceeds the maximum is added to groupsToIgnore as "Accounts/<id>". For example, a
// stored version 14 under account "2" adds "Accounts/2". Neither list is acted on here.
void AccountManager::backwardMigrationSettingsKeys(QStringList *groupsToDelete, QStringList *groupsToIgnore)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    const int accountsVersion = settings->value(versionC).toInt();

    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion > maxAccountsVersion) {
        groupsToDelete->append(settings->group());
        return;
    }

    const auto childGroups = settings->childGroups();
    for (const auto &accountId : childGroups) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > maxAccountVersion) {
            groupsToIgnore->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    // Checked before createAccount, so no account object is made for a group without a URL.
    const QVariant urlConfig = settings.value(urlC);
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager).nospace() << "No URL for account " << settings.group();
        return {};
    }

    auto acc = createAccount();

    QString authType = settings.value(authTypeC).toString();
    // An empty or "dummy" type is guessed from which user key exists, checked in the order http,
    // shibboleth, webflow. If none exists, the type stays as read.
    if (authType == QLatin1String("dummy") || authType.isEmpty()) {
        if (settings.contains(httpUserC)) {
            authType = QStringLiteral("http");
        } else if (settings.contains(shibbolethUserC)) {
            authType = QStringLiteral("shibboleth");
        } else if (settings.contains(webflowUserC)) {
            authType = QStringLiteral("webflow");
        }
    }

    const auto theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    // The stored URL and type are replaced only when the theme forces both an auth type and a
    // single override server. Otherwise the stored URL is used and the type stays as derived
    // above.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        acc->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        acc->setUrl(urlConfig.toUrl());
    }

    // The credential settings are collected first: the credentials read them when they are
    // bound to the account.
    auto credentialSettings = acc->credentialSettings();

    // Password logins become web-flow logins; the user and the other settings go along.
    if (authType == QLatin1String("http")) {
        // For example, a stored http_user becomes webflow_user with the same value; mid(5) drops
        // the five characters of "http_". The file itself is not changed here, so the http_ keys
        // remain in it.
        authType = QStringLiteral("webflow");
        credentialSettings.insert(authTypeC, authType);
        const auto keys = settings.childKeys();
        for (const auto &key : keys) {
            if (key.startsWith(QLatin1String("http_"))) {
                credentialSettings.insert(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
            }
        }
    }

    qCInfo(lcAccountManager) << "Account for" << acc->url() << "using auth type" << authType;

    acc->_serverVersion = settings.value(serverVersionC).toString();
    acc->_serverColor = settings.value(serverColorC).value<QColor>();
    acc->_serverTextColor = settings.value(serverTextColorC).value<QColor>();
    acc->_serverHasValidSubscription = settings.value(serverHasValidSubscriptionC, false).toBool();
    acc->_enterpriseUpdateChannel =
        UpdateChannel::fromString(settings.value(desktopEnterpriseChannelC, QStringLiteral("invalid")).toString());
    acc->_skipE2eeMetadataChecksumValidation = settings.value(skipE2eeMetadataChecksumValidationC, false).toBool();
    acc->_davUser = settings.value(davUserC).toString();

    // A missing user key inserts an invalid variant, which saveAccountHelper later skips.
    credentialSettings.insert(userC, settings.value(userC));
    acc->setDavDisplayName(settings.value(displayNameC, QString()).toString());

    // Keys already stored with the final prefix are copied as well. For a migrated http account, a
    // stored webflow_ key overwrites the value copied from the matching http_ key.
    const QString typePrefix = authType + QLatin1Char('_');
    const auto keys = settings.childKeys();
    for (const auto &key : keys) {
        if (key.startsWith(typePrefix)) {
            credentialSettings.insert(key, settings.value(key));
        }
    }
    acc->setCredentialSettings(credentialSettings);

    // The factory gets the final type, including a forced or migrated one.
    acc->setCredentials(CredentialsFactory::create(authType));

    acc->setUploadLimitSetting(readLimitSetting(settings, networkUploadLimitSettingC,
        "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    acc->setDownloadLimitSetting(readLimitSetting(settings, networkDownloadLimitSettingC,
        "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    // Missing limits read as 0.
    acc->setUploadLimit(settings.value(networkUploadLimitC, 0).toUInt());
    acc->setDownloadLimit(settings.value(networkDownloadLimitC, 0).toUInt());

    // The password arrives after the account is registered; the account works without it.
    const QString serviceName = ConfigFile().isUnbrandedToBrandedMigrationInProgress() ? unbrandedAppNameC
                                                                                       : theme->appName();
    // saveAccountHelper always writes under theme->appName(), so this read uses a different
    // service name only while the unbranded-to-branded migration runs. The lambda captures acc by
    // value. A failed read only logs and leaves the proxy password unset.
    auto job = new QKeychain::ReadPasswordJob(serviceName, this);
    job->setKey(proxyPasswordKey(*acc));
    connect(job, &QKeychain::Job::finished, this, [acc](QKeychain::Job *incoming) {
        auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        if (!readJob || readJob->error() != QKeychain::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << incoming->errorString();
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << acc->userIdAtHostWithPort();
        acc->setProxyPassword(QString::fromUtf8(readJob->binaryData()));
    });
    KeychainSeam::start(job);

    acc->setEncryptionCertificateFingerprint(settings.value(encryptionCertificateFingerprintC).toByteArray());

    // Approved certificates live in a "General" subgroup of the account group. A missing key
    // parses to an empty list.
    settings.beginGroup(generalC);
    const auto certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray(), QSsl::Pem);
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    acc->setApprovedCerts(certs);
    settings.endGroup();

    return acc;
}

// The five proxy values come from the account group. They are all replaced by the global
// configuration only when the type is DefaultProxy (0, also the value for a missing key) and a
// migration is in progress.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(networkProxyTypeC, 0).toInt());
    auto proxyHostName = settings.value(networkProxyHostNameC).toString();
    auto proxyPort = settings.value(networkProxyPortC, 0).toInt();
    auto proxyNeedsAuth = settings.value(networkProxyNeedsAuthC, false).toBool();
    auto proxyUser = settings.value(networkProxyUserC).toString();

    const ConfigFile cfg;
    if (proxyType == QNetworkProxy::DefaultProxy && cfg.isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(cfg.proxyType());
        proxyHostName = cfg.proxyHostName();
        proxyPort = cfg.proxyPort();
        proxyNeedsAuth = cfg.proxyNeedsAuth();
        proxyUser = cfg.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }

    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHostName);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const auto globalUploadMode = static_cast<LimitSetting>(cfg.useUploadLimit());
    const auto globalDownloadMode = static_cast<LimitSetting>(cfg.useDownloadLimit());

    // Each limit value falls back to what loadAccountHelper already set on the account.
    auto uploadSetting = static_cast<LimitSetting>(
        settings.value(networkUploadLimitSettingC, static_cast<int>(account->uploadLimitSetting())).toInt());
    auto uploadLimit = settings.value(networkUploadLimitC, account->uploadLimit()).toUInt();
    auto downloadSetting = static_cast<LimitSetting>(
        settings.value(networkDownloadLimitSettingC, static_cast<int>(account->downloadLimitSetting())).toInt());
    auto downloadLimit = settings.value(networkDownloadLimitC, account->downloadLimit()).toUInt();

    // LegacyGlobalLimit takes both the mode and the amount from the global configuration. For
    // example, a global upload limit of 500 becomes this account's limit, under the global mode.
    if (uploadSetting == LimitSetting::LegacyGlobalLimit) {
        uploadSetting = globalUploadMode;
        uploadLimit = static_cast<unsigned int>(cfg.uploadLimit());
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == LimitSetting::LegacyGlobalLimit) {
        downloadSetting = globalDownloadMode;
        downloadLimit = static_cast<unsigned int>(cfg.downloadLimit());
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting
                                  << "- download limit:" << downloadLimit;
    }

    // A resulting NoLimit is not applied, so the setting and limit stay as loadAccountHelper set
    // them.
    if (uploadSetting != LimitSetting::NoLimit) {
        account->setUploadLimitSetting(uploadSetting);
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != LimitSetting::NoLimit) {
        account->setDownloadLimitSetting(downloadSetting);
        account->setDownloadLimit(downloadLimit);
    }
}

// ---- save ------------------------------------------------------------------------------

void AccountManager::save(bool saveCredentials)
{
    // The top-level version is written first, then each account into the group named by its id.
    // Groups of accounts no longer in the list are not touched here.
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, maxAccountsVersion);
    for (const auto &acc : std::as_const(_accounts)) {
        settings->beginGroup(acc->account()->id());
        saveAccountHelper(acc->account(), *settings, saveCredentials);
        settings->endGroup();
    }

    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Connected to wantsAccountSaved in addAccountState. It never persists credentials and leaves the
// top-level version as it is.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();

    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << a->account()->url().toString();
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(a->account()->id());
    settings->endGroup();

    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

void AccountManager::saveAccountHelper(const AccountPtr &acc, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, maxAccountVersion);
    // For a public share link, the share-link URL is stored in place of the server URL.
    settings.setValue(urlC, acc->isPublicShareLink() ? acc->publicShareLinkUrl().toString() : acc->url().toString());
    settings.setValue(davUserC, acc->_davUser);
    settings.setValue(displayNameC, acc->davDisplayName());
    settings.setValue(serverVersionC, acc->_serverVersion);
    settings.setValue(serverColorC, acc->_serverColor);
    settings.setValue(serverTextColorC, acc->_serverTextColor);
    settings.setValue(serverHasValidSubscriptionC, acc->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, acc->enterpriseUpdateChannel().toString());
    settings.setValue(encryptionCertificateFingerprintC, acc->encryptionCertificateFingerprint());
    // The key exists only when the flag is true; a missing key reads back as false in
    // loadAccountHelper.
    if (acc->_skipE2eeMetadataChecksumValidation) {
        settings.setValue(skipE2eeMetadataChecksumValidationC, true);
    } else {
        settings.remove(skipE2eeMetadataChecksumValidationC);
    }
    settings.setValue(networkProxyTypeC, static_cast<int>(acc->proxyType()));
    settings.setValue(networkProxyHostNameC, acc->proxyHostName());
    settings.setValue(networkProxyPortC, acc->proxyPort());
    settings.setValue(networkProxyNeedsAuthC, acc->proxyNeedsAuth());
    settings.setValue(networkProxyUserC, acc->proxyUser());
    settings.setValue(networkUploadLimitSettingC, static_cast<int>(acc->uploadLimitSetting()));
    settings.setValue(networkDownloadLimitSettingC, static_cast<int>(acc->downloadLimitSetting()));
    settings.setValue(networkUploadLimitC, acc->uploadLimit());
    settings.setValue(networkDownloadLimitC, acc->downloadLimit());

    // The proxy password lives in the keychain only, never in the settings file.
    const QString appName = Theme::instance()->appName();
    // An empty password deletes the keychain entry, and a missing entry is logged only at debug
    // level. Both jobs are parented to the manager, and their outcome is only logged.
    if (acc->proxyPassword().isEmpty()) {
        auto job = new QKeychain::DeletePasswordJob(appName, this);
        job->setKey(proxyPasswordKey(*acc));
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
            if (incoming->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            } else if (incoming->error() == QKeychain::EntryNotFound) {
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            } else {
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << incoming->errorString();
            }
        });
        KeychainSeam::start(job);
    } else {
        auto job = new QKeychain::WritePasswordJob(appName, this);
        job->setKey(proxyPasswordKey(*acc));
        job->setBinaryData(acc->proxyPassword().toUtf8());
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
            if (incoming->error() != QKeychain::NoError) {
                qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << incoming->errorString();
            } else {
                qCInfo(lcAccountManager) << "Saved proxy password to keychain";
            }
        });
        KeychainSeam::start(job);
    }

    // Without credentials, no auth type, credential settings or user key are written.
    if (const auto credentials = acc->credentials()) {
        if (saveCredentials) {
            // The credentials keep their secrets in the keychain themselves.
            credentials->persist();
        }

        const auto credentialSettings = acc->credentialSettings();
        for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it) {
            // Invalid variants, such as a user key that was missing on load, are not written.
            if (it.value().isValid()) {
                settings.setValue(it.key(), it.value());
            }
        }
        settings.setValue(authTypeC, credentials->authType());

        // If the credential settings still hold http_user, its value is also written as the plain
        // user key.
        const auto httpUser = credentialSettings.value(httpUserC);
        if (httpUser.isValid()) {
            settings.setValue(userC, httpUser);
        }
    }

    settings.beginGroup(generalC);
    const auto approvedCerts = acc->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << approvedCerts.count() << " unknown certs.";
    QByteArray certs;
    // The PEM blocks are joined with newlines, which QSslCertificate::fromData reads back in
    // loadAccountHelper. With no approved certificates, the stored key is left unchanged.
    for (const auto &cert : approvedCerts) {
        certs += cert.toPem() + '\n';
    }
    if (!certs.isEmpty()) {
        settings.setValue(caCertsKeyC, certs);
    }
    settings.endGroup();

    // Cookies are written on every save of this account; a failure is only logged.
    if (const auto nam = acc->networkAccessManager()) {
        if (const auto jar = qobject_cast<CookieJar *>(nam->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << acc->cookieJarPath();
            if (!jar->save(acc->cookieJarPath())) {
                qCWarning(lcAccountManager) << "Failed to save cookies to" << acc->cookieJarPath();
            }
        }
    }
}

// ---- the list --------------------------------------------------------------------------

QList<AccountStatePtr> AccountManager::accounts() const
{
    return _accounts;
}

AccountStatePtr AccountManager::account(const QString &name) const
{
    // Display names are not unique here; the first match in list order wins.
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name) {
            return state;
        }
    }
    return {};
}

AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    const bool withPort = id.contains(QLatin1Char(':'));
    for (const auto &state : _accounts) {
        const auto acc = state->account();
        QString candidate = acc->davUser() + QLatin1Char('@') + acc->url().host(QUrl::FullyDecoded);
        const int port = acc->url().port();
        if (withPort && port > 0 && port != 80 && port != 443) {
            candidate += QLatin1Char(':') + QString::number(port);
        }
        if (candidate == id) {
            return state;
        }
    }
    return {};
}

// An empty id, or one already taken or blocked during restore, is replaced by the smallest free
// decimal id.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    auto id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id)) {
        id = nextFreeAccountId();
    }
    newAccount->setId(id);

    const AccountStatePtr newAccountState(new AccountState(newAccount));
    addAccountState(newAccountState.data());
    // Also announces initialization when the list had been empty before this account.
    if (_accounts.size() == 1) {
        emit accountListInitialized();
    }
    return newAccountState.data();
}

// The order is connect, append, sign in, recompute the global settings and emit last. Receivers of
// accountAdded therefore find the account in accounts() and the global settings already updated.
void AccountManager::addAccountState(AccountState *accountState)
{
    const auto acc = accountState->account();
    connect(acc.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(acc.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    _accounts.append(AccountStatePtr(accountState));

    accountState->retrySignIn();

    updateSubscriptionSetting();
    updateEnterpriseChannelSetting();
    emit accountAdded(accountState);
}

// Each account gets its own SSL error dialog handler. Proxy authentication requests go to the
// shared ProxyAuthHandler and lock-file errors to the tray's error dialog.
AccountPtr AccountManager::createAccount()
{
    auto acc = Account::create();
    acc->setSslErrorHandler(new SslDialogErrorHandler);
    connect(acc.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    connect(acc.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    return acc;
}

// Ids blocked during restore are refused even though no account in the list holds them.
bool AccountManager::isAccountIdFree(const QString &id) const
{
    if (_blockedAccountIds.contains(id)) {
        return false;
    }
    return std::none_of(_accounts.cbegin(), _accounts.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Counts up from 0 and returns the first free id as a decimal string. For example, with "0" and
// "1" in use and "2" blocked, it returns "3".
QString AccountManager::nextFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const auto id = QString::number(i);
        if (isAccountIdFree(id)) {
            return id;
        }
    }
}

// ---- removal ---------------------------------------------------------------------------

void AccountManager::deleteAccount(AccountState *account)
{
    // A pointer not in the list does nothing and emits no signal.
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
        [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end()) {
        return;
    }
    // Held until the signals are out; the state dies with its last holder.
    const AccountStatePtr keep = *it;
    _accounts.erase(it);

    const auto acc = account->account();

    // The revocation must leave while the credentials still know the secret it is
    // authenticated with; once it is sent, they may forget it. It keeps the access manager
    // it went out with, while forgetting clears the connections of a fresh one: clearing
    // that of the request in flight would cut the revocation off.
    acc->deleteAppToken();
    acc->resetNetworkAccessManager();

    if (const auto credentials = acc->credentials()) {
        credentials->forgetSensitiveData();
    }

    // The result of the removal is not checked.
    QFile::remove(acc->cookieJarPath());

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Removes the whole account group, including its "General" subgroup, and writes the file at
    // once.
    settings->remove(acc->id());
    settings->sync();

    // While the credentials still name the user: the keychain entries are found by it.
    acc->e2e()->forgetStoredKeys();

    // Recomputed after erase, so the deleted account no longer counts.
    updateSubscriptionSetting();
    updateEnterpriseChannelSetting();

    // Receivers get the sync-connection removal before accountRemoved.
    emit accountSyncConnectionRemoved(account);
    emit accountRemoved(account);
}

void AccountManager::shutdown()
{
    // The whole list is taken out first, so accounts() is already empty while the signals go out.
    // Nothing is written to the settings file.
    const auto states = std::exchange(_accounts, {});
    for (const auto &state : states) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    // The signal is emitted only on an actual change.
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    emit forceLegacyImportChanged();
}

// ---- settings derived from all accounts -----------------------------------------------

void AccountManager::updateSubscriptionSetting()
{
    // True when any account reports a valid subscription, false for an empty list. The
    // configuration is written only when the value differs.
    const bool hasValidSubscription = std::any_of(_accounts.cbegin(), _accounts.cend(),
        [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile cfg;
    if (cfg.serverHasValidSubscription() != hasValidSubscription) {
        cfg.setServerHasValidSubscription(hasValidSubscription);
    }
}

void AccountManager::updateEnterpriseChannelSetting()
{
    // Keeps the highest channel, by UpdateChannel's ordering, among accounts with a valid
    // subscription; with none, Invalid is written. Unlike the subscription flag, it is written on
    // every call.
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &state : std::as_const(_accounts)) {
        const auto acc = state->account();
        if (acc->serverHasValidSubscription() && acc->enterpriseUpdateChannel() > channel) {
            channel = acc->enterpriseUpdateChannel();
        }
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

} // namespace TWC

#include "moc_accountmanager.cpp"
