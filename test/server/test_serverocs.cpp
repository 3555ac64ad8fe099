// The loopback test server beside WebDAV: the login, status.php and maintenance, the OCS
// endpoints, the unified search's own files provider, avatars and icons.

#include "serverprobe.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

using namespace ServerProbe;
using TestUtils::TestServer;

// Each slot talks to the loopback server through send, davUrl and _server, which come from
// ServerProbe::Client and not from QObject. Where the last argument of send is QString(), the
// checks expect an anonymous request and a 401 on protected endpoints. Without that argument, they
// expect the request to go through as a logged-in alice.
class TestServerOcs : public QObject, public ServerProbe::Client
{
    Q_OBJECT

private slots:
    // The server is started once for the whole class, and init resets it before each slot. Files,
    // capabilities, status and search settings that one test changes therefore never reach the
    // next.
    void initTestCase() { startServer(); }
    void init() { resetServer(); }
    // This calls reset on the owning pointer, which destroys the server, and not the server's own
    // reset used in the tests.
    void cleanupTestCase() { _server.reset(); }

    // The value "alice" in the authorization column is a marker, not a header. testAuthentication
    // swaps it for a real Basic header built by the server, so only those rows carry valid
    // credentials. All malformed or wrong credentials must give 401. Valid credentials give 207 on
    // the user's own DAV root and 403 on another user's files.
    void testAuthentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("status");

