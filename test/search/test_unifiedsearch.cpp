// The unified search model against the test server's search providers: waiting for typing to
// pause, the provider blocks in order, load-more rows, stale answers, errors and result clicks.

#include "search/unifiedsearchresultslistmodel.h"

#include "folderfixture.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Passing `std::nullopt` as `order` leaves the `order` key out entirely, which differs from order
// 0; the "missing order first" row relies on this.
QJsonObject provider(const QString &id, const QString &name, std::optional<int> order = 0)
{
    QJsonObject object {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    if (order) {
        object.insert(QStringLiteral("order"), *order);
    }
    return object;
}

// `entries("f", 2)` gives titles `f0` and `f1`, with resource URLs `/index.php/x/f0` and
// `/index.php/x/f1`. These are relative; the tests expect them resolved against the server URL.
QJsonArray entries(const QString &prefix, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(QJsonObject {{QStringLiteral("title"), prefix + QString::number(i)},
            {QStringLiteral("subline"), QStringLiteral("line")}, {QStringLiteral("thumbnailUrl"), QString()},
            {QStringLiteral("icon"), QStringLiteral("icon-folder")},
            {QStringLiteral("resourceUrl"), QStringLiteral("/index.php/x/") + prefix + QString::number(i)},
            {QStringLiteral("rounded"), false}});
    }
    return list;
}

// A load-more row reads "+", a result its title.
QStringList rowsOf(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto index = model.index(row, 0);
        // The provider id follows the `+` so that rows from different providers can be told apart,
        // for example `+files`.
        rows.append(index.data(UnifiedSearchResultsListModel::TypeAsStringRole).toString() == QLatin1String("FetchMoreTrigger")
                ? QStringLiteral("+") + index.data(UnifiedSearchResultsListModel::ProviderIdRole).toString()
                : index.data(UnifiedSearchResultsListModel::TitleRole).toString());
    }
    return rows;
}

// One load-more row of the table. `total` entries exist on the server and are served `pageSize` at
// a time. `isPaginated`, when set, is passed on as the server's pagination flag. The two row lists
// are the rows expected before and after one load-more click.
struct PagingCase
{
    int total = 0;
    int pageSize = 0;
    std::optional<bool> isPaginated {};
    QStringList firstRows {};
    QStringList afterMore {}; // empty: no load-more click
};

} // namespace

// Lets `PagingCase` travel through `QTest::addColumn` and `QFETCH`.
Q_DECLARE_METATYPE(PagingCase)

