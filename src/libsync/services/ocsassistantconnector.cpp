/*
 * Sends the assistant's task-processing requests to the server and passes each reply on unchanged.
 * Each of the four request kinds keeps its own QPointer to a running job. A call made while that
 * job runs is dropped with a debug log and no signal. The jobs are children of the connector and
 * go with it. Every reply handler clears its pointer, logs the reply, reports a code outside 2xx
 * through emitIfError, and then emits its own result signal with the same code.
 */
#include "services/ocsassistantconnector.h"

#include "account/account.h"
#include "ocs/jsonapijob.h"
#include "services/assistantapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcOcsAssistantConnector)

namespace {

    const QString taskProcessingPath()
    {
        return QStringLiteral("/ocs/v2.php/taskprocessing");
    }

    const QString assistantTasksPath()
    {
        return QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks");
    }

    const QString defaultSystemPrompt()
    {
        return QStringLiteral(
            "This is a conversation in a specific language between the user and you, Vantory Assistant. You are a kind, "
            "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
            "you will ask for clarification. Detect the language that the user is using. Make sure to use the same "
            "language in your response. Do not mention the language explicitly.");
    }

    void logReply(int statusCode, const QJsonDocument &json)
    {
        // Logs the whole reply body, compacted, at info level.
        qCInfo(lcOcsAssistantConnector).noquote() << statusCode << QString::fromUtf8(json.toJson(QJsonDocument::Compact));
    }

} // namespace

OcsAssistantConnector::OcsAssistantConnector(QSharedPointer<Account> account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsAssistantConnector::fetchTaskTypes()
{
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    _taskTypesJob = new JsonApiJob(_account, taskProcessingPath() + QStringLiteral("/tasktypes"), this);
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // Done once reported: a caller asking again in answer must not be turned away.
        _taskTypesJob = nullptr;
        logReply(statusCode, json);
        emitIfError(QStringLiteral("taskTypes"), statusCode);
        emit taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    _tasksJob = new JsonApiJob(_account, assistantTasksPath(), this);
    QUrlQuery query;
    // The task type is percent-encoded with QUrl::toPercentEncoding before it becomes the query
    // item.
    query.addQueryItem(QStringLiteral("taskType"), QString::fromLatin1(QUrl::toPercentEncoding(taskType)));
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _tasksJob = nullptr;
        logReply(statusCode, json);
        emitIfError(QStringLiteral("tasks"), statusCode);
        emit tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &taskType, const QStringList &history,
    const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }
    _scheduleJob = new AssistantApiJob(_account, taskProcessingPath() + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    _scheduleJob->addQueryParams(query);

    // The form goes out in list order: input, system prompt, history entries, type, appId,
    // customId. An empty appId or customId is still sent as a field.
    QList<QPair<QString, QString>> form {
        { QStringLiteral("input[input]"), input },
        { QStringLiteral("input[system_prompt]"), defaultSystemPrompt() },
    };
    // With no history, the input itself becomes the only history entry, written as
    // {"content":…,"role":"human"}.
    if (history.isEmpty()) {
        // QJsonDocument writes the keys sorted, so "content" comes before "role".
        const QJsonObject entry { { QStringLiteral("role"), QStringLiteral("human") }, { QStringLiteral("content"), input } };
        form.append({ QStringLiteral("input[history][0]"), QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)) });
    } else {
        // Given entries are sent unchanged and indexed from 0: ["a","b"] gives input[history][0]=a
        // and input[history][1]=b.
        for (qsizetype i = 0; i < history.size(); ++i) {
            form.append({ QStringLiteral("input[history][%1]").arg(i), history.at(i) });
        }
    }
    form.append({ QStringLiteral("type"), taskType });
    form.append({ QStringLiteral("appId"), appId });
    form.append({ QStringLiteral("customId"), customId });
    _scheduleJob->setFormBody(form);

    connect(_scheduleJob, &AssistantApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _scheduleJob = nullptr;
        logReply(statusCode, json);
        emitIfError(QStringLiteral("schedule"), statusCode);
        emit taskScheduled(json, statusCode);
    });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    // A taskId of 42 gives the path /ocs/v2.php/taskprocessing/task/42.
    _deleteJob = new JsonApiJob(_account, taskProcessingPath() + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteJob, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        _deleteJob = nullptr;
        logReply(statusCode, json);
        emitIfError(QStringLiteral("deleteTask"), statusCode);
        // Only the status code reaches listeners; the reply body is just logged.
        emit taskDeleted(statusCode);
    });
    _deleteJob->start();
}

void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    // The range includes both ends, so 204 passes. A code of 0, 404 or 500 emits requestError
    // before the result signal, so listeners see both.
    if (statusCode >= 200 && statusCode <= 299) {
        return;
    }
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    emit requestError(context, statusCode);
}

} // namespace TWC

#include "moc_ocsassistantconnector.cpp"