        QTest::newRow("no credentials") << QByteArray() << "alice" << 401;
        QTest::newRow("wrong password") << QByteArray("Basic " + QByteArray("alice:wrong").toBase64()) << "alice" << 401;
        QTest::newRow("unknown user") << QByteArray("Basic " + QByteArray("carol:x").toBase64()) << "alice" << 401;
        QTest::newRow("not basic") << QByteArray("Bearer abc") << "alice" << 401;
        QTest::newRow("garbage") << QByteArray("Basic %%%") << "alice" << 401;
        QTest::newRow("right") << QByteArray("alice") << "alice" << 207;
        QTest::newRow("other user's files") << QByteArray("alice") << "bob" << 403;
    }

    void testAuthentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QString, owner);
        QFETCH(int, status);

        // This swaps the marker for the header of alice's real password, so the row "other user's
        // files" tests access rights and not the login.
        if (authorization == "alice") {
            authorization = _server->authorizationHeader(QStringLiteral("alice"));
        }
        // "Depth: 0" limits the PROPFIND to the root collection itself, so a good login answers
        // with one multistatus (207) whatever the tree holds.
        QList<QPair<QByteArray, QByteArray>> headers{{"Depth", "0"}};
        if (!authorization.isEmpty()) {
            headers.append({"Authorization", authorization});
        }
        // The last argument is QString(), so the only credentials sent are the header built above.
        // The "no credentials" row therefore really is anonymous.
        const auto reply = send("PROPFIND", davUrl(QString(), owner), {}, headers, QString());
        QCOMPARE(reply.status, status);
        // Each refusal must carry a Basic challenge. Qt reports a 401 that it could not answer as
        // AuthenticationRequiredError.
        if (status == 401) {
            QVERIFY2(reply.header("WWW-Authenticate").startsWith("Basic realm=\""), reply.header("WWW-Authenticate").constData());
            QCOMPARE(reply.error, QNetworkReply::AuthenticationRequiredError);
        }
        // The user endpoint asks for a login as well; status.php never does.
        const auto user = send("GET", _server->url().resolved(QUrl(QStringLiteral("/ocs/v1.php/cloud/user?format=json"))), {},
            authorization.isEmpty() ? QList<QPair<QByteArray, QByteArray>>() : QList<QPair<QByteArray, QByteArray>>{{"Authorization", authorization}},
            QString());
        // The 403 row still expects 200 here: alice's login is valid, and only bob's files are off
        // limits to her.
        QCOMPARE(user.status, status == 401 ? 401 : 200);
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/status.php"))), {}, {}, QString()).status, 200);
    }

    // status.php has to answer without a login. Its "version" must begin with "versionstring", and
    // index.php/204 must give an empty 204. After maintenance is switched on, the other fields
    // keep their values and WebDAV answers 503 with the Sabre ServiceUnavailable exception in its
    // XML body. The 204 endpoint also gives 503. Switching maintenance off makes DAV answer 207
    // again.
    void testStatusAndMaintenance()
    {
        const auto statusUrl = _server->url().resolved(QUrl(QStringLiteral("/status.php")));
        auto reply = send("GET", statusUrl, {}, {}, QString());
        QCOMPARE(reply.status, 200);
        QVERIFY(!reply.header("Date").isEmpty());
        auto status = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(status.value(QStringLiteral("installed")).toBool(), true);
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), false);
        QCOMPARE(status.value(QStringLiteral("needsDbUpgrade")).toBool(), false);
        QVERIFY(status.value(QStringLiteral("version")).toString().startsWith(status.value(QStringLiteral("versionstring")).toString()));
        QVERIFY(status.value(QStringLiteral("productname")).isString());
        QVERIFY(status.value(QStringLiteral("edition")).isString());
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/204"))), {}, {}, QString()).status, 204);

        // setStatus changes only the keys it is given, which is why "installed" is still true on
        // the next check.
        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), true}}));
        status = QJsonDocument::fromJson(send("GET", statusUrl, {}, {}, QString()).body).object();
        QCOMPARE(status.value(QStringLiteral("maintenance")).toBool(), true);
        QCOMPARE(status.value(QStringLiteral("installed")).toBool(), true);
        reply = send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}});
        QCOMPARE(reply.status, 503);
        QVERIFY(reply.body.contains(">Sabre\\DAV\\Exception\\ServiceUnavailable<"));
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/204"))), {}, {}, QString()).status, 503);

        QVERIFY(_server->setStatus({{QStringLiteral("maintenance"), false}}));
        QCOMPARE(send("PROPFIND", davUrl(QString()), {}, {{"Depth", "0"}}).status, 207);
    }

    // OCS v1 reports success as statuscode 100 and v2 as 200. The HTTP status is 200 for both.
    void testOcs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statuscode");

        QTest::newRow("v1 capabilities") << "/ocs/v1.php/cloud/capabilities" << 100;
        QTest::newRow("v2 capabilities") << "/ocs/v2.php/cloud/capabilities" << 200;
        QTest::newRow("v1 user") << "/ocs/v1.php/cloud/user" << 100;
    }

    void testOcs()
    {
        QFETCH(QString, path);
        QFETCH(int, statuscode);

        QUrl url = _server->url();
        url.setPath(path);
        url.setQuery(QStringLiteral("format=json"));
        // The OCS-APIREQUEST header is sent here as OCS clients send it. With format=json the
        // envelope is JSON.
        const auto reply = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        // Compact JSON: listeners find the status code with a plain text pattern.
        QVERIFY2(reply.body.contains("\"statuscode\":" + QByteArray::number(statuscode)), reply.body.constData());
        const auto ocs = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
        QCOMPARE(ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        QCOMPARE(ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(), statuscode);
        const auto data = ocs.value(QStringLiteral("data")).toObject();
        // The user endpoint returns alice's id, display name and a quota object holding "used". It
        // has no capabilities, so the rest of the test is only for the capability rows.
        if (path.endsWith(QLatin1String("user"))) {
            QCOMPARE(data.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
            QVERIFY(!data.value(QStringLiteral("display-name")).toString().isEmpty());
            QVERIFY(data.value(QStringLiteral("quota")).toObject().contains(QStringLiteral("used")));
            return;
        }
        QVERIFY(!data.value(QStringLiteral("capabilities")).toObject().isEmpty());
        QVERIFY(!data.value(QStringLiteral("capabilities")).toObject().value(QStringLiteral("core")).toObject()
                     .value(QStringLiteral("status")).toObject().value(QStringLiteral("version")).toString().isEmpty());

        // Tests replace the document.
        const QJsonObject replacement{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}};
        // setCapabilities replaces the served document as a whole. The later comparison proves
        // that nothing from the default document survives except the entries of the default apps.
        QVERIFY(_server->setCapabilities(replacement));
        // The second request leaves out the OCS header and the user argument, so it is sent as the
        // default logged-in user.
        const auto replaced = QJsonDocument::fromJson(send("GET", url).body).object();
        // The apps the server runs by default still announce themselves on top of the document.
        auto served = replaced.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                          .value(QStringLiteral("capabilities")).toObject();
        QVERIFY(served.contains(QStringLiteral("activity")));
        QVERIFY(served.contains(QStringLiteral("notifications")));
        QVERIFY(served.contains(QStringLiteral("files_sharing")));
        // These three app entries are taken out before the comparison. What remains must then
        // equal the replacement exactly, with no extra key and no missing key.
        for (const auto *app : { "activity", "notifications", "files_sharing" }) {
            served.remove(QString::fromLatin1(app));
        }
        QCOMPARE(served, replacement);

        // Without format=json the envelope is XML with the same status code.
        url.setQuery(QString());
        // The query is now empty, so format=json is gone and the same endpoint must fall back to
        // an XML envelope with the same statuscode.
        const auto xml = send("GET", url);
        QVERIFY(xml.body.startsWith("<?xml version=\"1.0\"?>"));
        QVERIFY(xml.body.contains("<statuscode>" + QByteArray::number(statuscode) + "</statuscode>"));
    }

    void testStatusPageBelowFolders()
    {
        // Any folder prefix in front of status.php still reaches the status page, and it needs no
        // login.
        for (const auto &path : {QStringLiteral("/vantory/status.php"), QStringLiteral("/a/b/status.php")}) {
            const auto reply = send("GET", _server->url().resolved(QUrl(path)), {}, {}, QString());
            QCOMPARE(reply.status, 200);
            QVERIFY(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("installed")).toBool());
        }
        // A file of that name in WebDAV stays a file.
        QCOMPARE(send("GET", davUrl(QStringLiteral("status.php")), {}, {}, QString()).status, 401);
        QCOMPARE(send("GET", davUrl(QStringLiteral("status.php"))).status, 404);
    }

    void testAvatarsAndIcons()
    {
        // Both avatar routes must give the same 64-pixel PNG for a known user and 401 without a
        // login.
        for (const auto &path : {QStringLiteral("/remote.php/dav/avatars/bob/64.png"), QStringLiteral("/index.php/avatar/bob/64")}) {
            const auto url = _server->url().resolved(QUrl(path));
            const auto reply = send("GET", url);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
            QVERIFY(reply.body.startsWith("\x89PNG\r\n\x1a\n"));
            // Width and height in the header chunk.
            QCOMPARE(reply.body.mid(16, 8), QByteArray::fromHex("0000004000000040"));
            QCOMPARE(send("GET", url, {}, {}, QString()).status, 401);
        }
        // An unknown user gets 404 and a size of 0 gets 400, so neither one falls back to a
        // default image.
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/avatar/nobody/64")))).status, 404);
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/index.php/avatar/bob/0")))).status, 400);

        // Core icons are served without a login as SVG. A path with a ".." segment must not reach
        // an icon.
        const auto icon = send("GET", _server->url().resolved(QUrl(QStringLiteral("/core/img/folder.svg"))), {}, {}, QString());
        QCOMPARE(icon.status, 200);
        QCOMPARE(icon.header("Content-Type"), QByteArray("image/svg+xml"));
        QVERIFY(icon.body.startsWith("<svg"));
        QCOMPARE(send("GET", _server->url().resolved(QUrl(QStringLiteral("/core/img/../x.svg"))), {}, {}, QString()).status, 404);
    }

    void testOcsAccountEndpoints()
    {
        QUrl url = _server->url();
        url.setPath(QStringLiteral("/ocs/v2.php/core/apppassword"));
        url.setQuery(QStringLiteral("format=json"));
        // Deleting the app password is a v2 OCS call, so success is statuscode 200. The same call
        // without a login gets 401.
        auto reply = send("DELETE", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("\"statuscode\":200"));
        QCOMPARE(send("DELETE", url, {}, {}, QString()).status, 401);

        url.setPath(QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing"));
        // The direct-editing endpoint lists its editors as an object keyed by id. Only the "text"
        // editor and its name "Text" are checked.
        reply = send("GET", url, {}, {{"OCS-APIREQUEST", "true"}});
        QCOMPARE(reply.status, 200);
        const auto editors = QJsonDocument::fromJson(reply.body)
                                 .object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("editors"))
                                 .toObject();
        QCOMPARE(editors.value(QStringLiteral("text")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Text"));
    }

    // When only test-set providers exist and the server's files search is off, the files search
    // endpoint gives 404. When the search is on, the server's own "files" provider is listed
    // before "other". A test-set provider with the id "files" hides the server's own, and its
    // planted results answer the search in place of alice's real holiday.txt. A non-boolean
    // setting is refused with 400 and its message names the field. A server reset switches the
    // files search off again.
    void testFilesSearchProviders()
    {
        const QJsonObject files{{QStringLiteral("id"), QStringLiteral("files")}, {QStringLiteral("name"), QStringLiteral("Files")},
            {QStringLiteral("order"), 5}};
        const QJsonObject other{{QStringLiteral("id"), QStringLiteral("other")}, {QStringLiteral("name"), QStringLiteral("Other")},
            {QStringLiteral("order"), 10}};
        QVERIFY(_server->putFile(QStringLiteral("alice"), QStringLiteral("holiday.txt"), "x"));
        QVERIFY(_server->setSearchProviders({other}));
        QCOMPARE(searchProviders(), QJsonArray{other});
        QCOMPARE(filesSearchStatus(QStringLiteral("holi")), 404);

        QVERIFY(_server->setFilesSearch(true));
        // The server's own entry has order 5 and comes before "other", which has order 10.
        QCOMPARE(searchProviders(), (QJsonArray{files, other}));
        QCOMPARE(filesSearchStatus(QStringLiteral("holi")), 200);
        // A provider "files" that a test sets takes the place of the server's own.
        QJsonObject planted = files;
        planted.insert(QStringLiteral("name"), QStringLiteral("Planted"));
        QVERIFY(_server->setSearchProviders({other, planted}));
        QCOMPARE(searchProviders(), (QJsonArray{other, planted}));
        const QJsonArray plantedEntries{QJsonObject{{QStringLiteral("title"), QStringLiteral("planted.txt")}}};
        QVERIFY(_server->setSearchResults(QStringLiteral("files"), {plantedEntries}));
        // The term "holi" would match holiday.txt, but the planted entries come back instead,
        // which shows the test's provider answered.
        QCOMPARE(filesSearch(QStringLiteral("holi")).value(QStringLiteral("entries")).toArray(), plantedEntries);

        QVERIFY(_server->setSearchProviders({}));
        QVERIFY(_server->setFilesSearch(false));
        QCOMPARE(searchProviders(), QJsonArray());
        // Anything but a boolean is refused and changes nothing.
        const auto refused = _server->request("PUT", "/control/search", R"({"filesProvider": "yes"})",
            {{"X-Control-Token", _server->controlToken()}, {"Content-Type", "application/json"}});
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.body.contains("filesProvider"), refused.body.constData());
        // The refused request did not change anything, so the provider list is still the empty one
        // set above.
        QCOMPARE(searchProviders(), QJsonArray());

        // A reset returns to the start-up setting, off for the tests' servers.
        QVERIFY(_server->setFilesSearch(true));
        QVERIFY(_server->reset());
        QCOMPARE(searchProviders(), QJsonArray());
        QCOMPARE(filesSearchStatus(QStringLiteral("holi")), 404);
    }

    // The expected paths are compared in the order given here, so the server's answer must list
    // matches in exactly this order. The match is on the name only and ignores case. For example,
    // "hOLi" finds the folder "HOLIDAYS 2024" but not the "beach.jpg" inside it. Bob's files never
    // appear in alice's results, and an empty term returns no entries.
    void testFilesSearch_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("a file and a folder in another case")
            << "alice" << "hOLi"
            << QStringList{QStringLiteral("/Holiday.txt"), QStringLiteral("/Reise & Pläne #2 50%/holiday plan.txt"),
                   QStringLiteral("/Trips/HOLIDAYS 2024")};
        QTest::newRow("a name with spaces, &, +, # and %")
            << "alice" << "& pläne #2" << QStringList{QStringLiteral("/Reise & Pläne #2 50%")};
        QTest::newRow("non-ASCII in another case, in a folder of such a name")
            << "alice" << "ürlaub" << QStringList{QStringLiteral("/Reise & Pläne #2 50%/Tag + Nacht 100% Ürlaub.txt")};
        QTest::newRow("another user's files are not found") << "alice" << "bob" << QStringList();
        QTest::newRow("only the searching user's own") << "bob" << "holi" << QStringList{QStringLiteral("/bob holiday.txt")};
        QTest::newRow("an empty term finds nothing") << "alice" << "" << QStringList();
    }

    void testFilesSearch()
    {
        QFETCH(QString, user);
        QFETCH(QString, term);
        QFETCH(QStringList, paths);

        const QString alice = QStringLiteral("alice");
        // init reset the server, so each row builds the same tree again. The names hold spaces, &,
        // +, # and % so that the resourceUrl encoding gets tested.
        QVERIFY(_server->putFile(alice, QStringLiteral("Holiday.txt"), "x"));
        QVERIFY(_server->makeDir(alice, QStringLiteral("Trips")));
        QVERIFY(_server->makeDir(alice, QStringLiteral("Trips/HOLIDAYS 2024")));
        QVERIFY(_server->putFile(alice, QStringLiteral("Trips/HOLIDAYS 2024/beach.jpg"), "x"));
        QVERIFY(_server->makeDir(alice, QStringLiteral("Reise & Pläne #2 50%")));
        QVERIFY(_server->putFile(alice, QStringLiteral("Reise & Pläne #2 50%/Tag + Nacht 100% Ürlaub.txt"), "x"));
        QVERIFY(_server->putFile(alice, QStringLiteral("Reise & Pläne #2 50%/holiday plan.txt"), "x"));
        QVERIFY(_server->putFile(QStringLiteral("bob"), QStringLiteral("bob holiday.txt"), "x"));
        QVERIFY(_server->setFilesSearch(true));

        const auto data = filesSearch(term, user);
        QCOMPARE(data.value(QStringLiteral("name")).toString(), QStringLiteral("Files"));
        QCOMPARE(data.value(QStringLiteral("isPaginated")).toBool(), false);
        // For a search that is not paginated, the cursor equals the number of entries returned: 3
        // for the first row and 0 for the empty term.
        QCOMPARE(data.value(QStringLiteral("cursor")).toInt(), paths.size());
        const auto entries = data.value(QStringLiteral("entries")).toArray();
        QStringList found;
        for (const auto &value : entries) {
            const auto entry = value.toObject();
            const auto path = entry.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("path")).toString();
            found.append(path);
            // This splits the path at its last slash. "/Holiday.txt" has its slash at 0, which
            // gives parent "/" and name "Holiday.txt". "/Trips/HOLIDAYS 2024" has its slash at 6,
            // which gives parent "/Trips" and name "HOLIDAYS 2024".
            const auto slash = path.lastIndexOf(QLatin1Char('/'));
            const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
            const QString name = path.mid(slash + 1);
            QCOMPARE(entry.value(QStringLiteral("title")).toString(), name);
            QCOMPARE(entry.value(QStringLiteral("subline")).toString(), parent);
            QCOMPARE(entry.value(QStringLiteral("thumbnailUrl")).toString(), QString());
            QCOMPARE(entry.value(QStringLiteral("rounded")), QJsonValue(false));
            // A Depth 0 listing of the path itself shows whether it is a folder. value(0) yields a
            // default entry, not a folder, if the listing is empty.
            const bool isFolder = _server->listEntries(user, path, "0").value(0).isDirectory;
            QCOMPARE(entry.value(QStringLiteral("icon")).toString(),
                isFolder ? QStringLiteral("icon-folder") : QStringLiteral("icon-filetype-text"));
            // The client opens a result from these two query items, decoded.
            const QUrl resource(entry.value(QStringLiteral("resourceUrl")).toString());
            QCOMPARE(resource.path(), QStringLiteral("/index.php/apps/files/"));
            // QUrlQuery does not turn "+" into a space. The names with &, +, # and % therefore
            // only decode back to parent and name if the server percent-encodes them in the query.
            const QUrlQuery query(resource);
            QCOMPARE(query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), parent);
            QCOMPARE(query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded), name);
        }
        QCOMPARE(found, paths);
    }

    // Seven files match "NOTE" and "other" does not. The first page holds five of them, is marked
    // paginated and returns cursor 5. Asking again from cursor 5 returns the last two with cursor
    // 7 and ends the pagination. The files are written from "g note" down to "a note", so an
    // answer in creation order would fail the comparison.
    void testFilesSearchPages()
    {
        QStringList paths;
        for (const auto *name : {"a note", "b note", "c note", "d note", "e note", "f note", "g note"}) {
            paths.append(QLatin1Char('/') + QLatin1String(name));
        }
        // Put in another order than the answer's, and with a name that does not match.
        QVERIFY(_server->putFile(QStringLiteral("alice"), QStringLiteral("other"), "x"));
        for (auto it = paths.crbegin(); it != paths.crend(); ++it) {
            QVERIFY(_server->putFile(QStringLiteral("alice"), it->mid(1), "x"));
        }
        QVERIFY(_server->setFilesSearch(true));

        const auto pathsOf = [](const QJsonObject &page) {
            QStringList out;
            for (const auto &entry : page.value(QStringLiteral("entries")).toArray()) {
                out.append(entry.toObject().value(QStringLiteral("attributes")).toObject().value(QStringLiteral("path")).toString());
            }
            return out;
        };
        const auto first = filesSearch(QStringLiteral("NOTE"));
        QCOMPARE(pathsOf(first), paths.mid(0, 5));
        QCOMPARE(first.value(QStringLiteral("isPaginated")).toBool(), true);
        QCOMPARE(first.value(QStringLiteral("cursor")).toInt(), 5);
        const auto second = filesSearch(QStringLiteral("NOTE"), QStringLiteral("alice"), first.value(QStringLiteral("cursor")).toInt());
        QCOMPARE(pathsOf(second), paths.mid(5));
        QCOMPARE(second.value(QStringLiteral("isPaginated")).toBool(), false);
        QCOMPARE(second.value(QStringLiteral("cursor")).toInt(), 7);

        // Kept with the searches that the tests' providers answer.
        const auto searches = _server->searches();
        QCOMPARE(searches.size(), 2);
        QCOMPARE(searches.at(1).toObject(), (QJsonObject{{QStringLiteral("provider"), QStringLiteral("files")},
                                                  {QStringLiteral("term"), QStringLiteral("NOTE")}, {QStringLiteral("cursor"), QStringLiteral("5")}}));
    }

