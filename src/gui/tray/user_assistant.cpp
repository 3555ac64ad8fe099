// The account's assistant in the tray: questions scheduled as tasks on the server, polled
// until they are answered, and the conversation so far.

#include "tray/user.h"

#include "tray/assistantmarkdown.h"

#include "services/ocsassistantconnector.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace TWC {


namespace {

    // Returns the chat type when the server offers it and otherwise the plain text type, or an
    // empty string when neither is there. A plain match is only remembered, so a chat key found
    // later in the loop still wins. For example, types {"core:text2text", "core:text2text:chat"}
    // give the chat id. Keys other than these two are ignored.
    QString assistantTaskTypeIdFromResponse(const QJsonDocument &json)
    {
        const QJsonObject types = json.object().value(QStringLiteral("ocs")).toObject()
                                      .value(QStringLiteral("data")).toObject()
                                      .value(QStringLiteral("types")).toObject();
        QString plain;
        for (auto it = types.begin(); it != types.end(); ++it) {
            const QString id = it.key();
            if (id.isEmpty()) {
                continue;
            }
            if (id == QLatin1String("core:text2text:chat")) {
                qCDebug(lcActivity) << "Assistant task type" << id;
                return id;
            }
            if (id == QLatin1String("core:text2text")) {
                qCDebug(lcActivity) << "Assistant task type" << id;
                plain = id;
            }
        }
        return plain;
    }

    // JSON numbers arrive as doubles, so the id is truncated to an integer. A missing id or one
    // that is not a number gives -1, and callers take that to mean no known task.
    qint64 assistantTaskIdFromResponse(const QJsonDocument &json)
    {
        const QJsonValue id = json.object().value(QStringLiteral("ocs")).toObject()
                                  .value(QStringLiteral("data")).toObject()
                                  .value(QStringLiteral("task")).toObject()
                                  .value(QStringLiteral("id"));
        return id.isDouble() ? qint64(id.toDouble()) : -1;
    }

    // A task with no status counts as running, so polling goes on. Only the two terminal statuses
    // end it. A failed task ends the wait just like a successful one, and any other status string
    // keeps it going.
    bool assistantTaskStillRunning(const QJsonObject &task)
    {
        if (!task.contains(QStringLiteral("status"))) {
            return true;
        }
        const QString status = task.value(QStringLiteral("status")).toString();
        qCDebug(lcActivity) << "Assistant task status" << status;
        return status != QLatin1String("STATUS_SUCCESSFUL") && status != QLatin1String("STATUS_FAILED");
    }

    // Accepts several output shapes, tried in this order: a plain string; an object whose "output"
    // is a string; an "output" object holding "text" or "answer"; and "text" or "answer" on the
    // outer object. For example, {"output":{"output":{"text":"Hi"}}} gives "Hi". Anything else
    // gives an empty string.
    QString assistantTaskOutput(const QJsonObject &task)
    {
        const QJsonValue output = task.value(QStringLiteral("output"));
        if (output.isString()) {
            return output.toString();
        }
        if (!output.isObject()) {
            return {};
        }
        const QJsonObject outer = output.toObject();
        const QJsonValue inner = outer.value(QStringLiteral("output"));
        if (inner.isString()) {
            return inner.toString();
        }
        // Tries "text" before "answer", and the first key whose value is a string wins.
        auto textOrAnswer = [](const QJsonObject &object) -> std::optional<QString> {
            for (const auto *key : { "text", "answer" }) {
                const QJsonValue value = object.value(QLatin1String(key));
                if (value.isString()) {
                    return value.toString();
                }
            }
            return std::nullopt;
        };
        if (inner.isObject()) {
            if (const auto text = textOrAnswer(inner.toObject())) {
                return *text;
            }
        }
        return textOrAnswer(outer).value_or(QString());
    }

} // namespace

// Builds the earlier turns as compact JSON strings. Entries with empty text are skipped. Only the
// "assistant" role is kept as it is, and every other role becomes "human". For example,
// {role:"user", text:"Hi"} becomes {"role":"human","content":"Hi"}.
QStringList User::assistantHistory() const
{
    QStringList history;
    for (const auto &entry : _assistantMessages) {
        const QVariantMap message = entry.toMap();
        const QString text = message.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            continue;
        }
        const QString role = message.value(QStringLiteral("role")).toString() == QLatin1String("assistant")
            ? QStringLiteral("assistant")
            : QStringLiteral("human");
        history.append(QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("role"), role },
                                                           { QStringLiteral("content"), text } })
                                             .toJson(QJsonDocument::Compact)));
    }
    return history;
}

