// The user status: its value type, and the OCS connector against the test server's user-status
// app (fetch, set, clear, the request bodies, the guards and the capability switches), with the
// reply parsing and the clear-at arithmetic as tables.

#include "servertestcase.h"
#include "waiting.h"

#include "services/ocsuserstatusconnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTimeZone>

#include <memory>

using namespace TWC;
using namespace NetworkFixture;
using TestUtils::TestServer;
using OnlineStatus = UserStatus::OnlineStatus;

namespace {

const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString predefinedPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses");

ClearAt period(int seconds)
{
    ClearAt clearAt;
    clearAt.type = ClearAtType::Period;
    clearAt.period = seconds;
    return clearAt;
}

ClearAt endOf(const QString &what)
{
    ClearAt clearAt;
    clearAt.type = ClearAtType::EndOf;
    clearAt.endof = what;
    return clearAt;
}

ClearAt timestamp(quint64 seconds)
{
    ClearAt clearAt;
    clearAt.type = ClearAtType::Timestamp;
    clearAt.timestamp = seconds;
    return clearAt;
}

QJsonDocument ocsReply(const QJsonValue &data)
{
    const QJsonObject meta { { QStringLiteral("status"), QStringLiteral("ok") }, { QStringLiteral("statuscode"), 200 } };
    return QJsonDocument(QJsonObject {
        { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } });
}

QJsonObject bodyOf(const TestServer::RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// -1: no clear-at.
qint64 clearAtValue(const Optional<ClearAt> &clearAt)
{
    if (!clearAt) {
        return -1;
    }
    return clearAt->type == ClearAtType::Timestamp ? static_cast<qint64>(clearAt->timestamp) : -2;
}

struct SetCase
{
    UserStatus status;
    QStringList paths = {}; // PUTs below the status path, in order
    QJsonObject statusBody = {}; // of the online-status PUT, when sent
    QJsonObject messageBody = {}; // without "clearAt"
    Optional<ClearAt> clearAt = {}; // what the message's "clearAt" is computed from
};

} // namespace

Q_DECLARE_METATYPE(ClearAt)
Q_DECLARE_METATYPE(SetCase)

class TestOcsUserStatusConnector : public ServerTestCase
{
    Q_OBJECT

    // Switches the server's user-status app on (with these settings) and hands the account the
    // capabilities that announce it, once the account's own connector is done with its fetch.
    void enableUserStatus(QJsonObject settings = {})
    {
        // The "enabled" key is inserted last, so it overrides any value in the caller's settings.
        // The capabilities are then taken from the server after the app's settings change, so they
        // announce user status.
        settings.insert(QStringLiteral("enabled"), true);
        // setUserStatusApp returning an empty result fails the test here. On that failure QVERIFY
        // leaves only this helper, and the caller carries on with the failure recorded.
        QVERIFY(!_server->setUserStatusApp(settings).isEmpty());
        // The spy is made before setCapabilities so that the account connector's fetch signal,
        // which the capabilities trigger, cannot be emitted unobserved.
        QSignalSpy fetched(_account.data(), &Account::userStatusChanged);
        _account->setCapabilities(_server->capabilities().toVariantMap());
        // Without the user-status capability the account would not fetch, and the wait below would
        // time out.
        QVERIFY(_account->capabilities().userStatus());
        // Waiting for the account's own fetch keeps it from overlapping requests that the test
        // later counts, marks or records.
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
    }

    void setServerStatus(const QJsonObject &status)
    {
        // Replaces the stored status of the server's user. The object uses the server's lowercase
        // status names such as "dnd", "busy" and "away", not the client's enum.
        QVERIFY(!_server->setUserStatusApp({ { QStringLiteral("user"), _server->user() },
                                               { QStringLiteral("status"), status } })
                     .isEmpty());
    }

    QJsonObject serverStatus()
    {
        // The server's "statuses" map is keyed by user. If the user has no entry, the result is an
        // empty object, so value("status").toString() is an empty string.
        return _server->userStatusApp()
            .value(QStringLiteral("statuses"))
            .toObject()
            .value(_server->user())
            .toObject();
    }

