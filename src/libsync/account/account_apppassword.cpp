// The app password in the keychain and its revocation on the server.

#include "account/account.h"

#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "webdav/deletejob.h"
#include "utility.h"

#include <QNetworkReply>

namespace TWC {

// ---- app password ----------------------------------------------------------------------

QString Account::appPasswordKeychainKey() const
{
    // Writing, reading and deleting must name the same entry, or a stored password could
    // neither be found nor removed.
    return AbstractCredentials::keychainKey(url().toString(), davUser() + QStringLiteral("_app-password"), id());
}

void Account::writeAppPasswordOnce(QString appPassword)
{
    if (_appPasswordWritten) {
        return;
    }
    if (id().isEmpty() || appPassword.isEmpty()) {
        return;
    }

    // Every request that succeeds asks for this write; the ones finishing while the first write is
    // under way must not start another.
    _appPasswordWritten = true;
    const QString key = appPasswordKeychainKey();
    auto job = new KeychainChunk::WriteJob(key, appPassword.toUtf8());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
            // A later request may try again.
            _appPasswordWritten = false;
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
    });
    job->start();
}

void Account::retrieveAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        emit appPasswordRetrieved(QString());
        return;
    }

    auto job = new KeychainChunk::ReadJob(key);
    connect(job, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *incoming) {
        const QString password = QString::fromUtf8(incoming->binaryData());
        if (incoming->error() == QKeychain::NoError && !password.isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        emit appPasswordRetrieved(password);
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto job = new KeychainChunk::DeleteJob(key);
    connect(job, &KeychainChunk::DeleteJob::finished, this, [this](KeychainChunk::DeleteJob *incoming) {
        if (incoming->error() == QKeychain::NoError) {
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        } else if (incoming->error() == QKeychain::EntryNotFound) {
            qCInfo(lcAccount) << "no appPassword entry found";
        } else {
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
        }
        // Allows a new app password to be stored by this account object.
        _appPasswordWritten = false;
    });
    job->start();
}

void Account::deleteAppToken()
{
    // Sent now, while the account still has the credentials to authenticate the revocation;
    // the OCS endpoint refuses requests without the OCS header.
    const QMap<QByteArray, QByteArray> headers { { QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true") } };
    const auto deleteAppTokenJob = new DeleteJob(sharedFromThis(),
        Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), headers);
    // The reply belongs to the current access manager; keep it until the answer is in, even
    // when the caller replaces or drops the credentials (and with them the manager) right away.
    connect(deleteAppTokenJob, &DeleteJob::finishedSignal, this,
        [this, manager = sharedNetworkAccessManager()](QNetworkReply *reply) {
            Q_UNUSED(manager)
            const auto httpCode = httpStatusOf(reply);
            if (httpCode == 200) {
                qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
            } else {
                qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName()
                                     << " with code: " << httpCode;
            }
        });
    deleteAppTokenJob->start();
}

} // namespace TWC
