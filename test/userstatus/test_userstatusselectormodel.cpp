// The status dialog's model against the test server's user-status app, through the account's
// connector as the tray's user list hands it out: binding by index, editing, sending and what each
// answer of the connector makes of it, the state before the account's status is known, the error
// texts, and the clear-at choices and texts.

#include "accountfixture.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "tray/usermodel.h"
#include "userstatus/userstatusselectormodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace TWC;
using OnlineStatus = UserStatus::OnlineStatus;
using ClearStage = UserStatusSelectorModel::ClearStageType;
using Error = UserStatusConnector::Error;

namespace {

// Endpoints of the test server's user-status app; requests are counted and faults injected against
// these paths.
const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const QString predefinedPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses");
const QString pizza = QStringLiteral("\U0001F355");

// A clock that always returns one instant, so clear-at texts computed from "now" are stable across
// runs.
class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(QDateTime now)
        : _now(std::move(now))
    {
    }
    QDateTime currentDateTime() const override { return _now; }
    QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// Gives the three counted texts visible plural forms: "[n minutes]", "[1 minute]".
class PluralCatalogue : public QTranslator
{
public:
    // Handles only this model's texts that carry a count; for the rest it returns an empty string,
    // so the source text is kept. For "%n minute(s)" it gives "[2 minutes]" when n is 2 and "[1
    // minute]" when n is 1.
    QString translate(const char *context, const char *source, const char *, int n) const override
    {
        if (QByteArray(context) != "TWC::UserStatusSelectorModel" || n < 0) {
            return {};
        }
        auto text = QString::fromUtf8(source);
        text.replace(QStringLiteral("(s)"), n == 1 ? QString() : QStringLiteral("s"));
        return QLatin1Char('[') + text.replace(QStringLiteral("%n"), QString::number(n)) + QLatin1Char(']');
    }
    // A QTranslator with nothing loaded reports itself as empty.
    bool isEmpty() const override { return false; }
};

// Only the field that matches the type gets the value, the others stay zero: (Period, 7200) gives
// period 7200 and timestamp 0; endof matters only for EndOf.
ClearAt clearAtOf(ClearAtType type, qint64 value, const QString &endof = {})
{
    ClearAt clearAt;
    clearAt.type = type;
    clearAt.period = type == ClearAtType::Period ? static_cast<int>(value) : 0;
    clearAt.timestamp = type == ClearAtType::Timestamp ? static_cast<quint64>(value) : 0;
    clearAt.endof = endof;
    return clearAt;
}

struct OutcomeCase
{
    bool emojiSupported = true;
    // The state to end with; a row equal to the server's Away goes through setUserStatus instead
    // of the state setter.
    OnlineStatus state; // the server's state is away
    QString faultPath = {}; // answered 500
    // faultVerb together with faultPath selects the one request that init's server answers with
    // 500.
    QByteArray faultVerb = "PUT";
    bool clear = false;
    int connectorSuccesses; // userStatusSet or messageCleared the connector reports
    int connectorErrors;
    QString error = {};
};

} // namespace

Q_DECLARE_METATYPE(OutcomeCase)
Q_DECLARE_METATYPE(Optional<ClearAt>)

