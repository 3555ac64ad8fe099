// The server-declared file actions of a synced file: the capability's entries as actions with
// the client's own parameter values, the texts shown when there are none, the request a click
// sends, and the answer as text and link, kept as plain text.

#include "accountfixture.h"
#include "folderfixture.h"
#include "integration/fileactionsmodel.h"
#include "sharingfixture.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace SharingFixture;

namespace {

// Tests the model that turns the server's client-integration capability into a list of file
// actions for one local file. Each test publishes entries with setActions, which writes them to
// the test server and then copies the server's capabilities into the account, and then builds a
// fresh model with load. The model takes the file id from the folder's journal record written in
// initTestCase unless one is set on it. A click goes through createRequest, and the answer comes
// back later, so tests wait on responseChanged before reading responseLabel and responseUrl.
// cleanup drops the model, clears server faults and reconnects, so every test and data row starts
// from the same state.
const QString actionsPath = QStringLiteral("/ocs/v2.php/apps/testactions/");

// Builds one capability entry in the shape the model reads: name, url, method, mimetype filter and
// params are always present. The default "text/" filter is what doc.txt is expected to match,
// while blob.unknownext gets no actions in testNoActionTexts.
QJsonObject action(const QString &name, const QString &url, const QJsonObject &params, const QString &icon = {},
    const QString &method = QStringLiteral("POST"), const QString &filter = QStringLiteral("text/"))
{
    QJsonObject entry { { QStringLiteral("name"), name }, { QStringLiteral("url"), url }, { QStringLiteral("method"), method },
        { QStringLiteral("mimetype_filters"), filter }, { QStringLiteral("params"), params } };
    // An entry without its own icon leaves the key out rather than sending it empty; testActions
    // expects the built-in icon for such an entry.
    if (!icon.isEmpty()) {
        entry.insert(QStringLiteral("icon"), icon);
    }
    return entry;
}

// One row of testReply: the status and body the server's test action answers with, and the label
// and link the model must then show. link is a format string whose %1 becomes the account URL, so
// "%1/" means the account address followed by a slash.
struct ReplyRow
{
    int statusCode = 200;
    // Left undefined unless a row sets it; testReply sends an empty array in that case.
    QJsonValue data {};
    // Passed as the second argument of setTestActionReply; the rows whose URL child sits at the
    // top set this instead of data.
    QJsonValue root = QJsonValue::Null;
    QString label;
    QString link; // "%1" for the account's address
};

// One element of a reply row's children; testReply mixes element kinds and empty texts to show
// which child the model takes.
QJsonObject child(const QString &element, const QString &text, const QString &url)
{
    return { { QStringLiteral("element"), element }, { QStringLiteral("text"), text }, { QStringLiteral("url"), url } };
}

// Wraps the children in a single row, as rows, then one object, then children, which is the
// nesting the reply rows expect the model to walk.
QJsonObject rootWith(const QJsonArray &children)
{
    return { { QStringLiteral("rows"), QJsonArray { QJsonObject { { QStringLiteral("children"), children } } } } };
}

} // namespace

// Registers ReplyRow so a QTest data column and QFETCH can carry it.
Q_DECLARE_METATYPE(ReplyRow)

class TestFileActionsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    // Taken from the fixture's server pointer in initTestCase, valid from then on.
    TestServer *_server = nullptr;
    Folder *_folder = nullptr;
    // Replaced by each load and reset in cleanup, so no model outlives its test.
    std::unique_ptr<FileActionsModel> _model;

    // Account address as text; the expected icon URLs, links and offline text are built on it.
    QString accountUrl() const { return _f->account->url().toString(); }
    // Absolute path of a file under the synced folder, the form setLocalPath takes.
    QString localPath(const QString &relative) const { return _folder->cleanPath() + QLatin1Char('/') + relative; }

    // Publishes the entries under client_integration, testapp, context-menu on the server and then
    // hands the server's capabilities to the account. Returns false, leaving the account as it
    // was, if the server refuses them.
    bool setActions(const QJsonArray &entries)
    {
        auto capabilities = _server->capabilities();
        capabilities.insert(QStringLiteral("client_integration"),
            QJsonObject { { QStringLiteral("testapp"), QJsonObject { { QStringLiteral("version"), 0.1 }, { QStringLiteral("context-menu"), entries } } } });
        if (!_server->setCapabilities(capabilities)) {
            return false;
        }
        // Read back from the server rather than the local map, so the account holds exactly what
        // the server does.
        _f->account->setCapabilities(_server->capabilities().toVariantMap());
        return true;
    }

    // A model of the file, its properties set in the order the window's bindings may come.
    void load(const QString &relative, const QByteArray &fileId = {})
    {
        // A new model per call, so nothing from an earlier file or capability set carries over.
        _model = std::make_unique<FileActionsModel>();
        // The tester is parented to the model and dies with it; it checks every change the model
        // reports against Qt's item-model rules and fails the running test on a breach.
        new QAbstractItemModelTester(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, _model.get());
        // Path first, then state, then id. With the default empty id the model takes the journal's
        // id, as testActions shows with 4711.
        _model->setLocalPath(localPath(relative));
        _model->setAccountState(_f->state);
        _model->setFileId(fileId);
    }

    // Action names in row order, read through the name role as a view would.
    QStringList names() const
    {
        QStringList out;
        for (int row = 0; row < _model->rowCount(); ++row) {
            out.append(_model->index(row).data(FileActionsModel::FileActionNameRole).toString());
        }
        return out;
    }

