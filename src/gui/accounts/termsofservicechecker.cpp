/*
 * Asks the server's terms-of-service endpoint whether the account's user has signed, and reports
 * the answer through needToSign() and needToSignChanged(), with done() marking the end of a check.
 * start() sends one JSON request. Its answer goes through slotServerTermsOfServiceRecieved(),
 * which sets the flag through setNeedToSign(). A network error only marks _requestFailed.
 */
#include "accounts/termsofservicechecker.h"

#include "accounts/connectionvalidator.h"
#include "ocs/jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

bool TermsOfServiceChecker::needToSign() const
{
    return _needToSign;
}

void TermsOfServiceChecker::start()
{
    // Without an account nothing is asked, but done() is still emitted at once so a caller waiting
    // on it is not left hanging.
    if (!_account) {
        qCInfo(lcConnectionValidator) << "done";
        emit done();
        return;
    }
    // Reset before each request so that requestFailed() describes only the latest round.
    _requestFailed = false;
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::timeoutToUse().count());
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &JsonApiJob::networkError, this, [this](QNetworkReply *reply) {
        qCInfo(lcConnectionValidator) << "network error" << reply->error();
        _requestFailed = true;
    });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCDebug(lcConnectionValidator) << "Terms of service status" << reply;
    const auto object = reply.object();
    if (object.contains(QLatin1String("ocs"))) {
        // A missing or non-boolean answer means the user has not signed.
        const bool hasSigned = object.value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("hasSigned"))
                                   .toBool(false);
        setNeedToSign(!hasSigned);
    } else if (_needToSign) {
        // Without the app (or after a failed request) there is nothing to sign.
        setNeedToSign(false);
    }
    qCInfo(lcConnectionValidator) << "done";
    emit done();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    // The early return means needToSignChanged() fires only on a real change; setting the same
    // value twice emits nothing the second time.
    if (_needToSign == needToSign) {
        return;
    }
    _needToSign = needToSign;
    qCInfo(lcConnectionValidator) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    emit needToSignChanged();
}

} // namespace TWC

#include "moc_termsofservicechecker.cpp"