class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    TestUtils::TempFolder _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    std::unique_ptr<FolderMan> _folderMan;
    AccountStatePtr _state;

    // Looked up on every use, because renewConnector makes the account build a new connector.
    std::shared_ptr<UserStatusConnector> connector() const { return UserModel::instance()->userStatusConnector(0); }

    QJsonObject serverStatus()
    {
        // The status the server holds for the test user, read back after sends to see what
        // arrived.
        return _server->userStatusApp().value(QStringLiteral("statuses")).toObject().value(_server->user()).toObject();
    }

    // A model bound through the connector constructor whose fetched status has arrived.
    std::unique_ptr<UserStatusSelectorModel> loadedModel()
    {
        // The connector constructor starts the model's own fetch; the predefined spy is attached
        // before any waiting so its emission cannot be missed.
        auto model = std::make_unique<UserStatusSelectorModel>(connector());
        QSignalSpy predefined(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        if (model->userStatusMessage() != QStringLiteral("Lunch")) {
            QSignalSpy fetched(model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged);
            // QVERIFY returns from the function it is in; wrapping it in a void lambda lets a
            // failure be recorded here while this function still returns a value.
            [&] { QVERIFY(fetched.wait(TestUtils::scaledMs(20000))); }();
        }
        if (predefined.isEmpty()) {
            [&] { QVERIFY(predefined.wait(TestUtils::scaledMs(20000))); }();
        }
        return model;
    }

    // The account's capabilities again, so that its connector is made anew with them.
    void renewConnector(const QJsonObject &settings)
    {
        // The test server must return a non-empty result for the new settings.
        QVERIFY(!_server->setUserStatusApp(settings).isEmpty());
        _state->account()->setCapabilities(_server->capabilities().toVariantMap());
        QVERIFY(connector());
        waitForAccountFetch();
    }

    // The account's connector fetches once when it is made; a model's fetch would be skipped
    // while that one runs.
    void waitForAccountFetch()
    {
        // init stored "Lunch" as the message, so seeing it on the connector marks the account's
        // own fetch as finished.
        QTRY_COMPARE_WITH_TIMEOUT(connector()->userStatus().message(), QStringLiteral("Lunch"), TestUtils::scaledMs(20000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.holdConfiguration());
        // Silences one warning category during the run.
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.sync.clientsideencryption.warning=false"));
        AccountFixture::startServer(_server, _noKeychain);
        QVERIFY(_server->isRunning());
        _folderMan = std::make_unique<FolderMan>();
    }

    void init()
    {
        // Each test starts from a freshly reset server whose user is away with message "Lunch",
        // the pizza icon and a fixed clearAt that stateBeforeStatusArrives expects back.
        QVERIFY(_server->reset());
        QVERIFY(!_server->setUserStatusApp({ { QStringLiteral("enabled"), true }, { QStringLiteral("user"), _server->user() },
                                               { QStringLiteral("status"),
                                                   QJsonObject { { QStringLiteral("status"), QStringLiteral("away") },
                                                       { QStringLiteral("message"), QStringLiteral("Lunch") },
                                                       { QStringLiteral("icon"), pizza },
                                                       { QStringLiteral("clearAt"), 4102444800LL } } } })
                     .isEmpty());
        AccountManager::instance()->addAccount(AccountFixture::makeAccount(*_server));
        _state = AccountManager::instance()->accounts().constFirst();
        TWC_TRY_VERIFY(_state->isConnected());
        QVERIFY(connector());
        waitForAccountFetch();
    }

    void cleanup()
    {
        // The test's own reference is dropped before the accounts are deleted.
        _state.reset();
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

    void parentOnlyDefaults()
    {
        // Made without a connector, it shows the defaults of an unbound model.
        UserStatusSelectorModel model;
        QCOMPARE(model.userIndex(), -1);
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        QVERIFY(model.userStatusMessage().isEmpty());
        QVERIFY(model.userStatusEmoji().isEmpty());
        QVERIFY(model.predefinedStatuses().isEmpty());
        QVERIFY(model.errorMessage().isEmpty());
        QVERIFY(!model.busyStatusSupported());
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
        // Unbound: writing the state and sending change nothing.
        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        model.setOnlineStatus(OnlineStatus::Away);
        model.setUserStatus();
        model.clearUserStatus();
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        QCOMPARE(changed.count(), 0);
    }

    // Binding by index loads both lists; a negative index keeps the binding, the same index
    // binds again with one set of connections, an index without connector unbinds.
    void bindingByIndex()
    {
        UserStatusSelectorModel model;
        QSignalSpy index(&model, &UserStatusSelectorModel::userIndexChanged);
        QSignalSpy busy(&model, &UserStatusSelectorModel::busyStatusSupportedChanged);
        QSignalSpy predefined(&model, &UserStatusSelectorModel::predefinedStatusesChanged);
        QSignalSpy errors(&model, &UserStatusSelectorModel::errorMessageChanged);
        // The index and the busy capability change at once; the status and the predefined list
        // arrive later.
        model.setUserIndex(0);
        QCOMPARE(index.count(), 1);
        QCOMPARE(busy.count(), 1);
        QVERIFY(model.busyStatusSupported());
        QTRY_COMPARE_WITH_TIMEOUT(model.userStatusMessage(), QStringLiteral("Lunch"), TestUtils::scaledMs(20000));
        QCOMPARE(model.userStatusEmoji(), pizza);
        QCOMPARE(model.onlineStatus(), OnlineStatus::Away);
        QTRY_COMPARE_WITH_TIMEOUT(predefined.count(), 1, TestUtils::scaledMs(20000));
        // The test server offers five predefined statuses.
        QCOMPARE(model.predefinedStatuses().size(), 5);

        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.userstatusdialogmodel"));
            // The invalid index is logged in the model's own wording, double space included, and
            // ignored.
            model.setUserIndex(-3);
            QVERIFY(log.contains(QStringLiteral("Invalid user index:  -3")));
        }
        QCOMPARE(model.userIndex(), 0);
        QCOMPARE(index.count(), 1);
        QCOMPARE(busy.count(), 1);

        // Counting from this mark ignores every request sent before the rebind.
        const int mark = _server->requestMark();
        QVERIFY(_server->injectStatus("GET", predefinedPath, 500));
        // Binding to the same index again counts as a change and refetches both the status and the
        // predefined list once each.
        model.setUserIndex(0);
        QCOMPARE(index.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, TestUtils::scaledMs(20000));
        QCOMPARE(model.errorMessage(),
            QStringLiteral("Could not fetch predefined statuses. Make sure you are connected to the server."));
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestCount("GET", statusPath, mark), 1, TestUtils::scaledMs(20000));
        QCOMPARE(_server->requestCount("GET", predefinedPath, mark), 1);
        // One set of connections: a second error reaches the model once.
        emit connector()->error(Error::CouldNotSetUserStatus);
        QCOMPARE(errors.count(), 2);

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.userstatusdialogmodel"));
        // Index 5 has no connector: the index is kept, busy support drops to false, the shown
        // status stays, and the state setter no longer takes effect.
        model.setUserIndex(5);
        QCOMPARE(model.userIndex(), 5);
        QCOMPARE(index.count(), 3);
        QVERIFY(log.contains(QStringLiteral("No user status connector set")));
        QVERIFY(!model.busyStatusSupported());
        QCOMPARE(busy.count(), 2);
        QCOMPARE(model.userStatusMessage(), QStringLiteral("Lunch"));
        model.setOnlineStatus(OnlineStatus::Online);
        QCOMPARE(model.onlineStatus(), OnlineStatus::Away);
    }

    // Edits stay in the model: no request, the signals and the predefined flag as specified.
    void editingSendsNothing()
    {
        auto model = loadedModel();
        const int mark = _server->requestMark();
        QSignalSpy changed(model.get(), &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy clearAt(model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged);

        // The first predefined status from the server supplies message, icon and clear-at.
        const auto predefined = model->predefinedStatuses().constFirst();
        model->setPredefinedStatus(predefined);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(clearAt.count(), 1);
        QCOMPARE(model->userStatusMessage(), predefined.message());
        QCOMPARE(model->userStatusEmoji(), predefined.icon());
        QCOMPARE(model->clearAtDisplayString(), model->clearAtReadable(predefined));
        QCOMPARE(model->onlineStatus(), OnlineStatus::Away);

        // A clear-at choice keeps the status predefined and touches only the clear-at text.
        model->setClearAt(ClearStage::Today);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(clearAt.count(), 2);
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("Today"));

        // Setting the same message text still emits userStatusChanged, unlike setting the same
        // online state below.
        model->setUserStatusMessage(model->userStatusMessage());
        QCOMPARE(changed.count(), 2);
        model->setUserStatusEmoji(QStringLiteral("\U0001F31E"));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(clearAt.count(), 2);
        QCOMPARE(model->onlineStatus(), OnlineStatus::Away);
        model->setOnlineStatus(OnlineStatus::Away); // the same state: nothing
        QCOMPARE(changed.count(), 3);

        // Sent now as a custom message (no longer predefined), with what was edited.
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->setUserStatus();
        QVERIFY(finished.wait(TestUtils::scaledMs(20000)));
        const auto puts = _server->recordedRequests("PUT", statusPath);
        QCOMPARE(puts.size(), 1);
        // One PUT to the custom-message path; as the next checks show, it carries the new icon
        // with the predefined message.
        QCOMPARE(puts.constFirst().path, statusPath + QStringLiteral("/message/custom"));
        QCOMPARE(serverStatus().value(QStringLiteral("icon")).toString(), QStringLiteral("\U0001F31E"));
        QCOMPARE(serverStatus().value(QStringLiteral("message")).toString(), predefined.message());
        // Exactly one PUT under the status path since the mark, so no state request went out while
        // the state was unchanged.
        QCOMPARE(_server->requestCount("PUT", statusPath, mark, TestUtils::TestServer::PathMatch::Prefix), 1);
    }

    // Another online state sends the whole edited status at once.
    void onlineStatusSendsEditedStatus()
    {
        auto model = loadedModel();
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        QSignalSpy changed(model.get(), &UserStatusSelectorModel::userStatusChanged);
        model->setUserStatusMessage(QStringLiteral("Focus time"));
        model->setClearAt(ClearStage::HalfHour);
        model->setOnlineStatus(OnlineStatus::DoNotDisturb);
        // The message and the state each emit once; setClearAt adds no userStatusChanged.
        QCOMPARE(changed.count(), 2);
        // The state and the message are two requests, each answered on its own.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, TestUtils::scaledMs(20000));
        const auto status = serverStatus();
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(status.value(QStringLiteral("message")).toString(), QStringLiteral("Focus time"));
        QCOMPARE(status.value(QStringLiteral("icon")).toString(), pizza);
        const auto message = _server->recordedRequestsTo("PUT", statusPath + QStringLiteral("/message/custom"));
        QCOMPARE(message.size(), 1);
        // The half-hour choice is sent as a positive clearAt.
        QVERIFY(QJsonDocument::fromJson(message.constFirst().body).object().value(QStringLiteral("clearAt")).toInteger() > 0);
    }

    void outcomes_data()
    {
        QTest::addColumn<OutcomeCase>("row");
        const auto setText = QStringLiteral("Could not set status. Make sure you are connected to the server.");
        // Online differs from the server's Away, so the state setter sends both requests and two
        // successes come back.
        QTest::newRow("state and message") << OutcomeCase { .state = OnlineStatus::Online, .connectorSuccesses = 2, .connectorErrors = 0 };
        // Away equals the current state, so setUserStatus sends only the message request.
        QTest::newRow("message only") << OutcomeCase { .state = OnlineStatus::Away, .connectorSuccesses = 1, .connectorErrors = 0 };
        QTest::newRow("message refused")
            << OutcomeCase { .state = OnlineStatus::Online, .faultPath = statusPath + QStringLiteral("/message/custom"),
                   .connectorSuccesses = 1, .connectorErrors = 1, .error = setText };
        QTest::newRow("state refused")
            << OutcomeCase { .state = OnlineStatus::Invisible, .faultPath = statusPath + QStringLiteral("/status"),
                   .connectorSuccesses = 1, .connectorErrors = 1, .error = setText };
        // Both requests go out; the server refuses the message, which the connector reports as
        // EmojisNotSupported, and takes the state, so one success still finishes the dialog.
        QTest::newRow("no emoji support")
            << OutcomeCase { .emojiSupported = false, .state = OnlineStatus::Online, .connectorSuccesses = 1, .connectorErrors = 1,
                   .error = QStringLiteral("Emojis are not supported. Some status functionality may not work.") };
        // A clear row calls clearUserStatus; the injected 500 on the DELETE is reported as a
        // failure to clear.
        QTest::newRow("clear refused")
            << OutcomeCase { .state = OnlineStatus::Away, .faultPath = statusPath + QStringLiteral("/message"), .faultVerb = "DELETE",
                   .clear = true, .connectorSuccesses = 0, .connectorErrors = 1,
                   .error = QStringLiteral("Could not clear status message. Make sure you are connected to the server.") };
        QTest::newRow("cleared") << OutcomeCase { .state = OnlineStatus::Away, .clear = true, .connectorSuccesses = 1, .connectorErrors = 0 };
    }

    // Every success the connector reports finishes (a changed state and the message are two
    // requests, two successes); every error shows its text. A server without emoji support
    // refuses the message but takes the state, and the dialog closes on that.
    void outcomes()
    {
        QFETCH(OutcomeCase, row);
        // Rebuilds the connector with this row's emoji support before the model binds to it.
        renewConnector({ { QStringLiteral("supportsEmoji"), row.emojiSupported } });
        auto model = loadedModel();
        if (!row.faultPath.isEmpty()) {
            QVERIFY(_server->injectStatus(row.faultVerb, row.faultPath, 500));
        }
        auto con = connector();
        // Clear rows count messageCleared, every other row userStatusSet.
        QSignalSpy successes(con.get(), row.clear ? &UserStatusConnector::messageCleared : &UserStatusConnector::userStatusSet);
        QSignalSpy errors(con.get(), &UserStatusConnector::error);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        QStringList errorTexts;
        // Records each error text as it is announced, so that emptying it before a request shows
        // up as its own entry.
        connect(model.get(), &UserStatusSelectorModel::errorMessageChanged, this,
            [&] { errorTexts.append(model->errorMessage()); });
        if (row.clear) {
            model->clearUserStatus();
        } else if (row.state != model->onlineStatus()) {
            model->setOnlineStatus(row.state);
        } else {
            model->setUserStatus();
        }
        // Waits until both counts reach the row's values, in whatever order the answers come.
        QTRY_VERIFY_WITH_TIMEOUT(successes.count() == row.connectorSuccesses && errors.count() == row.connectorErrors, TestUtils::scaledMs(20000));
        QCOMPARE(finished.count(), row.connectorSuccesses);
        QCOMPARE(model->errorMessage(), row.error);
        // Sending and clearing empty the text before the request, the state's setter does not.
        const bool viaStateSetter = !row.clear && row.state != OnlineStatus::Away;
        // "message only" goes through setUserStatus and gives [""]; "message refused" goes through
        // the state setter and gives only the set error text.
        QCOMPARE(errorTexts, (viaStateSetter ? QStringList {} : QStringList { QString() })
                + (row.error.isEmpty() ? QStringList {} : QStringList { row.error }));
    }

    // Until the account's status has arrived, the edited status is not the account's: a state
    // written then would be sent with an empty message and erase the server's. The state cannot
    // be written then, so nothing shows it as chosen; once the status is here it is sent with
    // the server's message, emoji and clear-at.
    void stateBeforeStatusArrives()
    {
        // init has already waited for the account's fetch, so the fetch this model starts itself
        // is the one it waits on.
        UserStatusSelectorModel model(connector());
        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        QSignalSpy finished(&model, &UserStatusSelectorModel::finished);
        model.setOnlineStatus(OnlineStatus::DoNotDisturb);
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        QCOMPARE(changed.count(), 0);

        // The fetched status arrives and the shown state becomes the server's Away, not the
        // refused DoNotDisturb.
        QTRY_COMPARE_WITH_TIMEOUT(model.userStatusMessage(), QStringLiteral("Lunch"), TestUtils::scaledMs(20000));
        QCOMPARE(model.onlineStatus(), OnlineStatus::Away);
        QCOMPARE(_server->recordedRequests("PUT", statusPath).size(), 0);
        QCOMPARE(finished.count(), 0);

        model.setOnlineStatus(OnlineStatus::DoNotDisturb);
        QCOMPARE(model.onlineStatus(), OnlineStatus::DoNotDisturb);
        // State and message are two requests, two successes, two finished signals.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, TestUtils::scaledMs(20000));
        const auto status = serverStatus();
        QCOMPARE(status.value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(status.value(QStringLiteral("message")).toString(), QStringLiteral("Lunch"));
        QCOMPARE(status.value(QStringLiteral("icon")).toString(), pizza);
        const auto message = _server->recordedRequestsTo("PUT", statusPath + QStringLiteral("/message/custom"));
        QCOMPARE(message.size(), 1);
        // The server's own clearAt goes back unchanged with the message.
        QCOMPARE(QJsonDocument::fromJson(message.constFirst().body).object().value(QStringLiteral("clearAt")).toInteger(),
            4102444800LL);
    }

    // When that status cannot be fetched, the state stays unwritable: nothing is sent, nothing
    // shows a state the server never got, and the fetch error is there to read.
    void stateWhenFetchFails()
    {
        // Injected before the model is made, so the fetch this model starts fails.
        QVERIFY(_server->injectStatus("GET", statusPath, 500));
        UserStatusSelectorModel model(connector());
        QSignalSpy errors(&model, &UserStatusSelectorModel::errorMessageChanged);
        model.setOnlineStatus(OnlineStatus::Busy);
        // Waits for the fetch error, after which the state is still unwritable.
        QVERIFY(errors.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(model.errorMessage(), QStringLiteral("Could not fetch status. Make sure you are connected to the server."));
        // A write after the failure is ignored as well: the shown state stays the default Online
        // and no PUT is recorded.
        model.setOnlineStatus(OnlineStatus::Busy);
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        QCOMPARE(_server->recordedRequests("PUT", statusPath).size(), 0);
    }

    void errorTexts_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("fetch") << Error::CouldNotFetchUserStatus
                               << QStringLiteral("Could not fetch status. Make sure you are connected to the server.");
        QTest::newRow("predefined") << Error::CouldNotFetchPredefinedUserStatuses
                                    << QStringLiteral("Could not fetch predefined statuses. Make sure you are connected to the server.");
        QTest::newRow("unsupported") << Error::UserStatusNotSupported
                                     << QStringLiteral("Status feature is not supported. You will not be able to set your status.");
        QTest::newRow("emoji") << Error::EmojisNotSupported
                               << QStringLiteral("Emojis are not supported. Some status functionality may not work.");
        QTest::newRow("set") << Error::CouldNotSetUserStatus
                             << QStringLiteral("Could not set status. Make sure you are connected to the server.");
        QTest::newRow("clear") << Error::CouldNotClearMessage
                               << QStringLiteral("Could not clear status message. Make sure you are connected to the server.");
    }

    // Each error has its text, announced every time, also when it repeats.
    void errorTexts()
    {
        QFETCH(Error, error);
        QFETCH(QString, text);
        auto model = loadedModel();
        QSignalSpy changed(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        // The same error twice: errorMessageChanged fires both times even though the text does not
        // change.
        emit connector()->error(error);
        emit connector()->error(error);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(model->errorMessage(), text);
    }

    void durationTexts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // Anything under 60 seconds, zero and negative included, reads as less than a minute.
        QTest::newRow("59") << 59 << QStringLiteral("Less than a minute");
        QTest::newRow("0") << 0 << QStringLiteral("Less than a minute");
        QTest::newRow("negative") << -600 << QStringLiteral("Less than a minute");
        QTest::newRow("60") << 60 << QStringLiteral("[1 minute]");
        // Above that, counts round up within their unit: 61 s gives 2 minutes, 3599 s gives 60
        // minutes, 3601 s gives 2 hours; the unit changes at 3600 and 86400.
        QTest::newRow("61") << 61 << QStringLiteral("[2 minutes]");
        QTest::newRow("1800") << 1800 << QStringLiteral("[30 minutes]");
        QTest::newRow("3599") << 3599 << QStringLiteral("[60 minutes]");
        QTest::newRow("3600") << 3600 << QStringLiteral("[1 hour]");
        QTest::newRow("3601") << 3601 << QStringLiteral("[2 hours]");
        QTest::newRow("14400") << 14400 << QStringLiteral("[4 hours]");
        QTest::newRow("86399") << 86399 << QStringLiteral("[24 hours]");
        QTest::newRow("86400") << 86400 << QStringLiteral("[1 day]");
        QTest::newRow("86401") << 86401 << QStringLiteral("[2 days]");
    }

    // A period clear-at reads as its duration, counted with plural forms.
    void durationTexts()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        PluralCatalogue catalogue;
        // The text is read and the catalogue removed before QCOMPARE, so a failing comparison,
        // which returns early, never leaves the catalogue installed.
        QCoreApplication::installTranslator(&catalogue);
        const UserStatus status({}, {}, {}, OnlineStatus::Online, false, clearAtOf(ClearAtType::Period, seconds));
        UserStatusSelectorModel model(status);
        const auto shown = model.clearAtDisplayString();
        QCoreApplication::removeTranslator(&catalogue);
        QCOMPARE(shown, text);
    }

    void readableClearAt_data()
    {
        // The same instant the fixed clock returns in readableClearAt, so timestamps are set
        // relative to it.
        const auto now = QDateTime::fromSecsSinceEpoch(1700000000);
        QTest::addColumn<Optional<ClearAt>>("clearAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << Optional<ClearAt>() << QStringLiteral("Don't clear");
        // Without the plural catalogue the "(s)" source form shows as it is: 7200 s reads "2
        // hour(s)".
        QTest::newRow("period") << Optional<ClearAt>(clearAtOf(ClearAtType::Period, 7200)) << QStringLiteral("2 hour(s)");
        QTest::newRow("day") << Optional<ClearAt>(clearAtOf(ClearAtType::EndOf, 0, QStringLiteral("day"))) << QStringLiteral("Today");
        QTest::newRow("week") << Optional<ClearAt>(clearAtOf(ClearAtType::EndOf, 0, QStringLiteral("week")))
                              << QStringLiteral("This week");
        // EndOf with an empty end reads like no clear-at at all.
        QTest::newRow("empty end") << Optional<ClearAt>(clearAtOf(ClearAtType::EndOf, 0)) << QStringLiteral("Don't clear");
        // Ninety seconds ahead rounds up to two minutes, as periods do; a time in the past reads
        // as less than a minute.
        QTest::newRow("90 s ahead") << Optional<ClearAt>(clearAtOf(ClearAtType::Timestamp, now.toSecsSinceEpoch() + 90))
                                    << QStringLiteral("2 minute(s)");
        QTest::newRow("past") << Optional<ClearAt>(clearAtOf(ClearAtType::Timestamp, now.toSecsSinceEpoch() - 90))
                              << QStringLiteral("Less than a minute");
        // The low 32 bits count, as on the server.
        QTest::newRow("wrapped") << Optional<ClearAt>(clearAtOf(ClearAtType::Timestamp, now.toSecsSinceEpoch() + 90 + (1LL << 32)))
                                 << QStringLiteral("2 minute(s)");
    }

    // The edited status's clear-at and any status's through the invokable, on a fixed clock.
    void readableClearAt()
    {
        QFETCH(Optional<ClearAt>, clearAt);
        QFETCH(QString, text);
        const UserStatus status({}, {}, {}, OnlineStatus::Away, false, clearAt);
        // The model takes ownership of the clock; it is the "now" that timestamps are measured
        // from.
        UserStatusSelectorModel model(status, std::make_unique<FixedClock>(QDateTime::fromSecsSinceEpoch(1700000000)));
        QCOMPARE(model.clearAtDisplayString(), text);
        // A second model with an empty status reads any status through clearAtReadable with the
        // same clock.
        UserStatusSelectorModel other(UserStatus {}, std::make_unique<FixedClock>(QDateTime::fromSecsSinceEpoch(1700000000)));
        QCOMPARE(other.clearAtReadable(status), text);
    }

    // The six choices with enumeration-typed values, and what each stores.
    void clearStageTypes()
    {
        UserStatusSelectorModel model;
        // Each entry is a map with a "display" label and a "clearStageType" value.
        const auto stages = model.clearStageTypes();
        const QStringList labels { QStringLiteral("Don't clear"), QStringLiteral("30 minutes"), QStringLiteral("1 hour"),
            QStringLiteral("4 hours"), QStringLiteral("Today"), QStringLiteral("This week") };
        const QStringList shown { QStringLiteral("Don't clear"), QStringLiteral("30 minute(s)"), QStringLiteral("1 hour(s)"),
            QStringLiteral("4 hour(s)"), QStringLiteral("Today"), QStringLiteral("This week") };
        QCOMPARE(stages.size(), 6);
        for (int i = 0; i < stages.size(); ++i) {
            const auto entry = stages.at(i).toMap();
            QCOMPARE(entry.value(QStringLiteral("display")).toString(), labels.at(i));
            const auto value = entry.value(QStringLiteral("clearStageType"));
            // The value carries the enumeration type itself, not a plain int.
            QCOMPARE(value.metaType(), QMetaType::fromType<ClearStage>());
            // Positions equal enumeration values: "Don't clear" is 0 and "This week" is 5.
            QCOMPARE(static_cast<int>(value.value<ClearStage>()), i);
            model.setClearAt(value.value<ClearStage>());
            // Once stored, a choice reads back through the clear-at text, so 30 minutes shows as
            // "30 minute(s)" while its label says "30 minutes".
            QCOMPARE(model.clearAtDisplayString(), shown.at(i));
        }
    }
};

QTEST_MAIN(TestUserStatusSelectorModel)
#include "test_userstatusselectormodel.moc"