    std::unique_ptr<OcsUserStatusConnector> makeConnector()
    {
        // A fresh connector on the same account, separate from the account's own connector, so its
        // guards and cached status start from nothing.
        return std::make_unique<OcsUserStatusConnector>(_account);
    }

    void fetch(OcsUserStatusConnector &connector)
    {
        // The spy is attached before the call so a fast reply is still seen. A timeout fails the
        // test through the QVERIFY inside this helper.
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
    }

private slots:
    void testUserStatusValue()
    {
        // A default value is expected to be Online, with empty id, message and icon, not
        // predefined and without clear-at.
        const UserStatus status;
        QCOMPARE(status.state(), OnlineStatus::Online);
        QVERIFY(status.id().isEmpty() && status.message().isEmpty() && status.icon().isEmpty());
        QVERIFY(!status.messagePredefined());
        QVERIFY(!status.clearAt());

        // Offline and Invisible are expected to share one state icon, while Away and Busy must
        // differ.
        QCOMPARE(UserStatus({}, {}, {}, OnlineStatus::Offline, false, {}).stateIcon(),
            UserStatus({}, {}, {}, OnlineStatus::Invisible, false, {}).stateIcon());
        QVERIFY(UserStatus({}, {}, {}, OnlineStatus::Away, false, {}).stateIcon()
            != UserStatus({}, {}, {}, OnlineStatus::Busy, false, {}).stateIcon());

        UserStatus original(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("📅"),
            OnlineStatus::Busy, true, timestamp(1234));
        // Clearing the copy's clear-at must leave the original at 1234, so a copy's clear-at is
        // checked to be independent of the original's.
        UserStatus copy = original;
        QCOMPARE(clearAtValue(copy.clearAt()), 1234);
        copy.setClearAt({});
        QVERIFY(!copy.clearAt());
        QCOMPARE(clearAtValue(original.clearAt()), 1234);

        // QML writes the state through the meta-object.
        const auto property = UserStatus::staticMetaObject.property(UserStatus::staticMetaObject.indexOfProperty("state"));
        QVERIFY(property.writeOnGadget(&original, QVariant::fromValue(OnlineStatus::DoNotDisturb)));
        QCOMPARE(original.state(), OnlineStatus::DoNotDisturb);
        QCOMPARE(property.readOnGadget(&original).value<OnlineStatus>(), OnlineStatus::DoNotDisturb);
        // canConvert confirms that UserStatus travels through QVariant, which the spies rely on
        // when they unpack signal arguments.
        QVERIFY(QVariant::fromValue(original).canConvert<UserStatus>());
    }