void User::submitAssistantQuestion(const QString &question)
{
    const QString trimmed = question.trimmed();
    // A blank or whitespace-only question is dropped silently, and unlike the two refusals below
    // it sets no error.
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAssistantEnabled()) {
        _assistantError = tr("Assistant is not available for this account.");
        emit assistantErrorChanged();
        return;
    }
    if (_assistantRequestInProgress) {
        _assistantError = tr("Assistant is already processing a request.");
        emit assistantErrorChanged();
        return;
    }
    // The connector is created once, parented to this object. Its signals are connected only here,
    // so repeated questions never add duplicate connections.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector.data(), &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector.data(), &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector.data(), &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    // The history is taken before the new question is appended below, so it holds only earlier
    // turns.
    const QStringList history = assistantHistory();
    _assistantQuestion = trimmed;
    emit assistantQuestionChanged();
    _assistantError.clear();
    emit assistantErrorChanged();
    _assistantResponse = tr("Sending your request…");
    emit assistantResponseChanged();
    _assistantMessages.append(QVariantMap { { QStringLiteral("role"), QStringLiteral("user") }, { QStringLiteral("text"), trimmed } });
    emit assistantMessagesChanged();
    _assistantRequestInProgress = true;
    emit assistantRequestInProgressChanged();
    // Both are reset so that a task id from an earlier question cannot filter the coming task
    // lists, and so the poll budget starts fresh.
    _assistantPollCount = 0;
    _assistantTaskId = -1;
    // With no known task type, the types are fetched first, and scheduling goes on in
    // slotAssistantTaskTypesFetched.
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantConnector->fetchTaskTypes();
    } else if (_assistantScheduling) {
        // A cleared question is still being scheduled and the connector would drop this one:
        // it goes out once that answer is in.
        _assistantDeferredHistory = history;
    } else {
        scheduleAssistantQuestion(history);
    }
}

// Marking the schedule as in flight is what lets clearAssistantResponse flag its answer as stale.
// The flag is reset when slotAssistantTaskScheduled runs. The question sent is whatever
// _assistantQuestion holds at this moment.
void User::scheduleAssistantQuestion(const QStringList &history)
{
    _assistantScheduling = true;
    _assistantConnector->scheduleTask(_assistantQuestion, _assistantTaskTypeId, history, QStringLiteral("assistant"), QString());
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    // A failed fetch goes through the common error handler, which ends the request.
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    // The request was cleared while the types were loading. The types are not stored, so the next
    // question fetches them again.
    if (!_assistantRequestInProgress) {
        return;
    }
    _assistantTaskTypeId = assistantTaskTypeIdFromResponse(json);
    // An empty id stays empty, so the next question fetches the types again instead of scheduling.
    if (_assistantTaskTypeId.isEmpty()) {
        _assistantError = tr("No supported assistant task types were returned.");
        emit assistantErrorChanged();
        _assistantRequestInProgress = false;
        emit assistantRequestInProgressChanged();
        return;
    }
    scheduleAssistantQuestion(assistantHistory());
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    const bool ok = statusCode >= 200 && statusCode <= 299;
    // Reset before anything else, so the error and stale paths below also leave scheduling
    // finished.
    _assistantScheduling = false;
    if (_assistantScheduleStale) {
        // Cleared while the task was being scheduled: it is nobody's question any more, and
        // its answer is not that of a question asked since, which goes out now.
        _assistantScheduleStale = false;
        // An orphan id is read only from a successful reply, and only ids above zero are deleted.
        const qint64 orphan = ok ? assistantTaskIdFromResponse(json) : -1;
        if (orphan > 0) {
            _assistantConnector->deleteTask(orphan);
        }
        if (_assistantDeferredHistory) {
            // std::exchange takes the deferred history and leaves the optional empty, so the
            // deferred question goes out exactly once.
            const QStringList history = *std::exchange(_assistantDeferredHistory, std::nullopt);
            scheduleAssistantQuestion(history);
        }
        return;
    }
    if (!ok) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    if (!_assistantRequestInProgress) {
        return;
    }
    // Without an id in the answer (-1) the first finished task of the type is taken.
    _assistantTaskId = assistantTaskIdFromResponse(json);
    _assistantResponse = tr("Waiting for the assistant response…");
    emit assistantResponseChanged();
    _assistantPollCount = 0;
    // A running timer is left alone, so its current interval is not restarted.
    if (!_assistantPollTimer.isActive()) {
        _assistantPollTimer.start();
    }
}

