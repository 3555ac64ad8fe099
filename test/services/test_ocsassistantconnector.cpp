// The assistant connector against the test server: the schedule form exactly as the server
// decodes it, the status-code rules of its answers (with requestError before the operation's
// signal), the other requests and the guards against a second request of a kind.

#include "servertestcase.h"
#include "waiting.h"

#include "services/ocsassistantconnector.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;

namespace {

// The schedule endpoint. It serves three purposes here: injecting answers, injecting faults and
// finding the recorded POSTs.
const QString schedulePath = QStringLiteral("/ocs/v2.php/taskprocessing/schedule");
const QString taskType = QStringLiteral("core:text2text");
// The connector must send this exact text as the input[system_prompt] field. Any change to the
// connector's prompt makes the form comparison in testScheduleForm fail.
const QString systemPrompt = QStringLiteral(
    "This is a conversation in a specific language between the user and you, Vantory Assistant. You are a kind, "
    "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
    "you will ask for clarification. Detect the language that the user is using. Make sure to use the same "
    "language in your response. Do not mention the language explicitly.");

// Builds one [key, value] form field in the shape the server's assistantForms() reports. An
// expected form is therefore an array of such pairs, in the order they were sent.
QJsonArray pair(const QString &key, const QString &value)
{
    return QJsonArray { key, value };
}

// One row of testStatusCodes. httpStatus and body are the injected answer, and drop replaces that
// answer with a closed connection. The expect fields say which code every signal carries, whether
// requestError must come before taskScheduled, and whether taskScheduled delivers a non-empty
// document.
struct ReplyCase
{
    int httpStatus = 200;
    QByteArray body = {};
    bool drop = false;
    int expectedCode = 0;
    bool expectError = false;
    bool expectDocument = false;
};

// What the connector said, in order.
struct Events
{
    // One entry per signal, in arrival order. requestError entries are "error:" plus the context,
    // so a single list comparison checks both which signals arrived and their order.
    QStringList names;
    // Parallel to names: the code that each signal carried.
    QList<int> codes;
    // The last document carried by a document signal. requestError and taskDeleted leave it
    // untouched, so it stays empty when only they fire.
    QJsonDocument document;
};

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry a ReplyCase inside a QVariant.
Q_DECLARE_METATYPE(ReplyCase)

class TestOcsAssistantConnector : public ServerTestCase
{
    Q_OBJECT

    void record(OcsAssistantConnector &connector, Events &events)
    {
        // The lambdas capture events by reference, so events must stay alive for as long as the
        // connector can emit. Each test declares both as locals of the same scope.
        connect(&connector, &OcsAssistantConnector::requestError, this, [&events](const QString &context, int code) {
            events.names << QStringLiteral("error:") + context;
            events.codes << code;
        });
        connect(&connector, &OcsAssistantConnector::taskScheduled, this, [&events](const QJsonDocument &json, int code) {
            events.names << QStringLiteral("scheduled");
            events.codes << code;
            events.document = json;
        });
        connect(&connector, &OcsAssistantConnector::tasksFetched, this, [&events](const QJsonDocument &json, int code) {
            events.names << QStringLiteral("tasks");
            events.codes << code;
            events.document = json;
        });
        connect(&connector, &OcsAssistantConnector::taskTypesFetched, this, [&events](const QJsonDocument &json, int code) {
            events.names << QStringLiteral("types");
            events.codes << code;
            events.document = json;
        });
        connect(&connector, &OcsAssistantConnector::taskDeleted, this, [&events](int code) {
            events.names << QStringLiteral("deleted");
            events.codes << code;
        });
    }

private slots:
    // Covers two rows. With no history, the connector still sends one history entry, built from
    // the input as a human message with content before role. The three raw strings must arrive
    // unchanged and in order as input[history][0..2]. The strings contain +, &, =, # and % on
    // purpose, to exercise form encoding.
    void testScheduleForm_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QJsonArray>("expectedHistory");
        // Must match the input in testScheduleForm, because the expected first-row entry embeds it
        // verbatim.
        const QString input = QStringLiteral("1+1=2 & a+b? #tag 100%41 grüße 日本");
        QTest::newRow("empty history")
            << QStringList {}
            << QJsonArray { pair(QStringLiteral("input[history][0]"),
                   QStringLiteral("{\"content\":\"%1\",\"role\":\"human\"}").arg(input)) };
        const QStringList three { QStringLiteral("{\"role\":\"human\",\"content\":\"a+b\"}"), QStringLiteral("x=1&y=2"),
            QStringLiteral("ünï #3 %20") };
        QTest::newRow("three entries") << three
                                       << QJsonArray { pair(QStringLiteral("input[history][0]"), three[0]),
                                              pair(QStringLiteral("input[history][1]"), three[1]),
                                              pair(QStringLiteral("input[history][2]"), three[2]) };
    }

