/*
 * Checks an edit-locally request before anything is opened. start first tests the token's format,
 * that the path is canonical and that an account exists. Only then does it POST to the server's
 * open-local-editor endpoint, with the token in the URL path and the file path as a query item.
 * responseReceived emits finished for status 200 and error for any other status. Each early check
 * emits error once and returns, so no request is sent.
 */
#include "integration/editlocallyverificationjob.h"

#include "ocs/simpleapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "vantory.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token,
    QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    // Exactly 128 ASCII letters or digits; a longer or shorter string, or one with any other
    // character, fails. The static regex is compiled once and reused.
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty()) {
        return false;
    }
    // A leading slash is added so cleanPath compares whole paths. Examples: "docs/a.txt" stays
    // "/docs/a.txt" and passes. "docs/../a.txt" cleans to "/a.txt", and "docs//a.txt" to
    // "/docs/a.txt"; both differ from the input and are rejected.
    const QString withSlash = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    return withSlash == QDir::cleanPath(withSlash);
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        // The token is a secret: only its length goes to the log.
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. "
                                                << "Token received was of length" << _token.size();
        emit error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        emit error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        emit error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }
    // toPercentEncoding leaves only letters, digits and "-._~" unencoded. A valid token is
    // therefore unchanged, while the path's slashes become "%2F", so "docs/a.txt" becomes
    // "docs%2Fa.txt".
    const QString encodedToken = QString::fromUtf8(QUrl::toPercentEncoding(_token));
    const QString encodedPath = QString::fromUtf8(QUrl::toPercentEncoding(_relPath));
    // The API job is parented to this verification job, so it goes when the manager releases the
    // verification.
    auto *job = new SimpleApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/openlocaleditor/") + encodedToken, this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + encodedPath);
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    // Only 200 counts as success; any other status, including other 2xx codes, becomes the error
    // signal.
    if (statusCode == 200) {
        emit finished();
        return;
    }
    emit error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace TWC

#include "moc_editlocallyverificationjob.cpp"
