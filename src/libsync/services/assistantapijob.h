#pragma once

#include "ocs/simpleapijob.h"

#include <QJsonDocument>
#include <QList>
#include <QPair>

namespace TWC {

// An OCS request sent as a URL-encoded form, whose answer is read as JSON with its OCS
// status code. Deletes itself after reporting.
class TWC_SYNC_EXPORT AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit AssistantApiJob(const QSharedPointer<Account> &account, const QString &path, QObject *parent = nullptr);

    // The items in their order, each key and value taken as plain text.
    void setFormBody(const QList<QPair<QString, QString>> &formBody);

    // The form as it goes on the wire: every character outside the unreserved set is
    // percent-encoded, "+" included, so that the server decodes exactly the text given.
    static QByteArray encodeForm(const QList<QPair<QString, QString>> &formBody);

signals:
    // After a network error: an empty document and the HTTP status (0 when there is none).
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace TWC