    void testStatusFromReply_data()
    {
        QTest::addColumn<QJsonDocument>("reply");
        QTest::addColumn<UserStatus>("expected");

        // Envelopes missing "ocs" or "data" must parse to a default status, the same as a
        // well-formed reply with no usable fields.
        QTest::newRow("no ocs") << QJsonDocument(QJsonObject { { QStringLiteral("data"), QJsonObject {} } }) << UserStatus();
        QTest::newRow("no data") << QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject {} } })
                                 << UserStatus();
        // An array where the data object should be also yields the default status.
        QTest::newRow("data not an object") << ocsReply(QJsonArray { 1 }) << UserStatus();
        // "DND" in capitals is expected to map to DoNotDisturb. Message and icon lose surrounding
        // spaces and newlines, and a numeric clearAt becomes a Timestamp clear-at with the same
        // seconds.
        QTest::newRow("DND in capitals, texts trimmed, clearAt a number")
            << ocsReply(QJsonObject { { QStringLiteral("status"), QStringLiteral("DND") },
                   { QStringLiteral("messageId"), QStringLiteral("meeting") },
                   { QStringLiteral("message"), QStringLiteral("  In a meeting \n") },
                   { QStringLiteral("icon"), QStringLiteral(" 📅 ") },
                   { QStringLiteral("messageIsPredefined"), true }, { QStringLiteral("clearAt"), 1900000000 } })
            << UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("📅"),
                   OnlineStatus::DoNotDisturb, true, timestamp(1900000000));
        // An unknown status name falls back to Online. "true" as a string is not a boolean, so
        // predefined stays false. A null clearAt gives no clear-at, which clearAtValue reports as
        // -1.
        QTest::newRow("unknown status, clearAt null, predefined as text")
            << ocsReply(QJsonObject { { QStringLiteral("status"), QStringLiteral("sleeping") },
                   { QStringLiteral("messageIsPredefined"), QStringLiteral("true") },
                   { QStringLiteral("clearAt"), QJsonValue::Null } })
            << UserStatus();
        // A non-numeric clearAt still yields a Timestamp clear-at, with 0 seconds. clearAtValue
        // therefore reports 0 here, not -1.
        QTest::newRow("invisible, clearAt not a number")
            << ocsReply(QJsonObject { { QStringLiteral("status"), QStringLiteral("invisible") },
                   { QStringLiteral("clearAt"), QStringLiteral("soon") } })
            << UserStatus({}, {}, {}, OnlineStatus::Invisible, false, timestamp(0));
    }

    void testStatusFromReply()
    {
        QFETCH(QJsonDocument, reply);
        QFETCH(UserStatus, expected);
        // userStatusFromReply is static, so reply parsing is tested without an account or server.
        const auto status = OcsUserStatusConnector::userStatusFromReply(reply);
        QCOMPARE(status.state(), expected.state());
        QCOMPARE(status.id(), expected.id());
        QCOMPARE(status.message(), expected.message());
        QCOMPARE(status.icon(), expected.icon());
        QCOMPARE(status.messagePredefined(), expected.messagePredefined());
        // Comparing through clearAtValue checks only presence, kind and timestamp seconds. For a
        // period or end-of clear-at the inner fields are not compared.
        QCOMPARE(clearAtValue(status.clearAt()), clearAtValue(expected.clearAt()));
    }

    void testPredefinedStatuses()
    {
        // One element of each kind of gap; the non-object is skipped.
        const QJsonArray predefined {
            QJsonObject { { QStringLiteral("id"), QStringLiteral("meeting") }, { QStringLiteral("icon"), QStringLiteral(" 📅") },
                { QStringLiteral("message"), QStringLiteral("In a meeting") },
                { QStringLiteral("clearAt"),
                    QJsonObject { { QStringLiteral("type"), QStringLiteral("period") }, { QStringLiteral("time"), 3600 } } } },
            QJsonObject { { QStringLiteral("clearAt"), QJsonObject { { QStringLiteral("type"), QStringLiteral("end-of") } } } },
            QStringLiteral("not an object"),
            QJsonObject { { QStringLiteral("id"), QStringLiteral("odd") },
                { QStringLiteral("clearAt"),
                    QJsonObject { { QStringLiteral("type"), QStringLiteral("fortnight") }, { QStringLiteral("time"), 99 } } } },
            QJsonObject { { QStringLiteral("id"), QStringLiteral("forever") }, { QStringLiteral("clearAt"), QJsonValue::Null } },
        };
        // The "predefined" setting makes the server serve this exact list from predefinedPath.
        enableUserStatus({ { QStringLiteral("predefined"), predefined } });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        // The signal's first argument carries the whole parsed list as QList<UserStatus>.
        const auto statuses = fetched.first().first().value<QList<UserStatus>>();
        // Five elements are served and one is not an object, giving four statuses.
        QCOMPARE(statuses.size(), 4);

        QCOMPARE(statuses[0].id(), QStringLiteral("meeting"));
        QCOMPARE(statuses[0].icon(), QStringLiteral(" 📅")); // not trimmed
        // Every entry from the predefined list is expected to be marked predefined, unlike a
        // status parsed from a user-status reply.
        QVERIFY(statuses[0].messagePredefined());
        QCOMPARE(statuses[0].clearAt()->type, ClearAtType::Period);
        QCOMPARE(statuses[0].clearAt()->period, 3600);

        // An element without id, message or icon gets the fillers "no-id", "No message" and
        // "no-icon". Its state is Online, and an end-of clear-at without a time falls back to
        // "day".
        QCOMPARE(statuses[1].id(), QStringLiteral("no-id"));
        QCOMPARE(statuses[1].message(), QStringLiteral("No message"));
        QCOMPARE(statuses[1].icon(), QStringLiteral("no-icon"));
        QCOMPARE(statuses[1].state(), OnlineStatus::Online);
        QCOMPARE(statuses[1].clearAt()->type, ClearAtType::EndOf);
        QCOMPARE(statuses[1].clearAt()->endof, QStringLiteral("day"));

        // An unknown clear-at type such as "fortnight" becomes a Period of 0 seconds, and its
        // "time" of 99 is dropped.
        QCOMPARE(statuses[2].clearAt()->type, ClearAtType::Period);
        QCOMPARE(statuses[2].clearAt()->period, 0);
        QVERIFY(!statuses[3].clearAt());
    }

    void testClearAtTimestamp_data()
    {
        QTest::addColumn<ClearAt>("clearAt");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expected");

        // Builds a QDateTime in local time, so the week and day boundaries below are local
        // midnights.
        const auto local = [](int y, int m, int d, int h = 0, int min = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, min));
        };
        // 13 December 2026 is a Sunday.
        QTest::newRow("period") << period(5400) << local(2026, 12, 14, 10) << local(2026, 12, 14, 11, 30);
        // 23:59 on the 14th rolls over to midnight at the start of the 15th, one minute later.
        QTest::newRow("end of day") << endOf(QStringLiteral("day")) << local(2026, 12, 14, 23, 59)
                                    << local(2026, 12, 15);
        // A week ends at the start of the next Monday. From Sunday the 13th at 15:30 that is
        // Monday the 14th at 00:00, only 8.5 hours away.
        QTest::newRow("end of week on a Sunday")
            << endOf(QStringLiteral("week")) << local(2026, 12, 13, 15, 30) << local(2026, 12, 14);
        // Just after Monday's midnight the end of the week is the following Monday, the 21st: 7
        // days minus 5 minutes later.
        QTest::newRow("end of week on a Monday")
            << endOf(QStringLiteral("week")) << local(2026, 12, 14, 0, 5) << local(2026, 12, 21);
        // Thursday 31 December rolls into the next year, to Monday 4 January 2027.
        QTest::newRow("end of week over the year's end")
            << endOf(QStringLiteral("week")) << local(2026, 12, 31, 12) << local(2027, 1, 4);
        // "Week" with a capital letter is expected not to match, so the timestamp is "now" itself.
        QTest::newRow("unknown end-of") << endOf(QStringLiteral("Week")) << local(2026, 12, 14, 10)
                                        << local(2026, 12, 14, 10);
        // A Timestamp clear-at ignores "now" and returns its own seconds.
        QTest::newRow("timestamp") << timestamp(1900000000) << local(2026, 12, 14, 10)
                                   << QDateTime::fromSecsSinceEpoch(1900000000);
    }

    void testClearAtTimestamp()
    {
        QFETCH(ClearAt, clearAt);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expected);
        // clearAtTimestamp returns seconds since the epoch. QDateTime equality compares instants,
        // so the local-time expectations match.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(OcsUserStatusConnector::clearAtTimestamp(clearAt, now)), expected);
    }

    void testFetch()
    {
        enableUserStatus();
        setServerStatus({ { QStringLiteral("status"), QStringLiteral("dnd") },
            { QStringLiteral("message"), QStringLiteral("Focus time") }, { QStringLiteral("icon"), QStringLiteral("🎧") },
            { QStringLiteral("clearAt"), 1900000000 } });
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy changed(connector.get(), &UserStatusConnector::serverUserStatusChanged);
        // requestCount counts only requests after this mark, so the account's earlier fetch is
        // excluded.
        const int mark = _server->requestMark();

        // A second call while the first runs sends nothing and emits nothing.
        _server->injectDelay("GET", statusPath, 500);
        connector->fetchUserStatus();
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QCOMPARE(_server->requestCount("GET", statusPath, mark), 1);
        QCOMPARE(fetched.size(), 1);
        // A fresh connector's first fetch counts as a change, because its starting status differs
        // from the server's dnd.
        QCOMPARE(changed.size(), 1);
        const auto status = fetched.first().first().value<UserStatus>();
        QCOMPARE(status.state(), OnlineStatus::DoNotDisturb);
        QCOMPARE(status.message(), QStringLiteral("Focus time"));
        QCOMPARE(status.icon(), QStringLiteral("🎧"));
        QCOMPARE(clearAtValue(status.clearAt()), 1900000000);
        // The connector caches the fetched status, and userStatus() returns it.
        QCOMPARE(connector->userStatus().message(), QStringLiteral("Focus time"));

        // The same state again: no change signal; a real change: one.
        fetch(*connector);
        QCOMPARE(changed.size(), 1);
        setServerStatus({ { QStringLiteral("status"), QStringLiteral("away") } });
        fetch(*connector);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(connector->userStatus().state(), OnlineStatus::Away);

        // A failed fetch keeps what was known.
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        // A 500 reply to the GET must surface as CouldNotFetchUserStatus.
        _server->injectStatus("GET", statusPath, 500);
        connector->fetchUserStatus();
        QVERIFY(errors.wait(TestUtils::userWaitMs));
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::CouldNotFetchUserStatus);
        // After the failure the cached state stays Away, and no change signal is added.
        QCOMPARE(connector->userStatus().state(), OnlineStatus::Away);
        QCOMPARE(changed.size(), 2);
    }

    void testSetUserStatus_data()
    {
        QTest::addColumn<SetCase>("row");
        // Away differs from the Online state fetched before the call, so a state PUT with "away"
        // goes out. A predefined message sends only its id, plus a clearAt computed from a
        // one-hour period.
        QTest::newRow("state change and predefined message")
            << SetCase { .status = UserStatus(QStringLiteral("meeting"), {}, {}, OnlineStatus::Away, true, period(3600)),
                   .paths = { statusPath + QStringLiteral("/status"), statusPath + QStringLiteral("/message/predefined") },
                   .statusBody = { { QStringLiteral("statusType"), QStringLiteral("away") } },
                   .messageBody = { { QStringLiteral("messageId"), QStringLiteral("meeting") } },
                   .clearAt = period(3600) };
        // Online equals the fetched state, so only the custom-message PUT is expected. With no
        // icon, "statusIcon" is sent as null.
        QTest::newRow("same state, custom message without emoji or clear-at")
            << SetCase { .status = UserStatus({}, QStringLiteral("Lunch & back"), {}, OnlineStatus::Online, false, {}),
                   .paths = { statusPath + QStringLiteral("/message/custom") },
                   .messageBody = { { QStringLiteral("statusIcon"), QJsonValue::Null },
                       { QStringLiteral("message"), QStringLiteral("Lunch & back") } } };
        // DoNotDisturb is sent as "dnd". The custom message carries the emoji as "statusIcon", and
        // clearAt is computed from the end of the current day.
        QTest::newRow("do not disturb, custom message with emoji until the end of the day")
            << SetCase { .status = UserStatus({}, QStringLiteral("Focus"), QStringLiteral("🎧"), OnlineStatus::DoNotDisturb,
                             false, endOf(QStringLiteral("day"))),
                   .paths = { statusPath + QStringLiteral("/status"), statusPath + QStringLiteral("/message/custom") },
                   .statusBody = { { QStringLiteral("statusType"), QStringLiteral("dnd") } },
                   .messageBody = { { QStringLiteral("statusIcon"), QStringLiteral("🎧") },
                       { QStringLiteral("message"), QStringLiteral("Focus") } },
                   .clearAt = endOf(QStringLiteral("day")) };
    }

    void testSetUserStatus()
    {
        QFETCH(SetCase, row);
        enableUserStatus();
        auto connector = makeConnector();
        // Fetching first gives the connector the current state, Online. The rows expect no state
        // PUT when the new state equals this one.
        fetch(*connector);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        // Clearing the recorded requests keeps the fetches above out of the PUT checks below.
        _server->clearRecordedRequests();

        // "before" and "after" bracket the call, so a clear-at computed during it can be bounded
        // on both sides.
        const auto before = QDateTime::currentDateTime();
        connector->setUserStatus(row.status);
        // Guarded while either request runs.
        connector->setUserStatus(row.status);
        // userStatusSet is expected once per PUT, so the second, guarded call must add none.
        QTRY_COMPARE_WITH_TIMEOUT(set.size(), row.paths.size(), TestUtils::scaledMs(15000));
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, TestUtils::scaledMs(15000)); // the message set reads the whole status back
        const auto after = QDateTime::currentDateTime();
        QCOMPARE(errors.size(), 0);

        // Each PUT below the status path is recorded. Expected paths are then looked up one by
        // one, so their order is not checked.
        const auto puts = _server->recordedRequests("PUT", statusPath);
        QCOMPARE(puts.size(), row.paths.size());
        for (const auto &path : std::as_const(row.paths)) {
            const auto it = std::find_if(puts.cbegin(), puts.cend(), [&](const auto &r) { return r.path == path; });
            QVERIFY2(it != puts.cend(), qPrintable(path));
            QCOMPARE(it->header("Content-Type"), QByteArray("application/json"));
            // Every PUT must ask for JSON through the "format=json" query and send a JSON body.
            QCOMPARE(it->query, QByteArray("format=json"));
            auto body = bodyOf(*it);
            if (path.endsWith(QLatin1String("/status"))) {
                // A state PUT body is compared whole, e.g. {"statusType":"away"}.
                QCOMPARE(body, row.statusBody);
                continue;
            }
            // A message PUT always carries "clearAt", as null when there is none. take() removes
            // it so the rest can be compared exactly.
            QVERIFY(body.contains(QStringLiteral("clearAt")));
            const auto clearAt = body.take(QStringLiteral("clearAt"));
            QCOMPARE(body, row.messageBody);
            if (!row.clearAt) {
                QVERIFY(clearAt.isNull());
            } else {
                QVERIFY(clearAt.isDouble());
                // The value must lie between the clear-at computed at "before" and at "after".
                // With period(3600) and "before" at 10:00:00, it is at least 11:00:00 as epoch
                // seconds.
                QVERIFY(clearAt.toInteger() >= OcsUserStatusConnector::clearAtTimestamp(*row.clearAt, before));
                QVERIFY(clearAt.toInteger() <= OcsUserStatusConnector::clearAtTimestamp(*row.clearAt, after));
            }
        }

        const auto status = connector->userStatus();
        QCOMPARE(status.state(), row.status.state());
        QCOMPARE(status.messagePredefined(), row.status.messagePredefined());
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(),
            row.statusBody.value(QStringLiteral("statusType")).toString(QStringLiteral("online")));
        if (row.status.messagePredefined()) {
            QCOMPARE(status.id(), row.status.id());
            // The predefined row sends only the id "meeting". Its message text "In a meeting"
            // comes back from the server through the read-back fetch.
            QCOMPARE(status.message(), QStringLiteral("In a meeting"));
        } else {
            QCOMPARE(status.message(), row.status.message());
            QCOMPARE(status.icon(), row.status.icon());
        }
        // Only the presence of a clear-at is compared here; its seconds were checked against the
        // request body above.
        QCOMPARE(status.clearAt().isValid(), row.clearAt.isValid());
    }

    // The state's request answered late or refused, after the message's: the status read back
    // is the server's once both have ended, not the state from before.
    void testReadBackAfterBothRequests_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<OnlineStatus>("expected");
        QTest::newRow("state answered late") << false << OnlineStatus::DoNotDisturb;
        QTest::newRow("state refused") << true << OnlineStatus::Online;
    }

    void testReadBackAfterBothRequests()
    {
        QFETCH(bool, refused);
        QFETCH(OnlineStatus, expected);
        enableUserStatus();
        auto connector = makeConnector();
        fetch(*connector);
        QCOMPARE(connector->userStatus().state(), OnlineStatus::Online);
        if (refused) {
            // A 500 on the state PUT makes it fail while the message PUT succeeds.
            QVERIFY(_server->injectStatus("PUT", statusPath + QStringLiteral("/status"), 500));
        } else {
            // A 1000 ms delay on the state PUT lets the message PUT end first.
            QVERIFY(_server->injectDelay("PUT", statusPath + QStringLiteral("/status"), 1000));
        }
        QSignalSpy fetched(connector.get(), &UserStatusConnector::userStatusFetched);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        connector->setUserStatus(UserStatus({}, QStringLiteral("Focus"), {}, OnlineStatus::DoNotDisturb, false, {}));
        // Each of the two requests ends either as userStatusSet or as an error, so together they
        // must reach exactly 2.
        QTRY_COMPARE_WITH_TIMEOUT(set.size() + errors.size(), 2, TestUtils::scaledMs(15000));
        // One read-back fetch is expected, after both requests have ended.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, TestUtils::scaledMs(15000));
        QCOMPARE(errors.size(), refused ? 1 : 0);
        // When the state PUT was late, the read-back already shows dnd. When it was refused, the
        // server's Online comes back, not the DoNotDisturb that was asked for.
        QCOMPARE(fetched.constFirst().constFirst().value<UserStatus>().state(), expected);
        QCOMPARE(fetched.constFirst().constFirst().value<UserStatus>().message(), QStringLiteral("Focus"));
        QCOMPARE(connector->userStatus().state(), expected);
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), refused ? QStringLiteral("online") : QStringLiteral("dnd"));
    }

    void testClearMessageKeepsState()
    {
        enableUserStatus();
        setServerStatus({ { QStringLiteral("status"), QStringLiteral("busy") },
            { QStringLiteral("message"), QStringLiteral("Deadline") }, { QStringLiteral("icon"), QStringLiteral("⏰") },
            { QStringLiteral("clearAt"), 1900000000 } });
        auto connector = makeConnector();
        fetch(*connector);
        QSignalSpy cleared(connector.get(), &UserStatusConnector::messageCleared);
        // Clearing removes only the message, through a DELETE below the status path.
        connector->clearMessage();
        QVERIFY(cleared.wait(TestUtils::userWaitMs));
        const auto status = connector->userStatus();
        // The Busy state fetched before the clear is kept.
        QCOMPARE(status.state(), OnlineStatus::Busy);
        QVERIFY(status.message().isEmpty() && status.icon().isEmpty() && status.id().isEmpty());
        QVERIFY(!status.clearAt());
        // The server's stored message must be null after the DELETE.
        QVERIFY(serverStatus().value(QStringLiteral("message")).isNull());
        QCOMPARE(_server->recordedRequestsTo("DELETE", statusPath + QStringLiteral("/message")).size(), 1);

        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        // A 500 on the DELETE must emit CouldNotClearMessage. messageCleared stays at the single
        // emission from the first clear.
        _server->injectStatus("DELETE", statusPath + QStringLiteral("/message"), 500);
        connector->clearMessage();
        QVERIFY(errors.wait(TestUtils::userWaitMs));
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotClearMessage);
        QCOMPARE(cleared.size(), 1);
    }

    void testRefusedWithoutCapability()
    {
        // The app off: nothing leaves the client.
        const int mark = _server->requestMark();
        auto connector = makeConnector();
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        connector->setUserStatus(UserStatus({}, QStringLiteral("Hi"), {}, OnlineStatus::Away, false, {}));
        // The three refusals are counted without waiting, so each is emitted during the call
        // itself and before any request is made.
        QCOMPARE(errors.size(), 3);
        for (const auto &args : std::as_const(errors)) {
            QCOMPARE(args.first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        }
        // Without capabilities the busy status is reported as unsupported.
        QVERIFY(!connector->supportsBusyStatus());

        // Without emojis a custom message is refused; a state change still goes out.
        enableUserStatus({ { QStringLiteral("supportsEmoji"), false }, { QStringLiteral("supportsBusy"), false } });
        connector = makeConnector();
        QVERIFY(!connector->supportsBusyStatus());
        QSignalSpy refused(connector.get(), &UserStatusConnector::error);
        QSignalSpy set(connector.get(), &UserStatusConnector::userStatusSet);
        connector->setUserStatus(UserStatus({}, QStringLiteral("Hi"), {}, OnlineStatus::Away, false, {}));
        // The emoji refusal arrives synchronously, before the state PUT's userStatusSet.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().first().value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        QVERIFY(set.wait(TestUtils::userWaitMs));
        QCOMPARE(_server->requestCount("PUT", statusPath + QStringLiteral("/message/custom"), mark), 0);
        // Only the state PUT reaches the server; the custom message is never sent.
        QCOMPARE(_server->requestCount("PUT", statusPath + QStringLiteral("/status"), mark), 1);
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    }

    void testPredefinedFetchGuardAndFailure()
    {
        enableUserStatus();
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy errors(connector.get(), &UserStatusConnector::error);
        const int mark = _server->requestMark();
        // A 500 ms delay keeps the first predefined fetch running while the second call arrives.
        _server->injectDelay("GET", predefinedPath, 500);
        connector->fetchPredefinedStatuses();
        connector->fetchPredefinedStatuses();
        QVERIFY(fetched.wait(TestUtils::userWaitMs));
        QCOMPARE(_server->requestCount("GET", predefinedPath, mark), 1);
        QCOMPARE(fetched.size(), 1);
        // Without a "predefined" setting the served list yields five statuses.
        QCOMPARE(fetched.first().first().value<QList<UserStatus>>().size(), 5);

        // A 503 on the predefined fetch must emit CouldNotFetchPredefinedUserStatuses and add no
        // fetched signal.
        _server->injectStatus("GET", predefinedPath, 503);
        connector->fetchPredefinedStatuses();
        QVERIFY(errors.wait(TestUtils::userWaitMs));
        QCOMPARE(errors.first().first().value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses);
        QCOMPARE(fetched.size(), 1);
    }

    void testConnectorDoesNotKeepAccount()
    {
        // The weak pointer observes the account without keeping it alive.
        QWeakPointer<Account> weak = _account;
        auto connector = makeConnector();
        _account.clear();
        // The account is gone once the test drops its reference, so makeConnector's connector held
        // no strong reference to it.
        QVERIFY(weak.isNull());
        // A request after the account went sends nothing and does not crash.
        connector->clearMessage();
    }

    // The account is dropped while its connector's requests run: the last request to end holds
    // the last reference to the account, which takes its connector with it.
    void testAccountGoesWhileRequestsRun()
    {
        enableUserStatus();
        // QPointer goes null when the account's connector is destroyed, and the spy below sees the
        // destroyed signal.
        QPointer<UserStatusConnector> connector = _account->userStatusConnector().get();
        QVERIFY(connector);
        QSignalSpy gone(connector.data(), &QObject::destroyed);
        const int mark = _server->requestMark();
        // A 300 ms delay keeps the fetch in flight when the account is dropped.
        QVERIFY(_server->injectDelay("GET", statusPath, 300));
        connector->fetchUserStatus();
        connector->fetchPredefinedStatuses();
        UserStatus status;
        status.setState(OnlineStatus::Away);
        status.setMessage(QStringLiteral("Gone"));
        // A state change with a custom message, so the set sends requests of its own alongside the
        // two fetches.
        connector->setUserStatus(status);
        QWeakPointer<Account> weak = _account;
        _account.clear();
        QVERIFY(!weak.isNull()); // the requests hold it
        // The connector is destroyed only after the pending requests end and release the account.
        // The scaled 20 s limit covers the injected delay.
        QTRY_VERIFY_WITH_TIMEOUT(gone.size() == 1, TestUtils::scaledMs(20000));
        QVERIFY(weak.isNull());
        // Only the explicitly started fetch reaches the status path after the mark. No further
        // GET, such as a read-back after the set, is counted.
        QCOMPARE(_server->requestCount("GET", statusPath, mark), 1);
    }
};

// Runs the tests without a GUI, on a core application whose event loop delivers the network
// replies and the spied signals.
QTEST_GUILESS_MAIN(TestOcsUserStatusConnector)
#include "test_ocsuserstatusconnector.moc"
