/*
 * Asks the account URL for status.php and reports whether a server answers there, and under which
 * base URL. start() sends the request. slotRedirected moves the base URL along a chain of
 * permanent redirects, and the SSL slots copy the connection's certificate chain, cipher and
 * session ticket into the account. On a 404, finished() retries once under the "vantory/" folder;
 * it then emits instanceFound with the base URL and the status object, or instanceNotFound.
 */
#include "account/checkserverjob.h"

#include "utility.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace TWC {

Q_LOGGING_CATEGORY(lcCheckServerJob, "vantory.sync.networkjob.checkserver", QtInfoMsg)

namespace {
    const char statusphpC[] = "status.php";
    const char fallbackFolderC[] = "vantory/";

    // Each account field is overwritten only when this configuration holds a value for it, so a
    // later configuration that lacks a chain or ticket keeps the earlier one.
    void mergeSslConfigurationForSslButton(const QSslConfiguration &config, const AccountPtr &account)
    {
        if (config.peerCertificateChain().length() > 0) {
            account->_peerCertificateChain = config.peerCertificateChain();
        }
        if (!config.sessionCipher().isNull()) {
            account->_sessionCipher = config.sessionCipher();
        }
        if (config.sessionTicket().length() > 0) {
            account->_sessionTicket = config.sessionTicket();
        }
    }
}

CheckServerJob::CheckServerJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QLatin1String(statusphpC), parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    // Reset on every start, so a base URL taken from a redirect before the fallback retry is
    // dropped.
    _serverUrl = account()->url();
    // The document may sit one folder deeper; the server is then the base where it was found.
    if (_fallbackTried) {
        _serverUrl = Utility::concatUrlPath(_serverUrl, Utility::noTrailingSlashPath(QLatin1String(fallbackFolderC)));
    }
    // path() is "status.php" at first and "vantory/status.php" after the fallback. Either way it
    // is joined to the account URL, not to _serverUrl.
    sendRequest(QByteArrayLiteral("GET"), Utility::concatUrlPath(account()->url(), path()));
    connect(reply(), &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply(), &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    // The job deletes itself here and does not pass the timeout on to the base class.
    deleteLater();
}

// A missing key gives an empty string here and in versionString; installed gives false.
QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::encryptedSlot()
{
    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const QByteArray slashStatusPhp = QByteArrayLiteral("/") + statusphpC;

    const int httpCode = httpStatusOf(reply);
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    if ((httpCode == 301 || httpCode == 308) // permanent redirection
        && redirectCount == _permanentRedirectCount // don't apply permanent redirects after a temporary one
        && path.endsWith(QLatin1String(slashStatusPhp))) {
        _serverUrl = targetUrl;
        _serverUrl.setPath(path.left(path.size() - slashStatusPhp.size()), QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is"
                                 << _serverUrl;
        ++_permanentRedirectCount;
    }
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->sslConfiguration().sessionTicket().isEmpty()
        && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());

    // The server may live one folder deeper.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_fallbackTried) {
        // Only one retry: a second 404 under the fallback folder is not 200, so it goes on to
        // instanceNotFound.
        _fallbackTried = true;
        setPath(QLatin1String(fallbackFolderC) + QLatin1String(statusphpC));
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url();
        // Returns false while the restarted request runs in place of this reply.
        return false;
    }

    // peek takes at most 4096 bytes without consuming them, so a longer status document is cut off
    // and fails to parse.
    const QByteArray body = reply()->peek(4 * 1024);
    const int httpCode = httpStatus();
    if (body.isEmpty() || httpCode != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpCode << body;
        emit instanceNotFound(reply());
    } else {
        QJsonParseError error {};
        const auto status = QJsonDocument::fromJson(body, &error);
        // empty or invalid response
        if (error.error != QJsonParseError::NoError || status.isNull()) {
            qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body << reply()->request().url()
                                        << error.errorString();
        }

        qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
        // This check also catches invalid JSON, whose object is empty. The key only has to be
        // present; its value is not checked.
        if (status.object().contains(QLatin1String("installed"))) {
            emit instanceFound(_serverUrl, status.object());
        } else {
            qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
            emit instanceNotFound(reply());
        }
    }
    return true;
}

} // namespace TWC

#include "moc_checkserverjob.cpp"
