#pragma once

#include "twcsynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCredentials)

class AbstractNetworkJob;
class Account;

// How an account authenticates its requests. The account owns its credentials; they are
// bound to it once and build the account's network access manager.
class TWC_SYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT

public:
    AbstractCredentials();

    // Binding a second account is a programming error and stops the program.
    virtual void setAccount(Account *account);

    // "http", "dummy", "webflow": the account stores credential settings under this word.
    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager without parent, bound to these credentials.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    // Emits fetched() when done, also when loading failed.
    virtual void fetchFromKeychain(const QString &appName = QString()) = 0;
    // Emits asked() when the user has answered or was not asked.
    virtual void askFromUser() = 0;
    // False when the reply shows that the server refused these credentials.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    // True only when the credentials restarted the job themselves.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    bool wasFetched() const { return _wasFetched; }

    // The key of one keychain entry: user + ":" + url (with one trailing "/"), then ":" and
    // the account id when there is one. Empty (with a warning) for an empty url or user.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId,
        const QString &unused = QString());

signals:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace TWC
