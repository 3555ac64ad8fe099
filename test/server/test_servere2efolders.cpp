// The test server's encrypted folders as the client's encrypted uploads, deletes and folder
// creations meet them: inside an encrypted folder a WebDAV change passes only with the token
// of the lock held on that folder (or one above it), a lock that ran out guards nothing, and
// the listing marks everything inside as encrypted.

#include "testserver.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using TestUtils::TestServer;

namespace {

// A change below "enc/sub" (encrypted through "enc") and the answer it gets.
struct ChangeRow
{
    QByteArray verb {};
    QString path {};
    QString destination {};
    QString lockedFolder {}; // empty: nothing locked
    QString token {}; // "held": the lock's token, "other": another one, "": none
    bool expired = false; // the lock ran out before the request
    int status = 0;
};

} // namespace

Q_DECLARE_METATYPE(ChangeRow)

class TestServerE2eFolders : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>();
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->makeDir({}, QStringLiteral("enc")));
        QVERIFY(_server->makeDir({}, QStringLiteral("enc/sub")));
        QVERIFY(_server->makeDir({}, QStringLiteral("plain")));
        QVERIFY(_server->putFile({}, QStringLiteral("enc/sub/0123456789abcdef0123456789abcdef"), "cipher"));
        QVERIFY(_server->putFile({}, QStringLiteral("plain/file"), "text"));
        QVERIFY(_server->setE2eFolder(QStringLiteral("enc"), {{QStringLiteral("encrypted"), true}}));
    }

    void changesInsideNeedTheLockToken_data()
    {
        QTest::addColumn<ChangeRow>("row");
        const QString existing = QStringLiteral("enc/sub/0123456789abcdef0123456789abcdef");
        const QString fresh = QStringLiteral("enc/sub/fedcba9876543210fedcba9876543210");
        const auto add = [](const char *name, const ChangeRow &row) { QTest::newRow(name) << row; };
        add("upload with the token", {.verb = "PUT", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("held"), .status = 201});
        add("upload under a lock of the top folder", {.verb = "PUT", .path = fresh, .lockedFolder = QStringLiteral("enc"), .token = QStringLiteral("held"), .status = 201});
        add("upload without a token", {.verb = "PUT", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .status = 423});
        add("upload with another token", {.verb = "PUT", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("other"), .status = 423});
        add("upload into an unlocked folder", {.verb = "PUT", .path = fresh, .status = 403});
        add("upload after the lock ran out", {.verb = "PUT", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("held"), .expired = true, .status = 403});
        add("folder with the token", {.verb = "MKCOL", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("held"), .status = 201});
        add("folder without a token", {.verb = "MKCOL", .path = fresh, .lockedFolder = QStringLiteral("enc/sub"), .status = 423});
        add("delete with the token", {.verb = "DELETE", .path = existing, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("held"), .status = 204});
        add("delete without a token", {.verb = "DELETE", .path = existing, .lockedFolder = QStringLiteral("enc/sub"), .status = 423});
        add("move in with the token", {.verb = "MOVE", .path = QStringLiteral("plain/file"), .destination = fresh, .lockedFolder = QStringLiteral("enc/sub"), .token = QStringLiteral("held"), .status = 201});
        add("move out without a token", {.verb = "MOVE", .path = existing, .destination = QStringLiteral("plain/x"), .lockedFolder = QStringLiteral("enc/sub"), .status = 423});
        add("changes outside need nothing", {.verb = "PUT", .path = QStringLiteral("plain/new"), .lockedFolder = QStringLiteral("enc/sub"), .status = 201});
    }

    void changesInsideNeedTheLockToken()
    {
        QFETCH(ChangeRow, row);
        QByteArray token;
        if (!row.lockedFolder.isEmpty()) {
            QVERIFY(_server->setE2eLockTimeout(row.expired ? 0 : 600));
            token = _server->lockE2eFolder(row.lockedFolder);
            QVERIFY(!token.isEmpty());
        }
        TestServer::Headers headers;
        if (row.token == QLatin1String("held")) {
            headers.append(qMakePair(QByteArrayLiteral("e2e-token"), token));
        } else if (row.token == QLatin1String("other")) {
            headers.append(qMakePair(QByteArrayLiteral("e2e-token"), QByteArrayLiteral("another-clients-token")));
        }
        if (!row.destination.isEmpty()) {
            headers.append(qMakePair(QByteArrayLiteral("Destination"), _server->url().toEncoded() + _server->davTarget({}, row.destination)));
        }
        const auto answer = _server->davRequest(row.verb, {}, row.path, row.verb == "PUT" ? QByteArray("data") : QByteArray(), headers);
        QVERIFY(answer.ok);
        QCOMPARE(answer.status, row.status);
        const bool passed = row.status < 400;
        const bool changed = row.verb == "DELETE" ? !QFile::exists(_server->userDir() + QLatin1Char('/') + row.path)
            : row.verb == "MOVE"                  ? QFile::exists(_server->userDir() + QLatin1Char('/') + row.destination)
                                                  : QFileInfo::exists(_server->userDir() + QLatin1Char('/') + row.path);
        QCOMPARE(changed, passed);
    }

    // Everything inside an encrypted folder is listed as encrypted; the mark goes with the
    // folder when it moves, and clearing it makes the tree plain again.
    void theListingShowsTheMark()
    {
        const auto listed = [this](const QString &path) {
            const auto entries = _server->listEntries(_server->user(), path, "0");
            return entries.value(0).properties.value(QStringLiteral("{http://vantory.org/ns}is-encrypted"));
        };
        QCOMPARE(listed(QStringLiteral("enc")), QStringLiteral("1"));
        QCOMPARE(listed(QStringLiteral("enc/sub")), QStringLiteral("1"));
        QCOMPARE(listed(QStringLiteral("enc/sub/0123456789abcdef0123456789abcdef")), QStringLiteral("1"));
        QCOMPARE(listed(QStringLiteral("plain")), QStringLiteral("0"));
        QVERIFY(_server->moveAsOwner(_server->user(), QStringLiteral("enc"), QStringLiteral("moved")));
        QCOMPARE(listed(QStringLiteral("moved/sub")), QStringLiteral("1"));
        QVERIFY(_server->setE2eFolder(QStringLiteral("moved"), {{QStringLiteral("encrypted"), false}}));
        QCOMPARE(listed(QStringLiteral("moved/sub")), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(TestServerE2eFolders)
#include "test_servere2efolders.moc"
