#include "accounts/remotewipe.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"

#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <optional>

namespace TWC {

Q_LOGGING_CATEGORY(lcRemoteWipe, "vantory.gui.remotewipe", QtInfoMsg)

namespace {
    const QString checkPathC = QStringLiteral("/index.php/core/wipe/check");
    const QString successPathC = QStringLiteral("/index.php/core/wipe/success");

    // The answer's object, or nothing after one warning when the request failed or the
    // answer is no JSON. `endpoint` names the request in the warning.
    std::optional<QJsonObject> readAnswer(QNetworkReply *reply, const char *endpoint, const char *serverErrorFormat)
    {
        QJsonParseError parseError {};
        const auto document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        const QJsonObject object = document.object();
        if (reply->error() == QNetworkReply::NoError && parseError.error == QJsonParseError::NoError) {
            return object;
        }
        const QString errorText = object.value(QStringLiteral("error")).toString();
        if (!errorText.isEmpty()) {
            qCWarning(lcRemoteWipe).noquote() << QString::fromLatin1(serverErrorFormat).arg(errorText.toHtmlEscaped());
        } else if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcRemoteWipe).noquote()
                << QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                       .arg(QLatin1String(endpoint), reply->errorString().toHtmlEscaped());
        } else {
            qCWarning(lcRemoteWipe).noquote()
                << QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>").arg(parseError.errorString());
        }
        return std::nullopt;
    }
}

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    // Of its own: the wipe requests carry neither the account's cookies nor its login.
    , _networkManager(new QNetworkAccessManager(this))
{
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        if (_account && accountState && accountState->account() == _account && _account->isRemoteWipeRequested()) {
            notifyServerSuccess();
        }
    });

    if (auto *folderMan = FolderMan::instance()) {
        qCDebug(lcRemoteWipe) << "FolderMan instance is present, a remote wipe will clean up local data first";
        _folderWipeFirst = true;
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
    }

    if (_account) {
        connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
        connect(_networkManager, &QNetworkAccessManager::sslErrors, _account.data(), &Account::slotHandleSslErrors);
    }
}

RemoteWipe::~RemoteWipe() = default;

void RemoteWipe::release()
{
    _released = true;
    endIfReleased();
}

void RemoteWipe::endIfReleased()
{
    // A confirmation on its way keeps the object; it ends once the answer is in.
    if (_released && !_networkReplySuccess) {
        deleteLater();
    }
}

AccountState *RemoteWipe::accountState() const
{
    // By the account itself: two accounts may carry the same display name.
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (state && state->account() == _account) {
            return state.data();
        }
    }
    return nullptr;
}

QNetworkReply *RemoteWipe::post(const QString &endpoint, const QString &appPassword)
{
    const QUrl base(_account->url().toString());
    QNetworkRequest request(Utility::concatUrlPath(base, endpoint));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setSslConfiguration(_account->getOrCreateSslConfig());
    // The body carries the app password: it may follow a redirect only to the same server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Every character a form value may not hold as it is goes percent-encoded, so that the
    // server reads back exactly the password ("+", "&" and "=" included).
    const QByteArray body = QByteArrayLiteral("token=") + QUrl::toPercentEncoding(appPassword);
    return _networkManager->post(request, body);
}

void RemoteWipe::startCheckJobWithAppPassword(QString appPassword)
{
    if (appPassword.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    if (!_account) {
        return;
    }
    _appPassword = appPassword;
    _credentialsPassword = _account->credentials() ? _account->credentials()->password() : QString();
    _networkReplyCheck = post(checkPathC, _appPassword);
    connect(_networkReplyCheck.data(), &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    reply->deleteLater();

    bool wipe = false;
    if (const auto answer = readAnswer(reply, "token", "Error returned from the server: <em>%1<em>")) {
        if (answer->contains(QStringLiteral("wipe"))) {
            // Only a boolean true orders the wipe; a text "true" does not.
            wipe = answer->value(QStringLiteral("wipe")).toBool(false);
        }
    }

    // Held while it is handled: deleting the account may drop the registry's reference.
    const AccountStatePtr state(accountState());
    if (!state) {
        qCWarning(lcRemoteWipe) << "The account" << _account->displayName() << "is no longer registered; nothing to do";
        return;
    }

    if (wipe) {
        qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
        _account->setRemoteWipeRequested();
        emit authorized(state.data());
        if (!_folderWipeFirst) {
            deleteAccount(state.data());
        }
    } else if (const auto *credentials = _account->credentials();
               credentials && credentials->ready() && credentials->password() != _credentialsPassword) {
        // The user logged in again while the check ran: it speaks of the refused password,
        // and asking now would open a second login for credentials that may well work.
        qCInfo(lcRemoteWipe) << "No remote wipe for" << _account->displayName() << "and new credentials are in use";
    } else {
        state->handleInvalidCredentials();
    }
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount) {
        // The registry's own reference, held while the account is taken out of it.
        if (const AccountStatePtr registered { this->accountState() }) {
            deleteAccount(registered.data());
        }
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::deleteAccount(AccountState *accountState)
{
    qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
    auto *manager = AccountManager::instance();
    manager->deleteAccount(accountState);
    manager->save(true);
}

void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = post(successPathC, _appPassword);
    connect(_networkReplySuccess.data(), &QNetworkReply::finished, this, &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    readAnswer(reply, "success", "Error returned from the server: <em>%1</em>");
    reply->deleteLater();
    if (reply == _networkReplySuccess) {
        _networkReplySuccess.clear();
    }
    endIfReleased();
}

} // namespace TWC

#include "moc_remotewipe.cpp"
