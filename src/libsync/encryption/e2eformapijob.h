#pragma once

#include "ocs/simpleapijob.h"

#include <QJsonDocument>

namespace TWC {

// An OCS request of the end-to-end-encryption API that sends one form field (a certificate
// request, a certificate or a protected private key) and answers with the parsed JSON body
// and the HTTP status. Deletes itself when done, like every network job.
class TWC_SYNC_EXPORT E2eFormApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    // `path` is relative to the account URL; `failureText` starts the warning logged when
    // the status is not 200.
    E2eFormApiJob(const AccountPtr &account, const QString &path, Verb verb, const char *failureText,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    // The field's value is percent-encoded; it never reaches the log.
    void setFormField(const QByteArray &field, const QByteArray &value);
    bool finished() override;

private:
    const char *_failureText;
};

} // namespace TWC