    void testScheduleForm()
    {
        QFETCH(QStringList, history);
        QFETCH(QJsonArray, expectedHistory);
        // Mixes form-special characters (+, &, %41, #) with non-ASCII text. The text survives only
        // if the connector percent-encodes the form correctly.
        const QString input = QStringLiteral("1+1=2 & a+b? #tag 100%41 grüße 日本");
        const QString customId = QStringLiteral("id+1 &=");
        // With the assistant enabled, the server answers the schedule request with a task that
        // echoes the decoded input.
        QVERIFY(_server->setAssistantEnabled(true));
        OcsAssistantConnector connector(_account);
        QSignalSpy scheduled(&connector, &OcsAssistantConnector::taskScheduled);
        QSignalSpy errors(&connector, &OcsAssistantConnector::requestError);
        connector.scheduleTask(input, taskType, history, QStringLiteral("assistant"), customId);
        QVERIFY(scheduled.wait(TestUtils::userWaitMs));
        QCOMPARE(errors.size(), 0);
        QCOMPARE(scheduled.first().at(1).toInt(), 200);
        // The echoed task sits at ocs.data.task. Its input.input equal to the sent string proves
        // the round trip through encoding and decoding.
        const auto task = scheduled.first().first().value<QJsonDocument>().object().value(QStringLiteral("ocs")).toObject()
                              .value(QStringLiteral("data")).toObject().value(QStringLiteral("task")).toObject();
        QCOMPARE(task.value(QStringLiteral("input")).toObject().value(QStringLiteral("input")).toString(), input);

        // QJsonArray comparison is order-sensitive. The connector must send the fields in this
        // order: input, system prompt, each history entry, type, appId, customId.
        QJsonArray expected { pair(QStringLiteral("input[input]"), input),
            pair(QStringLiteral("input[system_prompt]"), systemPrompt) };
        for (const auto &item : std::as_const(expectedHistory)) {
            expected.append(item);
        }
        expected.append(pair(QStringLiteral("type"), taskType));
        expected.append(pair(QStringLiteral("appId"), QStringLiteral("assistant")));
        expected.append(pair(QStringLiteral("customId"), customId));
        // A single recorded form also shows that the connector made exactly one schedule POST.
        const auto forms = _server->assistantForms();
        QCOMPARE(forms.size(), 1);
        QCOMPARE(forms.first().toArray(), expected);

        // The request must be form-encoded, carry the OCS API header and ask for JSON through the
        // query string.
        const auto requests = _server->recordedRequestsTo("POST", schedulePath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requests.first().query, QByteArray("format=json"));
    }

    // Taken together, the rows give these rules. An OCS statuscode from 200 to 299 is success,
    // while 199 and 300 raise requestError yet still deliver the document. Without a statuscode
    // the HTTP status counts. An HTTP 404, a dropped connection (code 0), an XML body or a
    // non-JSON body each raise an error and deliver no document.
    void testStatusCodes_data()
    {
        QTest::addColumn<ReplyCase>("row");
        // Builds a minimal OCS JSON envelope with the given meta statuscode and empty data. The
        // HTTP status stays 200 unless the row sets one.
        const auto ocs = [](int code) {
            return QByteArray("{\"ocs\":{\"meta\":{\"status\":\"ok\",\"statuscode\":") + QByteArray::number(code)
                + QByteArray("},\"data\":{}}}");
        };
        // An HTTP error status counts as a network error: no document.
        QTest::newRow("199") << ReplyCase { .body = ocs(199), .expectedCode = 199, .expectError = true, .expectDocument = true };
        QTest::newRow("200") << ReplyCase { .body = ocs(200), .expectedCode = 200, .expectDocument = true };
        QTest::newRow("299") << ReplyCase { .body = ocs(299), .expectedCode = 299, .expectDocument = true };
        // Just above the success range: requestError still fires, but the parsed document is
        // delivered too.
        QTest::newRow("300") << ReplyCase { .body = ocs(300), .expectedCode = 300, .expectError = true, .expectDocument = true };
        QTest::newRow("404") << ReplyCase {
            .httpStatus = 404, .body = ocs(404), .expectedCode = 404, .expectError = true
        };
        // A closed connection has no HTTP or OCS status, so both signals carry 0.
        QTest::newRow("network error") << ReplyCase { .drop = true, .expectedCode = 0, .expectError = true };
        // The code comes from the XML meta statuscode, yet no document is delivered because the
        // body is not JSON.
        QTest::newRow("XML body") << ReplyCase {
            .body = "<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>998</statuscode></meta></ocs>",
            .expectedCode = 998,
            .expectError = true,
        };
        // With no statuscode in meta, the HTTP status 201 is used, and it counts as success.
        QTest::newRow("no status code") << ReplyCase {
            .httpStatus = 201, .body = "{\"ocs\":{\"data\":{}}}", .expectedCode = 201, .expectDocument = true
        };
        // A plain-text body cannot be parsed, so the HTTP status 500 is the code and no document
        // is delivered.
        QTest::newRow("not JSON") << ReplyCase { .httpStatus = 500, .body = "Internal error", .expectedCode = 500, .expectError = true };
    }

