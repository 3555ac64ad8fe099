// The sharee search against the test server, the sharee values, and the order of the share
// rows.

#include "accountfixture.h"
#include "filedetails/linkshare.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "sharingfixture.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

using namespace TWC;
using namespace SharingFixture;

namespace {

// One data row of testParse: the data part of the sharees answer, then the display text and type
// role the model must give each row in order.
struct ParseRow
{
    QJsonObject data {};
    QStringList shown {}; // display texts, the placeholder last
    QList<int> types {};
};

// Builds one sharee entry: a label plus a value object; the extra info key is written only for a
// non-null string, so QString() leaves it out while an empty literal sends an empty value.
QJsonObject entry(const QString &label, int type, const QString &with, const QString &info = {})
{
    QJsonObject value { { QStringLiteral("shareType"), type }, { QStringLiteral("shareWith"), with } };
    if (!info.isNull()) {
        value.insert(QStringLiteral("shareWithAdditionalInfo"), info);
    }
    return { { QStringLiteral("label"), label }, { QStringLiteral("value"), value } };
}

// Wraps the data in the OCS envelope with meta status 200, the body testParse injects as the
// server's answer.
QByteArray shareesBody(const QJsonObject &data)
{
    const QJsonObject meta { { QStringLiteral("statuscode"), 200 } };
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), meta }, { QStringLiteral("data"), data } } } }).toJson();
}

} // namespace

Q_DECLARE_METATYPE(ParseRow)

class TestShareeModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    TWC::AccountPtr _account;
    // The account state given to every model made by newModel; it is destroyed before the server
    // in cleanupTestCase.
    std::unique_ptr<AccountFixture::CountingState> _state;

    std::unique_ptr<ShareeModel> newModel()
    {
        auto model = std::make_unique<ShareeModel>();
        model->setAccountState(_state.get());
        // A 20 ms interval keeps the debounced searches short enough for the tests.
        model->searchRateLimitingTimer().setInterval(20);
        return model;
    }

    static QStringList shown(const ShareeModel &model)
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.append(model.index(row).data(Qt::DisplayRole).toString());
        }
        return out;
    }

    static QList<int> types(const ShareeModel &model)
    {
        QList<int> out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.append(model.index(row).data(ShareeModel::TypeRole).toInt());
        }
        return out;
    }

    // Types `text` and waits for the answer.
    static bool search(ShareeModel &model, const QString &text)
    {
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        model.setSearchString(text);
        // An answer always adds at least the placeholder row, so a non-empty list with no fetch
        // running means it arrived; an error answer leaves no rows, and this then returns false
        // after the timeout.
        return QTest::qWaitFor([&] { return !model.fetchOngoing() && model.rowCount() > 0; }, TestUtils::scaledMs(20000));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The server knows three users, so the text "bob" matches two of them.
        _server = std::make_unique<TestServer>(QStringList { QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("bobby") });
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
        _account = AccountFixture::makeAccount(*_server);
        _state = std::make_unique<AccountFixture::CountingState>(_account);
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->clearRecordedRequests());
    }

    void cleanupTestCase()
    {
        // The state is destroyed before the server it talks to.
        _state.reset();
        _server.reset();
    }

    // Every change empties the list; only the last text of a burst is asked for.
    void testDebounce()
    {
        auto model = newModel();
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setSearchString(QStringLiteral("b"));
        model->setSearchString(QStringLiteral("bo"));
        model->setSearchString(QStringLiteral("bob"));
        // The list is empty right after the changes, before the debounce timer has fired.
        QCOMPARE(model->rowCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0 && !model->fetchOngoing(), TestUtils::scaledMs(20000));
        // Three changes in a row produce one GET, carrying the last text.
        const auto requests = _server->recordedRequestsTo("GET", shareesPath);
        QCOMPARE(requests.size(), 1);
        const auto sent = sentParameters(requests.first());
        QCOMPARE(sent.value(QStringLiteral("search")), QStringLiteral("bob"));
        QCOMPARE(sent.value(QStringLiteral("itemType")), QStringLiteral("file"));
        // lookup is false for an ordinary search; testGlobalSearch checks that it becomes true.
        QCOMPARE(sent.value(QStringLiteral("lookup")), QStringLiteral("false"));
        // The two matching users come first and the "Search globally" placeholder row is always
        // last.
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Bobby"), QStringLiteral("Bob"), QStringLiteral("Search globally") }));

        // The same text again sends nothing and keeps the rows.
        model->setSearchString(QStringLiteral("bob"));
        // Three rows are two users plus the placeholder, the same as before the repeated text.
        QCOMPARE(model->rowCount(), 3);
    }

    void testParse_data()
    {
        QTest::addColumn<ParseRow>("row");
        // QJsonObject keeps its keys in sorted order, so the order written here carries no
        // meaning; the expected rows show the model's own order: users, groups, emails, rooms,
        // then the exact matches, with the suffix from each type and the placeholder's type 999
        // last.
        QTest::newRow("categories in order, exact after data") << ParseRow {
            .data = { { QStringLiteral("rooms"), QJsonArray { entry(QStringLiteral("Chat"), 10, QStringLiteral("r1")) } },
                { QStringLiteral("groups"), QJsonArray { entry(QStringLiteral("Staff"), 1, QStringLiteral("staff")) } },
                { QStringLiteral("exact"), QJsonObject { { QStringLiteral("users"), QJsonArray { entry(QStringLiteral("Ann"), 0, QStringLiteral("ann")) } } } },
                { QStringLiteral("emails"), QJsonArray { entry(QStringLiteral("a@x.org"), 4, QStringLiteral("a@x.org")) } },
                { QStringLiteral("users"), QJsonArray { entry(QStringLiteral("Bo"), 0, QStringLiteral("bo")) } } },
            .shown = { QStringLiteral("Bo"), QStringLiteral("Staff (group)"), QStringLiteral("a@x.org (email)"), QStringLiteral("Chat (conversation)"),
                QStringLiteral("Ann"), QStringLiteral("Search globally") },
            .types = { 0, 1, 4, 10, 0, 999 } };
        // Non-empty extra info goes in parentheses before the type suffix, as in "Rem (h.example)
        // (remote)"; the empty info of "Plain" adds nothing.
        QTest::newRow("additional info, then the type suffix") << ParseRow {
            .data = { { QStringLiteral("remotes"), QJsonArray { entry(QStringLiteral("Rem"), 6, QStringLiteral("r@h"), QStringLiteral("h.example")),
                                                        entry(QStringLiteral("Plain"), 6, QStringLiteral("p@h"), QStringLiteral("")) } } },
            .shown = { QStringLiteral("Rem (h.example) (remote)"), QStringLiteral("Plain (remote)"), QStringLiteral("Search globally") },
            .types = { 6, 6, 999 } };
        // An entry with no keys still becomes a row with empty text and type 0, while a category
        // whose value is not an array adds no rows.
        QTest::newRow("missing keys read as empty") << ParseRow {
            .data = { { QStringLiteral("users"), QJsonArray { QJsonObject {} } }, { QStringLiteral("circles"), QStringLiteral("not a list") } },
            .shown = { QString(), QStringLiteral("Search globally") }, .types = { 0, 999 } };
        // Entries of types 999 and 1000 from the server are dropped, since those are the types of
        // the model's own "Search globally" and "No results found" rows.
        QTest::newRow("the server's own search rows dropped") << ParseRow {
            .data = { { QStringLiteral("lookup"), QJsonArray { entry(QStringLiteral("x"), 999, QString()), entry(QStringLiteral("y"), 1000, QString()),
                                                      entry(QStringLiteral("Far"), 0, QStringLiteral("far")) } } },
            .shown = { QStringLiteral("Far"), QStringLiteral("Search globally") }, .types = { 0, 999 } };
    }

    void testParse()
    {
        QFETCH(ParseRow, row);
        // A fault with status 200 and a JSON body stands in for the sharees answer, so the search
        // text "x" below has no effect on the rows.
        TestServer::Fault answer;
        answer.method = "GET";
        answer.path = shareesPath;
        answer.status = 200;
        answer.body = shareesBody(row.data);
        answer.headers = { { "Content-Type", "application/json" } };
        QVERIFY(_server->injectFault(answer));
        auto model = newModel();
        QVERIFY(search(*model, QStringLiteral("x")));
        QCOMPARE(shown(*model), row.shown);
        QCOMPARE(types(*model), row.types);
    }

    void testBlocklist()
    {
        auto model = newModel();
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setShareeBlocklist({ QVariant::fromValue(ShareePtr::create(QStringLiteral("bobby"), QStringLiteral("x"), Sharee::User)),
            // Same id, another type: not the same recipient.
            QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("x"), Sharee::Group)) });
        QVERIFY(search(*model, QStringLiteral("bob")));
        // Bobby is blocked as a user, while the group entry with the id bob does not hide the user
        // Bob.
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Bob"), QStringLiteral("Search globally") }));

        QSignalSpy ready(model.get(), &ShareeModel::shareesReady);
        // Replacing the blocklist filters the rows already shown at once: shareesReady is checked
        // right away without waiting, and removing Bob leaves only the placeholder.
        model->setShareeBlocklist({ QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QString(), Sharee::User)) });
        QCOMPARE(ready.size(), 1);
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Search globally") }));
        // The new list replaces the old one rather than adding to it, so one entry is left.
        QCOMPARE(model->shareeBlocklist().size(), 1);
    }

    void testGlobalSearch()
    {
        // The lookup category holds one remote sharee whose keys sit at the top level, with no
        // value object.
        QVERIFY(_server->setSharees({ { QStringLiteral("lookup"), QJsonArray { QJsonObject {
            { QStringLiteral("label"), QStringLiteral("Faraway") }, { QStringLiteral("shareWith"), QStringLiteral("far@elsewhere") }, { QStringLiteral("shareType"), 6 } } } } }));
        auto model = newModel();
        QVERIFY(search(*model, QStringLiteral("zz")));
        QCOMPARE(types(*model), QList<int>({ 999 }));
        // The placeholder row's icon is a magnifying-glass URL through the custom-colour image
        // provider.
        QVERIFY(model->index(0).data(ShareeModel::IconRole).toString().startsWith(QLatin1String("image://svgimage-custom-color/magnifying-glass.svg/")));

        // The mode is global only while the search runs: after the answer it is back to
        // LocalSearch, so the next typed text searches locally again.
        model->searchGlobally();
        QCOMPARE(model->lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0 && !model->fetchOngoing(), TestUtils::scaledMs(20000));
        // An empty global answer shows one "No results found" row, type 1000, in place of the
        // placeholder.
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("No results found") }));
        QCOMPARE(types(*model), QList<int>({ 1000 }));
        QCOMPARE(model->lookupMode(), ShareeModel::LookupMode::LocalSearch);
        QCOMPARE(sentParameters(_server->recordedRequestsTo("GET", shareesPath).last()).value(QStringLiteral("lookup")), QStringLiteral("true"));

        model->setSearchString(QStringLiteral("far"));
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0 && !model->fetchOngoing(), TestUtils::scaledMs(20000));
        QCOMPARE(types(*model), QList<int>({ 999 }));
        model->searchGlobally();
        // More than one row is awaited, since the "Global search results" row comes after the
        // remote result.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 1 && !model->fetchOngoing(), TestUtils::scaledMs(20000));
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Faraway (remote)"), QStringLiteral("Global search results") }));
    }

    void testError()
    {
        // The next sharing answer fails with 503 and this message, both of which the error signal
        // must carry as status and text.
        QVERIFY(_server->setNextSharingAnswer(503, QStringLiteral("Search unavailable")));
        auto model = newModel();
        QSignalSpy error(model.get(), &ShareeModel::displayErrorMessage);
        model->setSearchString(QStringLiteral("bob"));
        QVERIFY(error.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(error.first().at(0).toInt(), 503);
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Search unavailable"));
        QVERIFY(!model->fetchOngoing());
        // A failed search leaves no rows, not even the placeholder.
        QCOMPARE(model->rowCount(), 0);
    }

    // The rows always answer the text in the field, whatever order replies arrive in.
    void testSlowOlderReplyDropped()
    {
        // Each sharees GET is held back for 1500 ms by the server, so both searches are still open
        // at once.
        QVERIFY(_server->injectDelay("GET", shareesPath, 1500));
        auto model = newModel();
        model->setSearchString(QStringLiteral("bobby"));
        // Calling fetch directly sends the request at once instead of waiting for the debounce
        // timer.
        model->fetch();
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestCount("GET", shareesPath), 1, TestUtils::scaledMs(20000));
        model->setSearchString(QStringLiteral("bo"));
        model->fetch();
        // By now "bobby" and "bo" have each sent their own request.
        QTRY_COMPARE_WITH_TIMEOUT(_server->recordedRequestsTo("GET", shareesPath).size(), 2, TestUtils::scaledMs(20000));
        const auto allAnswered = [this] {
            const auto requests = _server->recordedRequestsTo("GET", shareesPath);
            return std::all_of(requests.cbegin(), requests.cend(), [](const auto &r) { return r.status == 200; });
        };
        // Both requests are answered with status 200; the short wait after that lets the model
        // handle the last reply.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), TestUtils::scaledMs(20000));
        QTest::qWait(100);
        // The rows match "bo" (both Bob and Bobby), not the older "bobby".
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Bob"), QStringLiteral("Bobby"), QStringLiteral("Search globally") }));
    }

    // A search asked for directly takes the place of the pending debounced one, and a failed
    // earlier search neither shows its error nor ends the wait for the current text.
    void testStaleErrorDropped()
    {
        // A 503 answer delayed by 1500 ms, given to the first matching request.
        TestServer::Fault slowFailure;
        slowFailure.method = "GET";
        slowFailure.path = shareesPath;
        slowFailure.status = 503;
        slowFailure.delayMs = 1500;
        QVERIFY(_server->injectFault(slowFailure));
        auto model = newModel();
        QSignalSpy error(model.get(), &ShareeModel::displayErrorMessage);
        model->setSearchString(QStringLiteral("bobby"));
        model->fetch();
        // The fault takes the first request to arrive: the earlier text's must be that one.
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestCount("GET", shareesPath), 1, TestUtils::scaledMs(20000));
        model->setSearchString(QStringLiteral("bo"));
        model->fetch();
        // The current text's answer arrives while the older failing request is still held back.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 0 && !model->fetchOngoing(), TestUtils::scaledMs(20000));
        QCOMPARE(shown(*model), QStringList({ QStringLiteral("Bob"), QStringLiteral("Bobby"), QStringLiteral("Search globally") }));
        const auto failedAnswered = [this] {
            const auto requests = _server->recordedRequestsTo("GET", shareesPath);
            return std::any_of(requests.cbegin(), requests.cend(), [](const auto &r) { return r.status == 503; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(failedAnswered(), TestUtils::scaledMs(20000));
        QTest::qWait(100);
        // The failed older reply shows no error, and fetchOngoing stays false afterwards.
        QCOMPARE(error.size(), 0);
        QVERIFY(!model->fetchOngoing());
        QCOMPARE(model->rowCount(), 3);
        // Two requests only: the direct fetch of "bo" took the place of the debounced one for the
        // same text.
        QCOMPARE(_server->recordedRequestsTo("GET", shareesPath).size(), 2);
    }

    void testNoAccount()
    {
        // A model with no account state neither starts a fetch nor adds rows.
        ShareeModel model;
        model.setSearchString(QStringLiteral("bob"));
        model.fetch();
        QVERIFY(!model.fetchOngoing());
        QCOMPARE(model.rowCount(), 0);
    }

    void testShareeValues()
    {
        // Making a ShareModel is what registers the sharing meta-types checked by name below.
        ShareModel model; // declares the sharing meta-types
        for (const auto *name : { "TWC::SharePtr", "TWC::ShareePtr", "TWC::SharePermissions" }) {
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        }

        // Groups and teams get a type suffix after the display name; users and the lookup-server
        // row show only the name.
        QCOMPARE(Sharee(QStringLiteral("s"), QStringLiteral("staff"), Sharee::Group).format(), QStringLiteral("staff (group)"));
        QCOMPARE(Sharee(QStringLiteral("t"), QStringLiteral("T"), Sharee::Team).format(), QStringLiteral("T (team)"));
        QCOMPARE(Sharee(QStringLiteral("a"), QStringLiteral("Ann"), Sharee::User).format(), QStringLiteral("Ann"));
        QCOMPARE(Sharee(QString(), QStringLiteral("S"), Sharee::LookupServerSearch).format(), QStringLiteral("S"));

        Sharee icon(QStringLiteral("a"), QStringLiteral("A"), Sharee::User, QStringLiteral("icons/black/user.svg"));
        // The icon URL drops the "black/" part of the given path: "icons/black/user.svg" becomes
        // "icons/user.svg".
        QCOMPARE(icon.iconUrl(), QStringLiteral("icons/user.svg"));
        // The coloured URL stays empty until coloured icons are turned on.
        QVERIFY(icon.iconUrlColoured().isEmpty());
        icon.setUseColouredIcon(true);
        // Once on, the URL goes through the custom-colour image provider with the icon path and a
        // colour after "#".
        QVERIFY(icon.iconUrlColoured().startsWith(QLatin1String("image://svgimage-custom-color/icons/user.svg/#")));
        // refreshColouredIconUrl must return false for this sharee.
        QVERIFY(!icon.refreshColouredIconUrl());

        // A sharee made without an icon path has no coloured URL, even with coloured icons on.
        Sharee plain(QStringLiteral("a"), QStringLiteral("A"), Sharee::User);
        plain.setUseColouredIcon(true);
        QVERIFY(plain.iconUrlColoured().isEmpty());
    }

    void testShareOrder()
    {
        const auto account = _account;
        // Link shares are made as LinkShare named after the given text; every other type is a
        // plain Share whose sharee takes its type from the share type, and an empty name gives a
        // null sharee.
        const auto share = [&](Share::ShareType type, const QString &name) -> SharePtr {
            if (type == Share::TypeLink) {
                return QSharedPointer<LinkShare>::create(account, name, QString(), QString(), QString(), QString(), QString(), QString(),
                    SharePermissions {}, false, QUrl(), QDate(), QString(), name, false);
            }
            const auto sharee = name.isEmpty() ? ShareePtr() : ShareePtr::create(name, name, static_cast<Sharee::Type>(type));
            return SharePtr::create(account, name, QString(), QString(), QString(), QString(), type, false, SharePermissions {}, sharee);
        };
        // The order SortedShareModel must produce: placeholder link, links by name, secure
        // file-drop placeholder, users by name, then group, email, remote, team, room, and the
        // internal link last.
        const QList<SharePtr> ordered { share(Share::TypePlaceholderLink, {}), share(Share::TypeLink, QStringLiteral("Alpha")),
            share(Share::TypeLink, QStringLiteral("beta")), share(Share::TypeSecureFileDropPlaceholderLink, {}),
            share(Share::TypeUser, QStringLiteral("Amy")), share(Share::TypeUser, QStringLiteral("Zed")), share(Share::TypeGroup, QStringLiteral("Staff")),
            share(Share::TypeEmail, QStringLiteral("a@x")), share(Share::TypeRemote, QStringLiteral("r@h")), share(Share::TypeTeam, QStringLiteral("T")),
            share(Share::TypeRoom, QStringLiteral("Chat")), share(Share::TypeInternalLink, {}) };

        QStandardItemModel source;
        auto shuffled = ordered;
        // Shuffling with the global generator gives a new input order each run, so the order seen
        // can come only from the sort.
        std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
        for (const auto &s : std::as_const(shuffled)) {
            auto *item = new QStandardItem;
            item->setData(QVariant::fromValue(s), ShareModel::ShareRole);
            source.appendRow(item);
        }
        SortedShareModel sorted;
        // The tester is attached before setSourceModel so it also checks the signals sent when the
        // source is set.
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(&source);
        QCOMPARE(sorted.rowCount(), ordered.size());
        for (int row = 0; row < sorted.rowCount(); ++row) {
            // The shared pointers are compared, so each row must hold the very share object listed
            // at that place.
            QCOMPARE(sorted.index(row, 0).data(ShareModel::ShareRole).value<SharePtr>(), ordered.at(row));
        }
    }
};

QTEST_MAIN(TestShareeModel)
#include "test_shareemodel.moc"