private slots:
    // One fixture for all tests: a connected account, a folder named root and two files whose
    // journal records both carry the id 4711, a text file and one with an unknown extension.
    void initTestCase()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _server = _f->server.get();
        _folder = _f->addFolder(QStringLiteral("root"));
        QVERIFY(_folder);
        _f->connect();
        for (const auto &name : { QStringLiteral("doc.txt"), QStringLiteral("blob.unknownext") }) {
            QFile file(localPath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Text for the .txt file; four raw bytes, the first of them zero, for the other.
            file.write(name.endsWith(QLatin1String(".txt")) ? QByteArray("text") : QByteArray("\x00\x01\x02\x03", 4));
            auto rec = syncedRecord(name, ItemTypeFile);
            // testActions checks that this journal id, not the capability's own value, reaches the
            // URL and the parameters.
            rec._fileId = "4711";
            QVERIFY(_folder->journalDb().setFileRecord(rec));
        }
    }

    // Runs after each test function: the model goes first, then injected server faults are
    // cleared, then the account reconnects, which undoes the offline row's disconnect.
    void cleanup()
    {
        _model.reset();
        QVERIFY(_server->resetFaults());
        _f->connect();
    }

    // Entries become actions: parameters in key order with the client's values only, the
    // file id filled in everywhere, the icons.
    void testActions()
    {
        // The first entry has {fileId} twice in its URL, three params including a server value and
        // an unknown key, and an icon path; the second has no params, no icon and uses GET.
        QVERIFY(setActions({ action(QStringLiteral("Convert"), actionsPath + QStringLiteral("convert/{fileId}/{fileId}"),
                                 { { QStringLiteral("filePath"), QStringLiteral("/server/value") }, { QStringLiteral("other"), QStringLiteral("x") },
                                     { QStringLiteral("fileId"), QStringLiteral("9") } },
                                 QStringLiteral("/apps/testapp/img/convert.svg")),
            action(QStringLiteral("Summarise"), actionsPath + QStringLiteral("summary"), {}, {}, QStringLiteral("GET")) }));
        load(QStringLiteral("doc.txt"));
        // Nothing set the id, so it came from the journal record written in initTestCase.
        QCOMPARE(_model->fileId(), QByteArray("4711"));
        QCOMPARE(names(), (QStringList { QStringLiteral("Convert"), QStringLiteral("Summarise") }));
        const auto first = _model->index(0);
        // Both markers are replaced, not only the first: convert/{fileId}/{fileId} becomes
        // convert/4711/4711.
        QCOMPARE(first.data(FileActionsModel::FileActionUrlRole).toString(), actionsPath + QStringLiteral("convert/4711/4711"));
        // The icon path is joined to the account URL and routed through the tray image provider.
        QCOMPARE(first.data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + accountUrl() + QStringLiteral("/apps/testapp/img/convert.svg"));
        const auto params = first.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        // other is dropped; the server's /server/value becomes the path relative to the folder,
        // doc.txt, and its 9 becomes the journal id 4711.
        QCOMPARE(params, (FileActionsModel::QueryList { { QStringLiteral("fileId"), "4711" }, { QStringLiteral("filePath"), "doc.txt" } }));
        // No icon in the entry, so a built-in coloured svg is used.
        QCOMPARE(_model->index(1).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        // The file's type icon comes from the server's theming app, here the one for text files.
        QCOMPARE(_model->fileIcon(), accountUrl() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
        // The role name QML delegates use to read the icon.
        QCOMPARE(_model->roleNames().value(FileActionsModel::FileActionIconRole), QByteArray("actionIcon"));

        // A click sends the action's method and its parameters as the query.
        QVERIFY(_server->setTestActionAnswer(200, true));
        // Spy attached before the click so an early answer is not missed.
        QSignalSpy response(_model.get(), &FileActionsModel::responseChanged);
        _model->createRequest(0);
        QVERIFY(response.wait(TestUtils::scaledMs(20000)));
        // Exactly one POST to the filled-in URL, counted by method and path.
        const auto sent = _server->recordedRequestsTo("POST", actionsPath + QStringLiteral("convert/4711/4711"));
        QCOMPARE(sent.size(), 1);
        // Parameters arrive in the query with the same values the params role shows.
        const auto query = sentParameters(sent.first());
        QCOMPARE(query.value(QStringLiteral("fileId")), QStringLiteral("4711"));
        QCOMPARE(query.value(QStringLiteral("filePath")), QStringLiteral("doc.txt"));
        QVERIFY(!query.contains(QStringLiteral("other")));
        // The second action goes out as GET to its own URL; the same spy waits again for its
        // answer.
        _model->createRequest(1);
        QVERIFY(response.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(_server->recordedRequestsTo("GET", actionsPath + QStringLiteral("summary")).size(), 1);
    }

    // Two ways to end with an empty list: the account offline, whose text names the account URL,
    // and a file no entry applies to, whose text names its type's filter string.
    void testNoActionTexts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("label");
        QTest::newRow("offline") << QStringLiteral("doc.txt") << true << QStringLiteral("Your account is offline %1.");
        QTest::newRow("no actions for the type") << QStringLiteral("blob.unknownext") << false
                                                 << QStringLiteral("No file actions were returned by the server for %1 files.");
    }

    void testNoActionTexts()
    {
        QFETCH(QString, file);
        QFETCH(bool, offline);
        QFETCH(QString, label);
        // A single text action, so only the offline state or the file's type can leave the list
        // empty.
        QVERIFY(setActions({ action(QStringLiteral("Convert"), actionsPath + QStringLiteral("convert"), {}) }));
        if (offline) {
            // Disconnected before load, so the model sees the offline state from the start;
            // cleanup reconnects.
            _f->disconnect();
        }
        load(file);
        QCOMPARE(_model->rowCount(), 0);
        // The expected type text comes from Qt's MIME database for the same file, so the test does
        // not fix which type is detected.
        const auto filter = QMimeDatabase().mimeTypeForFile(localPath(file)).filterString();
        QCOMPARE(_model->responseLabel(), offline ? label.arg(accountUrl()) : label.arg(filter));
        // With no action to answer, the link points at the account itself.
        QCOMPARE(_model->responseUrl(), accountUrl());
    }

    // Without a file id the list stays as it was and the text says why.
    void testMissingFileId()
    {
        QVERIFY(setActions({ action(QStringLiteral("Convert"), actionsPath + QStringLiteral("convert"), {}) }));
        // A file on disk whose journal record is stored with an empty id.
        QFile file(localPath(QStringLiteral("new.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        auto rec = syncedRecord(QStringLiteral("new.txt"), ItemTypeFile);
        rec._fileId.clear();
        QVERIFY(_folder->journalDb().setFileRecord(rec));
        load(QStringLiteral("new.txt"));
        // No id from the journal, so no actions are listed.
        QCOMPARE(_model->rowCount(), 0);
        // An id set later fills the list without a new load.
        _model->setFileId("99");
        QCOMPARE(names(), QStringList { QStringLiteral("Convert") });
        // An empty id after a real one leaves 99 in place.
        _model->setFileId({});
        QCOMPARE(_model->fileId(), QByteArray("99"));
    }

    // Each row pairs a server answer with the label and link the model must show.
    void testReply_data()
    {
        QTest::addColumn<ReplyRow>("row");
        // A 403 gives the failure text, and the link is the bare account address without a
        // trailing slash.
        QTest::newRow("refused") << ReplyRow { .statusCode = 403,
            .label = QStringLiteral("Convert did not succeed, please try again later. If you need help, contact your server administrator."),
            .link = QStringLiteral("%1") };
        // A 200 with no body rows gives the action's name with done, and the account address plus
        // a slash.
        QTest::newRow("no rows") << ReplyRow { .label = QStringLiteral("Convert done."), .link = QStringLiteral("%1/") };
        // A tooltip in data becomes the label; the link is the same as with no rows.
        QTest::newRow("tooltip") << ReplyRow { .data = QJsonObject { { QStringLiteral("tooltip"), QStringLiteral("Queued") } },
            .label = QStringLiteral("Queued"), .link = QStringLiteral("%1/") };
        // Children are read in order: the Text element and the URL with empty text are passed
        // over, the first URL child with text wins, and its server-relative url /f/12 is joined to
        // the account address.
        QTest::newRow("a URL child") << ReplyRow {
            .data = QJsonObject { { QStringLiteral("root"), rootWith({ child(QStringLiteral("Text"), QStringLiteral("skipped"), QStringLiteral("/x")),
                                                              child(QStringLiteral("URL"), QString(), QStringLiteral("/incomplete")),
                                                              child(QStringLiteral("URL"), QStringLiteral("Open result"), QStringLiteral("/f/12")) }) } },
            .label = QStringLiteral("Open result"), .link = QStringLiteral("%1/f/12") };
        // The same shape given at the top instead of inside data; an absolute web URL is kept as
        // it is.
        QTest::newRow("a URL child at the top") << ReplyRow {
            .root = rootWith({ child(QStringLiteral("URL"), QStringLiteral("Elsewhere"), QStringLiteral("https://example.org/r")) }),
            .label = QStringLiteral("Elsewhere"), .link = QStringLiteral("https://example.org/r") };
        // A link may only lead to the web: another scheme is read as a path on the server.
        QTest::newRow("a URL child of another scheme") << ReplyRow {
            .root = rootWith({ child(QStringLiteral("URL"), QStringLiteral("Run"), QStringLiteral("smb://host/share")) }),
            .label = QStringLiteral("Run"), .link = QStringLiteral("%1smb://host/share") };
        // Markup stays text: the window shows it as plain text.
        QTest::newRow("markup in the tooltip") << ReplyRow {
            .data = QJsonObject { { QStringLiteral("tooltip"), QStringLiteral("<a href=\"https://evil.example\">click</a>") } },
            .label = QStringLiteral("<a href=\"https://evil.example\">click</a>"), .link = QStringLiteral("%1/") };
    }

    void testReply()
    {
        QFETCH(ReplyRow, row);
        QVERIFY(setActions({ action(QStringLiteral("Convert"), actionsPath + QStringLiteral("convert"), {}) }));
        load(QStringLiteral("doc.txt"));
        QVERIFY(_server->setTestActionAnswer(row.statusCode, true));
        // Undefined data becomes an empty array; root is sent as the row holds it, null unless
        // set.
        QVERIFY(_server->setTestActionReply(row.data.isUndefined() ? QJsonArray() : row.data, row.root));
        QSignalSpy response(_model.get(), &FileActionsModel::responseChanged);
        _model->createRequest(0);
        QVERIFY(response.wait(TestUtils::scaledMs(20000)));
        QCOMPARE(_model->responseLabel(), row.label);
        QCOMPARE(_model->responseUrl(), row.link.arg(accountUrl()));
        // The same label is also exposed on the clicked row through the response label role.
        QCOMPARE(_model->index(0).data(FileActionsModel::FileActionResponseLabelRole).toString(), row.label);
        // Empties the server's reply again so the next row starts from a blank answer.
        QVERIFY(_server->setTestActionReply(QJsonArray()));
    }
};

// A test main without a GUI application: the model is tested without any window.
QTEST_GUILESS_MAIN(TestFileActionsModel)
#include "test_fileactionsmodel.moc"