    void testStatusCodes()
    {
        QFETCH(ReplyCase, row);
        if (row.drop) {
            TestServer::Fault fault;
            fault.method = "POST";
            fault.path = schedulePath;
            // Exact matching limits the fault to the schedule path, so no other request is
            // dropped.
            fault.match = TestServer::Fault::Match::Exact;
            fault.drop = true;
            fault.count = -1; // every re-send after the closed connection as well
            QVERIFY(_server->injectFault(fault));
        } else {
            // Every row declares a JSON content type. The XML and plain-text rows therefore differ
            // from the JSON rows only in their bodies.
            injectAnswer("POST", schedulePath, row.httpStatus, row.body, "application/json; charset=utf-8");
        }
        OcsAssistantConnector connector(_account);
        Events events;
        record(connector, events);
        connector.scheduleTask(QStringLiteral("Hi"), taskType, {}, QStringLiteral("assistant"), {});
        // Waiting for "scheduled" is enough, because requestError comes first. The long scaled
        // timeout leaves room for the re-sends after a dropped connection.
        QTRY_VERIFY_WITH_TIMEOUT(events.names.contains(QStringLiteral("scheduled")), TestUtils::scaledMs(15000));
        const QStringList expected = row.expectError
            ? QStringList { QStringLiteral("error:schedule"), QStringLiteral("scheduled") }
            : QStringList { QStringLiteral("scheduled") };
        QCOMPARE(events.names, expected);
        // Checks that both the error signal and the schedule signal carry the row's code.
        for (const int code : std::as_const(events.codes)) {
            QCOMPARE(code, row.expectedCode);
        }
        // A default-constructed QJsonDocument is empty, so this checks whether taskScheduled
        // delivered a parsed document.
        QCOMPARE(!events.document.isEmpty(), row.expectDocument);
    }

    void testRequestsAndGuards()
    {
        QVERIFY(_server->setAssistantEnabled(true));
        OcsAssistantConnector connector(_account);
        Events events;
        record(connector, events);

        // A second call of a kind while the first runs sends nothing.
        _server->injectDelay("GET", QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes"), 300);
        // The second call comes within the 300 ms delay, while the first request is still pending.
        // It must produce neither a second request nor a second signal.
        connector.fetchTaskTypes();
        connector.fetchTaskTypes();
        QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { QStringLiteral("types") }, TestUtils::scaledMs(15000));
        QCOMPARE(events.codes, QList<int> { 200 });
        // The types object under ocs.data is keyed by task type, so it contains core:text2text.
        QVERIFY(events.document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                    .value(QStringLiteral("types")).toObject().contains(taskType));
        QCOMPARE(_server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes")).size(), 1);

        events = {};
        // Applies the same guard to scheduleTask: only the "first" form reaches the server.
        connector.scheduleTask(QStringLiteral("first"), taskType, {}, QStringLiteral("assistant"), {});
        connector.scheduleTask(QStringLiteral("second"), taskType, {}, QStringLiteral("assistant"), {});
        QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { QStringLiteral("scheduled") }, TestUtils::scaledMs(15000));
        QCOMPARE(_server->assistantForms().size(), 1);
        // The task id the server assigns; the delete calls below reuse it.
        const auto taskId = events.document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"))
                                .toObject().value(QStringLiteral("task")).toObject().value(QStringLiteral("id")).toInteger();
        QVERIFY(taskId > 0);

        events = {};
        // The task type travels as a query parameter, with ':' percent-encoded as %3A and placed
        // before format=json. The listing lives under the assistant app's own API path.
        connector.fetchTasks(taskType);
        QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { QStringLiteral("tasks") }, TestUtils::scaledMs(15000));
        const auto tasks = events.document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"))
                               .toObject().value(QStringLiteral("tasks")).toArray();
        QCOMPARE(tasks.size(), 1);
        const auto listing = _server->recordedRequestsTo("GET", QStringLiteral("/ocs/v2.php/apps/assistant/api/v1/tasks"));
        QCOMPARE(listing.size(), 1);
        QCOMPARE(listing.first().query, QByteArray("taskType=core%3Atext2text&format=json"));

        events = {};
        // The task id is the last path segment of the DELETE request.
        connector.deleteTask(taskId);
        QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { QStringLiteral("deleted") }, TestUtils::scaledMs(15000));
        QCOMPARE(_server->recordedRequestsTo("DELETE", QStringLiteral("/ocs/v2.php/taskprocessing/task/%1").arg(taskId)).size(), 1);

        // Gone now: the server's 404 comes as requestError first.
        events = {};
        connector.deleteTask(taskId);
        // Waits for two entries, because the error entry comes before "deleted".
        QTRY_COMPARE_WITH_TIMEOUT(events.names.size(), 2, TestUtils::scaledMs(15000));
        QCOMPARE(events.names, (QStringList { QStringLiteral("error:deleteTask"), QStringLiteral("deleted") }));
        // Both signals carry the server's HTTP 404.
        QCOMPARE(events.codes, (QList<int> { 404, 404 }));
    }
};

// Runs the test with a QCoreApplication, with no GUI application needed.
QTEST_GUILESS_MAIN(TestOcsAssistantConnector)
#include "test_ocsassistantconnector.moc"