void User::slotAssistantPoll()
{
    // With no connector or task type there is nothing to ask for, so polling stops.
    if (!_assistantConnector || _assistantTaskTypeId.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    // Each tick spends one poll. With _assistantMaxPolls at 3, ticks one to three fetch the list
    // and the fourth gives up. A tick that fetches does not wait for the previous list to arrive.
    if (_assistantPollCount < _assistantMaxPolls) {
        ++_assistantPollCount;
        _assistantConnector->fetchTasks(_assistantTaskTypeId);
        return;
    }
    _assistantPollTimer.stop();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    _assistantResponse = tr("No response yet. Please try again later.");
    emit assistantResponseChanged();
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    // A list that comes after the request ended (answered, failed, used up or cleared) is
    // no answer to anything.
    if (!_assistantRequestInProgress) {
        return;
    }
    const QJsonArray tasks = json.object().value(QStringLiteral("ocs")).toObject()
                                 .value(QStringLiteral("data")).toObject()
                                 .value(QStringLiteral("tasks")).toArray();
    qint64 found = -1;
    QString answer;
    for (const auto &value : tasks) {
        const QJsonObject task = value.toObject();
        const QJsonValue id = task.value(QStringLiteral("id"));
        const qint64 taskId = id.isDouble() ? qint64(id.toDouble()) : -1;
        // With a known id (1 or more), only that task is looked at. Without one, every task of the
        // type is a candidate, in list order.
        if (_assistantTaskId >= 1 && taskId != _assistantTaskId) {
            continue;
        }
        // The output is read for every candidate, running or not. It is only kept when the loop
        // breaks, so the answer shown is always the finished task's.
        answer = assistantTaskOutput(task);
        if (!assistantTaskStillRunning(task)) {
            found = taskId;
            break;
        }
    }
    if (found == -1) {
        // The timer is started again only if something stopped it. Then the poll budget is reset,
        // so the wait goes on.
        if (!_assistantPollTimer.isActive()) {
            _assistantPollCount = 0;
            _assistantPollTimer.start();
        }
        return;
    }
    _assistantPollTimer.stop();
    _assistantResponse = answer;
    emit assistantResponseChanged();
    _assistantMessages.append(QVariantMap { { QStringLiteral("role"), QStringLiteral("assistant") }, { QStringLiteral("text"), answer } });
    emit assistantMessagesChanged();
    _assistantResponse.clear();
    emit assistantResponseChanged();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    // A task whose id came back as 0 is not deleted.
    if (found > 0) {
        _assistantConnector->deleteTask(found);
    }
    // The finished task is gone from the server; clearing later has nothing to delete.
    _assistantTaskId = -1;
}

void User::slotAssistantTaskDeleted(int statusCode)
{
    // A failed deletion goes through the common handler too, so it also stops polling and ends any
    // request in progress with an error.
    if (statusCode < 200 || statusCode > 299) {
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
    }
}

void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    // The schedule that failed belonged to a cleared question, so any deferred question stays
    // queued. It goes out when slotAssistantTaskScheduled runs.
    if (context == QLatin1String("schedule") && _assistantScheduleStale) {
        // The failed request was a cleared question's; a later one is not disturbed.
        qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
        return;
    }
    // Every other failure stops polling, ends the request and shows the HTTP status in the error
    // text.
    _assistantPollTimer.stop();
    _assistantRequestInProgress = false;
    emit assistantRequestInProgressChanged();
    _assistantError = tr("Assistant request failed (%1).").arg(statusCode);
    emit assistantErrorChanged();
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

QString User::assistantMessageHtml(const QString &markdown) const
{
    // Markdown is turned into HTML by AssistantMarkdown for display.
    return AssistantMarkdown::toHtml(markdown);
}

void User::clearAssistantResponse()
{
    // Measured before anything is reset, so the four change signals are sent only when something
    // visible was there to clear.
    const bool anything = !_assistantResponse.isEmpty() || !_assistantError.isEmpty() || !_assistantQuestion.isEmpty()
        || !_assistantMessages.isEmpty();
    if (_assistantPollTimer.isActive()) {
        _assistantPollTimer.stop();
    }
    // The id is saved and reset first. Task lists arriving later are then not filtered by it, and
    // the old task can still be deleted at the end.
    const qint64 oldTaskId = _assistantTaskId;
    _assistantTaskId = -1;
    if (_assistantScheduling) {
        // A schedule still in flight cannot be taken back. Its answer is marked stale, and
        // slotAssistantTaskScheduled deletes the task it created.
        _assistantScheduleStale = true;
    }
    // A question waiting behind that schedule is dropped, so it is never sent.
    _assistantDeferredHistory.reset();
    if (_assistantRequestInProgress) {
        _assistantRequestInProgress = false;
        emit assistantRequestInProgressChanged();
    }
    if (anything) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        emit assistantQuestionChanged();
        emit assistantResponseChanged();
        emit assistantErrorChanged();
        emit assistantMessagesChanged();
    }
    // Only a task the server has already numbered can be deleted.
    if (_assistantConnector && oldTaskId > 0) {
        _assistantConnector->deleteTask(oldTaskId);
    }
}

} // namespace TWC