class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    // Checks the model's consistency on every change it signals and fails the running test through
    // QtTest on any violation.
    std::unique_ptr<QAbstractItemModelTester> _tester;
    // Collects the URLs the model asks `QDesktopServices` to open, through the handlers set in
    // `initTestCase`.
    TestUtils::UrlRecorder _opened;

    TestUtils::TestServer &server() { return *_fx->server; }

    // Types `term` and waits until every provider answered.
    bool search(const QString &term)
    {
        // The spy counts both the start and the end of a round. Waiting for two changes plus an
        // idle model keeps the wait from returning before the round has begun, since the model is
        // also idle before it starts.
        QSignalSpy progress(_model.get(), &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        _model->setSearchTerm(term);
        // Returns false on timeout, so callers wrap it in `QVERIFY`.
        return QTest::qWaitFor([&] { return progress.count() >= 2 && !_model->isSearchInProgress(); }, TestUtils::scaledMs(15000));
    }

    // Copies the server's log of search requests from index `first` on; `testLoadMore` uses index
    // 1 to get the load-more request that follows the first search.
    QJsonArray searchesSince(int first)
    {
        const QJsonArray all = server().searches();
        QJsonArray later;
        for (int i = first; i < all.size(); ++i) {
            later.append(all.at(i));
        }
        return later;
    }

private slots:
    // Clicked results go to the recorder's `open` slot instead of a browser or file manager; the
    // handlers stay set for the whole class.
    void initTestCase()
    {
        for (const auto *scheme : { "http", "https", "file" }) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &_opened, "open");
        }
    }

    // Each test gets a fresh connected fixture, model and tester, and an emptied list of opened
    // URLs.
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->connect();
        _model = std::make_unique<UnifiedSearchResultsListModel>(_fx->state);
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _opened.urls.clear();
    }

    void cleanup()
    {
        // Teardown runs in reverse order of creation, so the tester never outlives the model it
        // watches and the model goes before the fixture whose state it was given.
        _tester.reset();
        _model.reset();
        _fx.reset();
    }

    void testTypingSendsOneRoundForTheLastTerm()
    {
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("files"), QStringLiteral("Files")),
            provider(QStringLiteral("mail"), QStringLiteral("Mail")) }));
        QVERIFY(server().setSearchResults(QStringLiteral("files"), { .entries = entries(QStringLiteral("f"), 2) }));

        const QString typed = QStringLiteral("C++ & 100% #1 ü");
        _model->setSearchTerm(QStringLiteral("C"));
        _model->setSearchTerm(QStringLiteral("C+"));
        // After the two intermediate terms, the model is still waiting for typing to pause and has
        // sent nothing.
        QVERIFY(_model->waitingForSearchTermEditEnd());
        QVERIFY(search(typed));

        const QJsonArray searches = server().searches();
        // Two searches means one per provider for the final term only; `C` and `C+` were never
        // sent. The mail provider is queried even though it has no configured results.
        QCOMPARE(searches.size(), 2);
        for (const auto &s : searches) {
            QCOMPARE(s.toObject().value(QStringLiteral("term")).toString(), typed);
            // A first page is requested without a cursor.
            QVERIFY(s.toObject().value(QStringLiteral("cursor")).isNull());
        }
        QCOMPARE(server().requestCount("GET", QStringLiteral("/ocs/v2.php/search/providers")), 1);
        QCOMPARE(rowsOf(*_model), QStringList({ QStringLiteral("f0"), QStringLiteral("f1") }));
        // The relative resource URL of `f0` is resolved against the server URL.
        QCOMPARE(_model->index(0).data(UnifiedSearchResultsListModel::ResourceUrlRole).toUrl(),
            QUrl(server().url().toString() + QStringLiteral("/index.php/x/f0")));

        // The same term again changes nothing.
        QSignalSpy termChanged(_model.get(), &UnifiedSearchResultsListModel::searchTermChanged);
        _model->setSearchTerm(typed);
        QCOMPARE(termChanged.count(), 0);
        QVERIFY(!_model->waitingForSearchTermEditEnd());

        // A second search asks the providers no more.
        QVERIFY(search(QStringLiteral("again")));
        QCOMPARE(server().requestCount("GET", QStringLiteral("/ocs/v2.php/search/providers")), 1);
        // Four searches: the two from the first round plus one per provider for "again".
        QCOMPARE(server().searches().size(), 4);

        // Clearing empties the list and asks nothing.
        const int mark = server().requestMark();
        _model->setSearchTerm(QString());
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        // Waits longer than the typing pause, so any search the cleared term might trigger would
        // already have been sent.
        QTest::qWait(searchPause());
        QCOMPARE(server().requestCount({}, QStringLiteral("/ocs/"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
    }

    // The model's typing pause plus a 200 ms margin.
    static int searchPause() { return UnifiedSearchResultsListModel::searchTermEditingFinishedTimeoutMs + 200; }

    void testProvidersAndOrder_data()
    {
        QTest::addColumn<QJsonArray>("providers");
        QTest::addColumn<QStringList>("delayed"); // answer late, in reverse order
        QTest::addColumn<QStringList>("rows");

        // Provider b has the lower order (5), so its rows come first even though it answers last.
        QTest::newRow("orders 10 and 5, the lower answering last")
            << QJsonArray { provider(QStringLiteral("a"), QStringLiteral("A"), 10), provider(QStringLiteral("b"), QStringLiteral("B"), 5) }
            << QStringList { QStringLiteral("b") } << QStringList { QStringLiteral("b0"), QStringLiteral("a0") };
        // With equal orders, names decide: Alpha (b) comes before Zeta (a), whatever order the
        // answers arrive in.
        QTest::newRow("equal orders by name, answers in reverse")
            << QJsonArray { provider(QStringLiteral("a"), QStringLiteral("Zeta"), 3), provider(QStringLiteral("b"), QStringLiteral("Alpha"), 3) }
            << QStringList { QStringLiteral("b") } << QStringList { QStringLiteral("b0"), QStringLiteral("a0") };
        // Provider b has no order key and is expected before a (order 1). The chat-message
        // provider and the nameless c are neither shown nor queried, which the loop at the end of
        // the test checks.
        QTest::newRow("chat-message provider and nameless left out, missing order first")
            << QJsonArray { provider(QStringLiteral("a"), QStringLiteral("A"), 1), provider(QStringLiteral("b"), QStringLiteral("B"), std::nullopt),
                   provider(QStringLiteral("talk-message-current"), QStringLiteral("Chat"), 0), provider(QStringLiteral("c"), QString(), 0) }
            << QStringList() << QStringList { QStringLiteral("b0"), QStringLiteral("a0") };
    }

    void testProvidersAndOrder()
    {
        QFETCH(QJsonArray, providers);
        QFETCH(QStringList, delayed);
        QFETCH(QStringList, rows);

        QVERIFY(server().setSearchProviders(providers));
        for (const auto &p : providers) {
            const QString id = p.toObject().value(QStringLiteral("id")).toString();
            // Delayed providers answer after 700 ms, so the row order cannot come from the order
            // of arrival.
            QVERIFY(server().setSearchResults(id, { .entries = entries(id, 1), .delayMs = delayed.contains(id) ? 700 : 0 }));
        }
        QVERIFY(search(QStringLiteral("x")));
        QCOMPARE(rowsOf(*_model), rows);
        for (const auto &s : server().searches()) {
            const QString id = s.toObject().value(QStringLiteral("provider")).toString();
            QVERIFY2(id != QLatin1String("talk-message-current") && id != QLatin1String("c"), qPrintable(id));
        }
    }

    void testLoadMore_data()
    {
        QTest::addColumn<PagingCase>("c");

        // `f({0, 1}, true)` gives `f0`, `f1`, `+files`.
        const auto f = [](std::initializer_list<int> numbers, bool more) {
            QStringList rows;
            for (int n : numbers) {
                rows.append(QStringLiteral("f") + QString::number(n));
            }
            if (more) {
                rows.append(QStringLiteral("+files"));
            }
            return rows;
        };
        QTest::newRow("5 of 10 get a load-more row, the second page ends it")
            << PagingCase { .total = 10, .pageSize = 5, .firstRows = f({ 0, 1, 2, 3, 4 }, true),
                   .afterMore = f({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, false) };
        // A first page of four entries gets no load-more row even with the pagination flag set,
        // whereas the five-entry first pages of the other rows do.
        QTest::newRow("4 entries get none, whatever the server says")
            << PagingCase { .total = 8, .pageSize = 4, .isPaginated = true, .firstRows = f({ 0, 1, 2, 3 }, false) };
        QTest::newRow("a short further page removes it")
            << PagingCase { .total = 8, .pageSize = 5, .firstRows = f({ 0, 1, 2, 3, 4 }, true), .afterMore = f({ 0, 1, 2, 3, 4, 5, 6, 7 }, false) };
        QTest::newRow("an empty further page removes it")
            << PagingCase { .total = 5, .pageSize = 5, .isPaginated = true, .firstRows = f({ 0, 1, 2, 3, 4 }, true),
                   .afterMore = f({ 0, 1, 2, 3, 4 }, false) };
        QTest::newRow("a full further page keeps it")
            << PagingCase { .total = 15, .pageSize = 5, .firstRows = f({ 0, 1, 2, 3, 4 }, true),
                   .afterMore = f({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, true) };
    }

    void testLoadMore()
    {
        QFETCH(PagingCase, c);

        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("files"), QStringLiteral("Files")) }));
        QVERIFY(server().setSearchResults(QStringLiteral("files"),
            { .entries = entries(QStringLiteral("f"), c.total), .pageSize = c.pageSize, .isPaginated = c.isPaginated }));
        QVERIFY(search(QStringLiteral("x")));
        QCOMPARE(rowsOf(*_model), c.firstRows);
        // Rows without `afterMore` test only the first page.
        if (c.afterMore.isEmpty()) {
            return;
        }
        // The in-progress provider id changes twice: it is set to `files` by the click and cleared
        // when the next page has arrived.
        QSignalSpy fetching(_model.get(), &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged);
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QTRY_COMPARE_WITH_TIMEOUT(fetching.count(), 2, TestUtils::scaledMs(15000));
        QCOMPARE(rowsOf(*_model), c.afterMore);
        // The load-more request is the first after the initial search, and its cursor equals the
        // page size, for example "5" after a first page of five.
        QCOMPARE(searchesSince(1).at(0).toObject().value(QStringLiteral("cursor")).toString(), QString::number(c.pageSize));
    }

    void testLoadMoreTriggerThatBecameFirstStays()
    {
        // A first page whose entries are no objects adds only the load-more row.
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("files"), QStringLiteral("Files")) }));
        QVERIFY(server().setSearchResults(QStringLiteral("files"), { .entries = QJsonArray { 1, 2, 3, 4, 5 }, .pageSize = 5, .isPaginated = true }));
        QVERIFY(search(QStringLiteral("x")));
        // The five entries are not objects, so they add no rows, yet a load-more row is still
        // added.
        QCOMPARE(rowsOf(*_model), QStringList({ QStringLiteral("+files") }));
        QSignalSpy fetching(_model.get(), &UnifiedSearchResultsListModel::currentFetchMoreInProgressProviderIdChanged);
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        QTRY_COMPARE_WITH_TIMEOUT(fetching.count(), 2, TestUtils::scaledMs(15000));
        // After the next page the row list is unchanged: the load-more row, now the first row,
        // stays.
        QCOMPARE(rowsOf(*_model), QStringList({ QStringLiteral("+files") }));
    }

    void testLoadMoreIgnoredWhileBusy()
    {
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("a"), QStringLiteral("A")), provider(QStringLiteral("b"), QStringLiteral("B")) }));
        QVERIFY(server().setSearchResults(QStringLiteral("a"), { .entries = entries(QStringLiteral("a"), 10), .pageSize = 5 }));
        QVERIFY(server().setSearchResults(QStringLiteral("b"), { .entries = entries(QStringLiteral("b"), 10), .pageSize = 5, .delayMs = 600 }));
        _model->setSearchTerm(QStringLiteral("x"));
        // While b still answers, a's load-more row does nothing.
        QTRY_VERIFY_WITH_TIMEOUT(_model->rowCount() == 6, TestUtils::scaledMs(15000));
        QVERIFY(_model->isSearchInProgress());
        _model->fetchMoreTriggerClicked(QStringLiteral("a"));
        // A load-more click during a running search starts no fetch.
        QVERIFY(_model->currentFetchMoreInProgressProviderId().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!_model->isSearchInProgress(), TestUtils::scaledMs(15000));
        // Two searches, one per provider: the ignored click sent no request.
        QCOMPARE(server().searches().size(), 2);

        // While a's next page is fetched, b's load-more row does nothing.
        _model->fetchMoreTriggerClicked(QStringLiteral("a"));
        _model->fetchMoreTriggerClicked(QStringLiteral("b"));
        // Once a's fetch is running, b's click neither replaces it nor starts a second fetch.
        QCOMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(_model->currentFetchMoreInProgressProviderId().isEmpty(), TestUtils::scaledMs(15000));
        // Only a's fetch added a request, giving three in all.
        QCOMPARE(server().searches().size(), 3);
    }

    void testStaleAnswersAddNothing()
    {
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("slow"), QStringLiteral("Slow")) }));
        // The 1200 ms delay makes the old round's answer arrive after the new term has been set.
        QVERIFY(server().setSearchResults(QStringLiteral("slow"), { .entries = entries(QStringLiteral("s"), 2), .delayMs = 1200 }));
        _model->setSearchTerm(QStringLiteral("old"));
        // Waits until the "old" round is under way, so that "new" really overtakes it.
        QTRY_VERIFY_WITH_TIMEOUT(_model->isSearchInProgress(), TestUtils::scaledMs(15000));
        // The new round's answer comes well after the old one; only its rows may count.
        QVERIFY(search(QStringLiteral("new")));
        // Both rounds reached the server, the old one included.
        QCOMPARE(server().searches().size(), 2);
        // Both answers carry `s0` and `s1`; accepting the stale answer would show four rows.
        QCOMPARE(rowsOf(*_model), QStringList({ QStringLiteral("s0"), QStringLiteral("s1") }));
    }

    void testFailuresAccumulate()
    {
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("a"), QStringLiteral("A")), provider(QStringLiteral("b"), QStringLiteral("B")),
            provider(QStringLiteral("c"), QStringLiteral("C")) }));
        QVERIFY(server().setSearchResults(QStringLiteral("a"), { .status = 500 }));
        QVERIFY(server().setSearchResults(QStringLiteral("b"), { .status = 503 }));
        QVERIFY(server().setSearchResults(QStringLiteral("c"), { .entries = entries(QStringLiteral("c"), 1) }));
        QVERIFY(search(QStringLiteral("x")));
        // Providers a and b each add one message naming the term, so the text appears twice.
        QCOMPARE(_model->errorString().count(QStringLiteral("Search has failed for 'x'.")), 2);
        QVERIFY(_model->errorString().endsWith(QLatin1Char('\n')));
        // A failing provider does not hide the rows of the provider that answered.
        QCOMPARE(rowsOf(*_model), QStringList({ QStringLiteral("c0") }));
        _model->setSearchTerm(QString());
        // Clearing the term also clears the accumulated errors.
        QVERIFY(_model->errorString().isEmpty());
    }

    void testProvidersFailure()
    {
        QVERIFY(server().injectStatus("GET", QStringLiteral("/ocs/v2.php/search/providers"), 500));
        QSignalSpy errors(_model.get(), &UnifiedSearchResultsListModel::errorStringChanged);
        _model->setSearchTerm(QStringLiteral("x"));
        // The failed providers request is reported through `errorString`, so the test waits for
        // its change.
        QVERIFY(errors.wait(TestUtils::scaledMs(15000)));
        QVERIFY(_model->errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'x'.")));
    }

    void testResultClicks_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("resourceUrl"); // "%1": the server URL
        QTest::addColumn<QString>("opened"); // "%1": the server URL; "local": the local folder of /Docs/Sub

        // `dir` lies inside the folder synchronised from `/Docs` and `scrollto` names a file, so
        // the local folder `/Docs/Sub` is opened, not the file itself.
        QTest::newRow("file in a synchronised folder opens the local folder")
            << QStringLiteral("files") << QStringLiteral("%1/f?dir=/Docs/Sub&scrollto=a.txt") << QStringLiteral("local");
        QTest::newRow("file outside the synchronised folders opens the browser")
            << QStringLiteral("files") << QStringLiteral("%1/f?dir=/Other&scrollto=a.txt")
            << QStringLiteral("%1/f?dir=/Other&scrollto=a.txt");
        QTest::newRow("without scrollto the browser")
            << QStringLiteral("files") << QStringLiteral("%1/f?dir=/Docs/Sub") << QStringLiteral("%1/f?dir=/Docs/Sub");
        // A `dir` containing `..` goes to the browser even though it starts inside the
        // synchronised folder.
        QTest::newRow("a climbing dir opens the browser")
            << QStringLiteral("files") << QStringLiteral("%1/f?dir=/Docs/Sub/../..&scrollto=a.txt")
            << QStringLiteral("%1/f?dir=/Docs/Sub/../..&scrollto=a.txt");
        QTest::newRow("a climbing file name opens the browser")
            << QStringLiteral("files") << QStringLiteral("%1/f?dir=/Docs&scrollto=../a.txt")
            << QStringLiteral("%1/f?dir=/Docs&scrollto=../a.txt");
        // Only the files provider maps results to local folders.
        QTest::newRow("another provider opens the browser")
            << QStringLiteral("mail") << QStringLiteral("%1/f?dir=/Docs/Sub&scrollto=a.txt")
            << QStringLiteral("%1/f?dir=/Docs/Sub&scrollto=a.txt");
    }

    void testResultClicks()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, resourceUrl);
        QFETCH(QString, opened);

        // Synchronises server path `/Docs` into a local folder. `Sub` is created there so that the
        // server path `/Docs/Sub` has a local counterpart.
        Folder *folder = _fx->addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Sub")));
        const QString server = _fx->server->url().toString();
        // The expected local URL is taken from the folder manager's own lookup, which must find
        // exactly one local path.
        const QStringList local = _fx->folderMan->localFilesForServerPath(QStringLiteral("/Docs/Sub"), _fx->account);
        QCOMPARE(local.size(), 1);
        _model->resultClicked(providerId, QUrl(resourceUrl.arg(server)));
        const QUrl expected = opened == QLatin1String("local") ? QUrl::fromLocalFile(local.first()) : QUrl(opened.arg(server));
        // Exactly one URL opened per click.
        QCOMPARE(_opened.urls, QList<QUrl>({ expected }));
    }

    // The server's own files provider, as the demo server offers it: a file found by a part of
    // its name in another case opens the local folder that holds it.
    void testServersFilesProvider()
    {
        QVERIFY(server().setFilesSearch(true));
        QVERIFY(server().makeDir(server().user(), QStringLiteral("Docs")));
        // The `&` and `#` in the file name must survive the request and the result URL.
        QVERIFY(server().putFile(server().user(), QStringLiteral("Docs/Holiday plan & #1.txt"), "x"));
        QVERIFY(server().putFile(server().user(), QStringLiteral("Docs/other.txt"), "x"));
        // The whole server synchronised, as the demo sets it up, and the folder already here.
        Folder *folder = _fx->addFolder(QStringLiteral("all"));
        QVERIFY(folder);
        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Docs")));

        QVERIFY(search(QStringLiteral("holiday")));
        // Only the matching file is found; `other.txt` gives no row.
        QCOMPARE(rowsOf(*_model), QStringList { QStringLiteral("Holiday plan & #1.txt") });
        const auto row = _model->index(0);
        _model->resultClicked(row.data(UnifiedSearchResultsListModel::ProviderIdRole).toString(),
            row.data(UnifiedSearchResultsListModel::ResourceUrlRole).toUrl());
        // The click opens the local folder that holds the file, built from the synchronised
        // folder's clean path plus `/Docs`.
        QCOMPARE(_opened.urls, QList<QUrl>({ QUrl::fromLocalFile(folder->cleanPath() + QStringLiteral("/Docs")) }));
    }

    void testRelativeResultKeepsItsQuery()
    {
        QVERIFY(server().setSearchProviders({ provider(QStringLiteral("mail"), QStringLiteral("Mail")) }));
        // An entry without subline, icon or thumbnail still makes a row.
        QJsonObject entry {{QStringLiteral("title"), QStringLiteral("m")},
            {QStringLiteral("resourceUrl"), QStringLiteral("/apps/mail/box?id=7&view=full#top")}};
        QVERIFY(server().setSearchResults(QStringLiteral("mail"), { .entries = QJsonArray { entry } }));
        QVERIFY(search(QStringLiteral("x")));
        const QUrl url = _model->index(0).data(UnifiedSearchResultsListModel::ResourceUrlRole).toUrl();
        // The relative resource URL is resolved against the server URL, with its query and
        // fragment kept.
        QCOMPARE(url, QUrl(server().url().toString() + QStringLiteral("/apps/mail/box?id=7&view=full#top")));
        _model->resultClicked(QStringLiteral("mail"), url);
        // For a provider other than files, the click opens the row's URL unchanged.
        QCOMPARE(_opened.urls, QList<QUrl>({ url }));
    }
};

// Uses a full application, since results are opened through `QDesktopServices`.
QTEST_MAIN(TestUnifiedSearch)
#include "test_unifiedsearch.moc"