private:
    // With StrictMode the query string is taken as already percent-encoded, which is why
    // filesSearchReply encodes the term first. The prefix "format=json&" asks for a JSON envelope.
    Reply ocsGet(const QString &path, const QString &query, const QString &user)
    {
        QUrl url = _server->url();
        url.setPath(path);
        url.setQuery(QStringLiteral("format=json&") + query, QUrl::StrictMode);
        return send("GET", url, {}, {{"OCS-APIREQUEST", "true"}}, user);
    }

    QJsonArray searchProviders()
    {
        const auto reply = ocsGet(QStringLiteral("/ocs/v2.php/search/providers"), QString(), QStringLiteral("alice"));
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    }

    Reply filesSearchReply(const QString &term, const QString &user, int cursor)
    {
        // toPercentEncoding leaves only unreserved characters as they are, so a term stays a
        // single query value. For example, "& pläne #2" becomes "%26%20pl%C3%A4ne%20%232".
        QString query = QStringLiteral("term=") + QString::fromLatin1(QUrl::toPercentEncoding(term));
        // A negative cursor leaves the parameter out and asks for the first page.
        if (cursor >= 0) {
            query += QStringLiteral("&cursor=") + QString::number(cursor);
        }
        return ocsGet(QStringLiteral("/ocs/v2.php/search/providers/files/search"), query, user);
    }

    int filesSearchStatus(const QString &term) { return filesSearchReply(term, QStringLiteral("alice"), -1).status; }

    // A failed search is only logged, and its parsed data is still returned. The test then fails
    // on the next comparison, with the server's answer in the log.
    QJsonObject filesSearch(const QString &term, const QString &user = QStringLiteral("alice"), int cursor = -1)
    {
        const auto reply = filesSearchReply(term, user, cursor);
        if (reply.status != 200) {
            qWarning() << "The files search failed" << reply.status << reply.body;
        }
        return TestUtils::ocsDataOf(reply.body);
    }
};

// The macro runs the tests without a GUI application. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerOcs)
#include "test_serverocs.moc"
