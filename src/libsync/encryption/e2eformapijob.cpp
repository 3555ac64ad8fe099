/*
 * Posts one form-encoded field to the end-to-end-encryption API with format=json added to the
 * query, and hands on the reply body parsed, together with its status. Subclasses set the field
 * before start.
 */
#include "encryption/e2eformapijob.h"

#include <QUrl>

namespace TWC {

E2eFormApiJob::E2eFormApiJob(const AccountPtr &account, const QString &path, Verb verb, const char *failureText,
    QObject *parent)
    : SimpleApiJob(account, path, parent)
    , _failureText(failureText)
{
    setVerb(verb);
}

void E2eFormApiJob::setFormField(const QByteArray &field, const QByteArray &value)
{
    // The field is joined to its encoded value: field "csr" with value "a b" gives the body
    // "csr=a%20b".
    setBody(field + '=' + QUrl::toPercentEncoding(QString::fromLatin1(value)));
}

void E2eFormApiJob::start()
{
    request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query = additionalParams();
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addQueryParams(query);
    SimpleApiJob::start();
}

bool E2eFormApiJob::finished()
{
    const int status = reportedHttpStatus();
    // A failure is only logged here; callers still get jsonReceived and must check the status
    // themselves.
    if (status != 200) {
        qCWarning(lcSimpleApiJob) << _failureText << path() << errorString() << status;
    }
    // The answer may hold a certificate or a protected key: it is parsed, never logged.
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace TWC

#include "moc_e2eformapijob.cpp"
