/*
 * Finds out how a new account should log in by sending three probes: a GET on the account URL, a
 * PROPFIND on the WebDAV URL and a capabilities request. Each probe's handler stores its own
 * result, sets its done flag and calls checkAllDone, which returns early until all three flags are
 * set. Only then are the results merged by precedence and authType is emitted once. After that the
 * job deletes itself, so nothing may use it afterwards.
 */
#include "creds/determineauthtypejob.h"

#include "config/configfile.h"
#include "ocs/jsonapijob.h"
#include "network/simplenetworkjob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace TWC {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "vantory.sync.networkjob.determineauthtype", QtInfoMsg)

namespace {
    constexpr qint64 probeTimeoutMs = 30000;
}

// The force-login-v2 setting is read once here and used by both the capabilities handler and the
// final merge.
DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , loginV2Forced(ConfigFile().forceLoginV2())
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    // No credentials on the two raw probes, and none that the network layer cached either:
    // the answers must show what the server asks of a newcomer.
    QNetworkRequest req;
    req.setAttribute(QNetworkRequest::User, true);
    // Manual reuse also keeps the network layer from answering a proxy's challenge with the
    // proxy's own login: behind such a proxy both probes would fail and read as "no Basic".
    // The access manager the probes use is fresh and has cached no server login.
    if (_account->networkAccessManager()->proxy().user().isEmpty()) {
        req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    }

    auto getJob = _account->sendRequest(QByteArrayLiteral("GET"), _account->url(), req);
    auto propfindJob = _account->sendRequest(QByteArrayLiteral("PROPFIND"), _account->davUrl(), req);
    auto capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);

    // Each of the three probes gets the same 30-second timeout.
    getJob->setTimeout(probeTimeoutMs);
    propfindJob->setTimeout(probeTimeoutMs);
    capabilitiesJob->setTimeout(probeTimeoutMs);
    getJob->setIgnoreCredentialFailure(true);
    propfindJob->setIgnoreCredentialFailure(true);
    capabilitiesJob->setIgnoreCredentialFailure(true);

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray authChallenge = reply->rawHeader(QByteArrayLiteral("WWW-Authenticate"));
        // Only an authentication error whose challenge starts with "Basic" or "Bearer"
        // (case-sensitive) means Basic; a plain success or any other failure means LoginFlowV2.
        if (reply->error() == QNetworkReply::AuthenticationRequiredError
            && (authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer"))) {
            getProbeResult = Basic;
        } else {
            getProbeResult = LoginFlowV2;
        }
        // Public share links always log in with Basic, whatever the server answered.
        if (_account->isPublicShareLink()) {
            getProbeResult = Basic;
        }
        getProbeDone = true;
        checkAllDone();
    });

    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const QByteArray authChallenge = reply->rawHeader(QByteArrayLiteral("WWW-Authenticate")).toLower();
        if (authChallenge.isEmpty()) {
            qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        } else {
            qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
        }
        // The header is only logged; the PROPFIND probe counts as Basic in every case.
        propfindProbeResult = Basic;
        propfindProbeDone = true;
        checkAllDone();
    });

    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode == 200) {
            capabilitiesProbeResult = LoginFlowV2;

            const auto data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
            const auto capabilities = data.value(QLatin1String("capabilities")).toObject();
            const auto globalScale = capabilities.value(QLatin1String("globalscale"));
            if (!globalScale.isUndefined()) {
                const auto desktopLogin = globalScale.toObject().value(QLatin1String("desktoplogin"));
                // desktoplogin must be the number 1; a missing globalscale or desktoplogin keeps
                // LoginFlowV2.
                if (!desktopLogin.isUndefined() && desktopLogin.toInt() == 1) {
                    if (!loginV2Forced) {
                        capabilitiesProbeResult = WebViewFlow;
                    } else {
                        qCWarning(lcDetermineAuthTypeJob)
                            << "Server only supports flow1, but this client was configured to only use flow2";
                    }
                }
            }
        } else {
            // Any status other than 200 counts as Basic.
            capabilitiesProbeResult = Basic;
        }
        if (_account->isPublicShareLink()) {
            capabilitiesProbeResult = Basic;
        }
        capabilitiesProbeDone = true;
        checkAllDone();
    });

    capabilitiesJob->start();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!getProbeDone || !propfindProbeDone || !capabilitiesProbeDone) {
        return;
    }

    // Later checks override earlier ones: the PROPFIND result, then server 12 or newer
    // (WebViewFlow unless forced), then server 16 or newer (LoginFlowV2), then a capabilities
    // WebViewFlow, and last a Basic GET probe. Example: server 16 with desktoplogin 1 and a
    // non-Basic GET gives WebViewFlow.
    AuthType result = propfindProbeResult;

    if (_account->serverVersionInt() >= Account::makeServerVersion(12, 0, 0)) {
        result = loginV2Forced ? LoginFlowV2 : WebViewFlow;
    }
    if (_account->serverVersionInt() >= Account::makeServerVersion(16, 0, 0)) {
        result = LoginFlowV2;
    }
    if (capabilitiesProbeResult == WebViewFlow) {
        result = WebViewFlow;
    }
    if (getProbeResult == Basic) {
        result = Basic;
    }

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    emit authType(result);
    // Receivers must not keep the pointer, because the job is deleted once control returns to the
    // event loop.
    deleteLater();
}

} // namespace TWC

#include "moc_determineauthtypejob.cpp"
