// The tray account object's assistant against the test server: the task type, the history,
// polling (driven tick by tick), answers and their shapes, deletion, errors and clearing.

#include "activities/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "usertestcase.h"
#include "waiting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// The task list endpoint; taskLists() counts GETs to it to tell that a poll reached the server.
const QString tasksPath = QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks");

// A form is an array of [key, value] pairs; every value whose key starts with "input[history]" is
// collected in form order, so each history entry can be checked.
QStringList historyOf(const QJsonArray &form)
{
    QStringList history;
    for (const auto &pair : form) {
        if (pair.toArray().at(0).toString().startsWith(QStringLiteral("input[history]"))) {
            history.append(pair.toArray().at(1).toString());
        }
    }
    return history;
}

// Returns the value of the first pair whose key matches exactly, or an empty string when none
// does.
QString valueOf(const QJsonArray &form, const QString &key)
{
    for (const auto &pair : form) {
        if (pair.toArray().at(0).toString() == key) {
            return pair.toArray().at(1).toString();
        }
    }
    return {};
}

} // namespace

class TestUserAssistant : public TrayTest::UserTestCase
{
    Q_OBJECT

private:
    // The number of GETs to tasksPath that the server has recorded so far.
    int taskLists() { return int(_server->recordedRequestsTo("GET", tasksPath).size()); }

    // One tick of the poll timer, and its answer handled.
    void tick()
    {
        const int before = taskLists();
        // The private slot is called directly, not through the timer; the tick counts as done once
        // a new list GET is recorded, and the 50 ms wait lets its reply be handled.
        QMetaObject::invokeMethod(_user, "slotAssistantPoll");
        TWC_TRY_VERIFY(taskLists() > before);
        QTest::qWait(50);
    }

    // Asks and waits until the task is scheduled (or the request ended).
    void ask(const QString &question)
    {
        _user->submitAssistantQuestion(question);
        // Done either when the request is no longer in progress (rejected or failed) or when the
        // response shows the waiting text that follows scheduling.
        TWC_TRY_VERIFY(!_user->assistantRequestInProgress()
                || _user->assistantResponse() == QStringLiteral("Waiting for the assistant response…"));
    }

    // 1.0.9 is the default; errors() passes 1.0.8 to show that an older version leaves the
    // assistant off.
    void enable(const QString &version = QStringLiteral("1.0.9"))
    {
        QVERIFY(_server->setAssistant({ { QStringLiteral("version"), version } }));
        // Reapplied so the account sees the server's new assistant settings.
        _state->account()->setCapabilities(_server->capabilities().toVariantMap());
    }

private slots:
    void initTestCase() { QVERIFY(startFixture()); }

    void init()
    {
        // Each test starts from a reset server with the assistant on, a connected user and version
        // 1.0.9.
        QVERIFY(_server->reset());
        QVERIFY(_server->setAssistantEnabled(true));
        QVERIFY(connectUser());
        enable();
        QVERIFY(_user->isAssistantEnabled());
    }

    void cleanup() { removeAll(); }

