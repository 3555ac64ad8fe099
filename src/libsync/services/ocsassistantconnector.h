#pragma once

#include "twcsynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

namespace TWC {

class Account;
class AssistantApiJob;
class JsonApiJob;

// The client of the server's task-processing API for the assistant: task types, the user's
// tasks, scheduling and deleting. It hands every answer on as it came; failures are also
// reported as requestError() first. The tray's per-account user object owns it.
class TWC_SYNC_EXPORT OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(QSharedPointer<Account> account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    void scheduleTask(const QString &input, const QString &taskType, const QStringList &history, const QString &appId,
        const QString &customId);
    void deleteTask(qint64 taskId);

signals:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &context, int statusCode);

private:
    void emitIfError(const QString &context, int statusCode);

    QSharedPointer<Account> _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteJob;
};

} // namespace TWC