    void taskType_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("used"); // empty: none usable
        // When both types are offered, the chat type is the one used.
        QTest::newRow("both") << QStringList { QStringLiteral("core:text2text"), QStringLiteral("core:text2text:chat") } << QStringLiteral("core:text2text:chat");
        QTest::newRow("only plain") << QStringList { QStringLiteral("core:text2text") } << QStringLiteral("core:text2text");
        QTest::newRow("none") << QStringList { QStringLiteral("other:type") } << QString();
    }

    void taskType()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, used);
        QVERIFY(_server->setAssistant({ { QStringLiteral("types"), QJsonArray::fromStringList(offered) } }));
        ask(QStringLiteral("Hello?"));
        // With no usable type nothing is scheduled: an error is set, the request ends and the
        // server has received no form.
        if (used.isEmpty()) {
            QCOMPARE(_user->assistantError(), QStringLiteral("No supported assistant task types were returned."));
            QCOMPARE(_user->assistantRequestInProgress(), false);
            QCOMPARE(_server->assistantForms().size(), 0);
            return;
        }
        // The type field of the first scheduled form names the task type that was chosen.
        QCOMPARE(valueOf(_server->assistantForms().first().toArray(), QStringLiteral("type")), used);
    }

    // The first history holds the question itself, later ones the conversation before it; the
    // answer is appended and its task deleted, and clearing afterwards deletes nothing again.
    void conversation()
    {
        // With finishAfter 1, the single tick below is enough for the request to end, as the test
        // then checks.
        QVERIFY(_server->setAssistant({ { QStringLiteral("finishAfter"), 1 }, { QStringLiteral("output"), QStringLiteral("Fine.") } }));
        ask(QStringLiteral("  How are you?  "));
        // The surrounding spaces of the question are trimmed.
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("How are you?"));
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        // Two messages, the question and then the answer, and the response text is cleared once
        // the answer is in.
        QCOMPARE(_user->assistantMessages().size(), 2);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("role")).toString(), QStringLiteral("assistant"));
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Fine."));
        QCOMPARE(_user->assistantResponse(), QString());
        // The answered task is deleted from the server.
        TWC_TRY_COMPARE(_server->assistantTasks().size(), 0);

        ask(QStringLiteral("And now?"));
        const auto forms = _server->assistantForms();
        // Each history entry is a JSON object with content and role keys; the first form carries
        // only the question itself, with role human.
        QCOMPARE(historyOf(forms.at(0).toArray()),
            QStringList { QStringLiteral("{\"content\":\"How are you?\",\"role\":\"human\"}") });
        QCOMPARE(historyOf(forms.at(1).toArray()),
            (QStringList { QStringLiteral("{\"content\":\"How are you?\",\"role\":\"human\"}"),
                QStringLiteral("{\"content\":\"Fine.\",\"role\":\"assistant\"}") }));
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        TWC_TRY_COMPARE(_server->assistantTasks().size(), 0);
        // The DELETE count before clearing; compared after the 100 ms wait, it shows that clearing
        // sent no further delete.
        const int deletes = int(_server->recordedRequests("DELETE", QStringLiteral("/ocs/v2.php/taskprocessing")).size());
        QSignalSpy messages(_user, &User::assistantMessagesChanged);
        _user->clearAssistantResponse();
        // Clearing emits assistantMessagesChanged exactly once.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(_user->assistantMessages().size(), 0);
        QTest::qWait(100);
        QCOMPARE(int(_server->recordedRequests("DELETE", QStringLiteral("/ocs/v2.php/taskprocessing")).size()), deletes);
    }

    void outputs_data()
    {
        // The shapes covered: a plain string, {output}, {output: {text}} and {text}, each giving
        // the same text; a failed status gives an empty answer.
        QTest::addColumn<QJsonValue>("output");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("answer");
        const QString text = QStringLiteral("the answer");
        QTest::newRow("string") << QJsonValue(text) << QStringLiteral("STATUS_SUCCESSFUL") << text;
        QTest::newRow("output") << QJsonValue(QJsonObject { { QStringLiteral("output"), text } }) << QStringLiteral("STATUS_SUCCESSFUL") << text;
        QTest::newRow("output text") << QJsonValue(QJsonObject { { QStringLiteral("output"), QJsonObject { { QStringLiteral("text"), text } } } })
                                     << QStringLiteral("STATUS_SUCCESSFUL") << text;
        QTest::newRow("text") << QJsonValue(QJsonObject { { QStringLiteral("text"), text } }) << QStringLiteral("STATUS_SUCCESSFUL") << text;
        QTest::newRow("failed") << QJsonValue() << QStringLiteral("STATUS_FAILED") << QString();
    }

    void outputs()
    {
        QFETCH(QJsonValue, output);
        QFETCH(QString, status);
        QFETCH(QString, answer);
        QVERIFY(_server->setAssistant({ { QStringLiteral("finishAfter"), 1 }, { QStringLiteral("output"), output },
            { QStringLiteral("finishStatus"), status } }));
        ask(QStringLiteral("Q"));
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        // The last message holds the extracted answer, or an empty text for the failed row.
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), answer);
    }

    // Only the scheduled task is the answer: another finished task of the type is not.
    // After 60 polls the 61st tick gives up; a list arriving afterwards changes nothing.
    void pollsUsedUpAndOtherTasks()
    {
        // A finishAfter of 100000 keeps the scheduled task unfinished, while task 999 is already
        // successful and must not be taken as the answer.
        QVERIFY(_server->setAssistant({ { QStringLiteral("finishAfter"), 100000 },
            { QStringLiteral("extraTasks"), QJsonArray { QJsonObject { { QStringLiteral("id"), 999 },
                { QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL") }, { QStringLiteral("output"), QStringLiteral("not mine") } } } } }));
        ask(QStringLiteral("Q"));
        // This tick is the first poll; the loop adds 59 more, 60 in all, and the call at the end
        // is the 61st.
        tick();
        QCOMPARE(_user->assistantRequestInProgress(), true);
        for (int i = 1; i < 60; ++i) {
            // Called back to back without waiting for replies, so the in-progress checks run
            // before any list answer is handled.
            QMetaObject::invokeMethod(_user, "slotAssistantPoll");
        }
        QCOMPARE(_user->assistantRequestInProgress(), true);
        QMetaObject::invokeMethod(_user, "slotAssistantPoll");
        QCOMPARE(_user->assistantRequestInProgress(), false);
        // The text shown once the polls are used up.
        QCOMPARE(_user->assistantResponse(), QStringLiteral("No response yet. Please try again later."));
        // Late list replies may arrive during the wait; the messages stay at one, the question
        // only.
        QTest::qWait(200);
        QCOMPARE(_user->assistantMessages().size(), 1);
    }

    // A schedule answer without the task id: the first finished task of the type in the list
    // is the answer; one that still runs is passed over.
    void withoutTaskId()
    {
        // omitId removes the task id from the schedule reply; task 999 is still running, so it has
        // to be passed over.
        QVERIFY(_server->setAssistant({ { QStringLiteral("omitId"), true }, { QStringLiteral("finishAfter"), 1 },
            { QStringLiteral("output"), QStringLiteral("Fine.") },
            { QStringLiteral("extraTasks"), QJsonArray { QJsonObject { { QStringLiteral("id"), 999 },
                { QStringLiteral("status"), QStringLiteral("STATUS_RUNNING") }, { QStringLiteral("output"), QStringLiteral("not yet") } } } } }));
        ask(QStringLiteral("Q"));
        QCOMPARE(_user->assistantError(), QString());
        // Without an id the request still goes on to wait instead of failing.
        QCOMPARE(_user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        QCOMPARE(_user->assistantError(), QString());
        QCOMPARE(_user->assistantMessages().size(), 2);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Fine."));
        TWC_TRY_COMPARE(_server->assistantTasks().size(), 0);
    }

    // Cleared while the question is being scheduled and asked anew at once: the old task goes
    // from the server, the new question is scheduled after all, and its task is the answer.
    void clearedWhileScheduling()
    {
        QVERIFY(_server->setAssistant({ { QStringLiteral("finishAfter"), 1 }, { QStringLiteral("output"), QStringLiteral("Fine.") } }));
        ask(QStringLiteral("first")); // the task type is known from here on
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        TWC_TRY_COMPARE(_server->assistantTasks().size(), 0);

        // Submitted, cleared and submitted again in one go, before the first schedule reply has
        // been handled.
        _user->submitAssistantQuestion(QStringLiteral("old"));
        _user->clearAssistantResponse();
        _user->submitAssistantQuestion(QStringLiteral("new"));
        TWC_TRY_COMPARE(_user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        QStringList inputs;
        for (const auto &form : _server->assistantForms()) {
            inputs.append(valueOf(form.toArray(), QStringLiteral("input[input]")));
        }
        // All three questions reached the server, in order, including the one that was cleared.
        QCOMPARE(inputs, QStringList({ QStringLiteral("first"), QStringLiteral("old"), QStringLiteral("new") }));
        // The input texts of the tasks still on the server.
        auto pending = [this] {
            QStringList left;
            for (const auto &task : _server->assistantTasks()) {
                left.append(task.toObject().value(QStringLiteral("input")).toObject().value(QStringLiteral("input")).toString());
            }
            return left;
        };
        // The task of the cleared question is removed, leaving only the new one.
        TWC_TRY_COMPARE(pending(), QStringList { QStringLiteral("new") });
        tick();
        TWC_TRY_COMPARE(_user->assistantRequestInProgress(), false);
        QCOMPARE(_user->assistantMessages().size(), 2);
        // The first message is the new question, not the cleared one.
        QCOMPARE(_user->assistantMessages().first().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("new"));
        QCOMPARE(_user->assistantError(), QString());
        TWC_TRY_COMPARE(pending(), QStringList());
    }

    void errors()
    {
        // A blank question: nothing at all.
        QSignalSpy any(_user, &User::assistantErrorChanged);
        _user->submitAssistantQuestion(QStringLiteral("   "));
        QCOMPARE(any.size(), 0);
        // A failing schedule.
        QVERIFY(_server->injectStatus("POST", QStringLiteral("/ocs/v2.php/taskprocessing/schedule"), 500));
        ask(QStringLiteral("Q"));
        TWC_TRY_COMPARE(_user->assistantError(), QStringLiteral("Assistant request failed (500)."));
        QCOMPARE(_user->assistantRequestInProgress(), false);
        // A question while one runs.
        QVERIFY(_server->setAssistant({ { QStringLiteral("finishAfter"), 100000 } }));
        ask(QStringLiteral("Q3"));
        _user->submitAssistantQuestion(QStringLiteral("Q4"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is already processing a request."));
        // Clearing while waiting deletes the pending task; a late list is ignored.
        auto pendingQ3 = [this] {
            const auto tasks = _server->assistantTasks();
            // Counts the server tasks whose input is Q3.
            return std::count_if(tasks.begin(), tasks.end(), [](const QJsonValue &t) {
                return t.toObject().value(QStringLiteral("input")).toObject().value(QStringLiteral("input")).toString() == QStringLiteral("Q3");
            });
        };
        QCOMPARE(pendingQ3(), 1);
        _user->clearAssistantResponse();
        // The pending task is deleted from the server, and the request ends at once without
        // waiting for it.
        TWC_TRY_COMPARE(pendingQ3(), 0);
        QCOMPARE(_user->assistantRequestInProgress(), false);
        // Not enabled (a version before 1.0.9).
        enable(QStringLiteral("1.0.8"));
        // With version 1.0.8 the question is refused with the not-available error.
        _user->submitAssistantQuestion(QStringLiteral("Q5"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is not available for this account."));
    }
};

QTEST_MAIN(TestUserAssistant)
#include "test_userassistant.moc"
