// A file's tags as the server lists them: the user's tags before the system tags, the rows cut
// at the maximum with the rest in the overflow text, and a failed or empty answer that leaves
// the list as it was.

#include "accountfixture.h"
#include "filedetails/filetagmodel.h"
#include "testserver.h"
#include "waiting.h"

#include "webdav/davnamespaces.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using TestUtils::TestServer;

namespace {

// Builds one system-tag object in the form setFileTags takes: the name and id vary, while
// can-assign is always true and checked always false.
QJsonObject systemTag(const QString &name, int id)
{
    return { { QStringLiteral("name"), name }, { QStringLiteral("id"), id }, { QStringLiteral("can-assign"), true },
        { QStringLiteral("checked"), false } };
}

// One data row of testTags: the user tags and system tags stored on the server, the maximum passed
// to setMaxTags, and the row texts and overflow text the model must then show.
struct TagRow
{
    QStringList tags {};
    QJsonArray systemTags {};
    int maxTags = 0;
    QStringList rows;
    QString overflow {};
};

} // namespace

// Registers TagRow with the meta-type system so QTest::addColumn<TagRow> and QFETCH can carry it.
Q_DECLARE_METATYPE(TagRow)

class TestFileTagModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    AccountPtr _account;

    // Collects the default-role data of every row, top to bottom, so the model's order can be
    // compared as one list.
    QStringList rows(const FileTagModel &model) const
    {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            out.append(model.index(row).data().toString());
        }
        return out;
    }

    // A model of "a.txt" once its first answer arrived.
    std::unique_ptr<FileTagModel> loaded(int maxTags = 0)
    {
        auto model = std::make_unique<FileTagModel>(QStringLiteral("/a.txt"), _account);
        // The spy is made before setMaxTags so no totalTagsChanged emitted by the first answer is
        // missed; that signal is what marks the model as loaded.
        QSignalSpy total(model.get(), &FileTagModel::totalTagsChanged);
        model->setMaxTags(maxTags);
        // On timeout an empty pointer comes back, and each caller's QVERIFY(model) then fails the
        // test.
        if (!total.wait(TestUtils::scaledMs(20000))) {
            return {};
        }
        return model;
    }

private slots:
    // Test mode keeps QStandardPaths out of the user's real folders; a single server and account
    // serve every test function.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _server = std::make_unique<TestServer>();
        QVERIFY(_server->isRunning());
        _account = AccountFixture::makeAccount(*_server);
    }

    // Runs before each test function: the server is reset and a.txt uploaded again, so every test
    // starts from the same file with no tags left over.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->putFile(_server->user(), QStringLiteral("a.txt"), "a"));
    }

    void testTags_data()
    {
        QTest::addColumn<TagRow>("row");
        const QStringList five { QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue") };
        const QJsonArray two { systemTag(QStringLiteral("Archive"), 4), systemTag(QStringLiteral("Legal"), 9) };
        QTest::newRow("5 tags, 3 shown") << TagRow { .tags = five, .systemTags = two, .maxTags = 3, .rows = five,
            .overflow = QStringLiteral("Archive, Legal") };
        QTest::newRow("3 tags, 3 shown") << TagRow { .tags = five, .maxTags = 3, .rows = five };
        // Every tag is a row; the overflow text still counts from the maximum.
        QTest::newRow("no maximum") << TagRow { .tags = five, .systemTags = two, .rows = five + QStringList { QStringLiteral("Archive"), QStringLiteral("Legal") },
            .overflow = QStringLiteral("red, green, blue, Archive, Legal") };
        QTest::newRow("negative maximum") << TagRow { .tags = five, .systemTags = two, .maxTags = -1,
            .rows = five + QStringList { QStringLiteral("Archive"), QStringLiteral("Legal") } };
        QTest::newRow("system tags only") << TagRow { .systemTags = two, .maxTags = 1, .rows = { QStringLiteral("Archive") },
            .overflow = QStringLiteral("Legal") };
    }

    void testTags()
    {
        QFETCH(TagRow, row);
        // The error string is printed only when the server refuses the tags.
        QVERIFY2(_server->setFileTags({}, QStringLiteral("a.txt"), row.tags, row.systemTags), qPrintable(_server->errorString()));
        // Clearing the record here means the PROPFIND checked below can only be the one the model
        // sends.
        QVERIFY(_server->clearRecordedRequests());
        const auto model = loaded(row.maxTags);
        QVERIFY(model);
        // The tester checks the model's signals and indexes for as long as it lives and fails the
        // test on any inconsistency.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(rows(*model), row.rows);
        // The total counts both kinds of tags whatever the maximum is; for the first row that is 3
        // user tags plus 2 system tags, 5.
        QCOMPARE(model->totalTags(), static_cast<int>(row.tags.size() + row.systemTags.size()));
        QCOMPARE(model->overflowTagsString(), row.overflow);

        // One PROPFIND of the file, asking for both kinds of tags.
        const auto requests = _server->recordedRequests("PROPFIND", QStringLiteral("/remote.php/dav/files/"));
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests.first().path.endsWith(QLatin1String("/a.txt")));
        QVERIFY(requests.first().body.contains("tags") && requests.first().body.contains("system-tags"));
    }

    // Raising the maximum shows the hidden tags and empties the overflow text.
    void testMaxTagsChange()
    {
        QVERIFY(_server->setFileTags({}, QStringLiteral("a.txt"), { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        const auto model = loaded(1);
        QVERIFY(model);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->overflowTagsString(), QStringLiteral("b, c"));
        // Made after loading, so the spy counts only what the setMaxTags call below emits.
        QSignalSpy overflow(model.get(), &FileTagModel::overflowTagsStringChanged);
        model->setMaxTags(5);
        QCOMPARE(rows(*model), (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
        QCOMPARE(model->overflowTagsString(), QString());
        // Exactly one change signal: the overflow text went from "b, c" to empty once.
        QCOMPARE(overflow.size(), 1);
    }

    void testAnswerKeepsList_data()
    {
        QTest::addColumn<bool>("failure");
        QTest::newRow("failed request") << true;
        QTest::newRow("no tag properties") << false;
    }

    void testAnswerKeepsList()
    {
        QFETCH(bool, failure);
        QVERIFY(_server->setFileTags({}, QStringLiteral("a.txt"), { QStringLiteral("kept") }));
        const auto model = loaded();
        QVERIFY(model);
        QCOMPARE(rows(*model), QStringList { QStringLiteral("kept") });

        // The DAV path holds the server's user name, so it matches the path the model itself
        // requests.
        const auto davPath = QStringLiteral("/remote.php/dav/files/%1/a.txt").arg(_server->user());
        if (failure) {
            // Status 500 makes the next PROPFIND of that path fail.
            QVERIFY(_server->injectStatus("PROPFIND", davPath, 500));
        } else {
            // Null values remove both tag properties, so the answer is a success that carries no
            // tags.
            QVERIFY(_server->setProperties({}, QStringLiteral("a.txt"),
                { { QStringLiteral("vy:tags"), QJsonValue::Null }, { QStringLiteral("vy:system-tags"), QJsonValue::Null } }));
        }
        // Only requests made after this mark are counted, which leaves out the PROPFIND sent while
        // loading.
        const auto mark = _server->requestMark();
        // fetchFileTags is called by name through the meta-object system, so it has to stay a slot
        // or an invokable method for this line to reach it.
        QMetaObject::invokeMethod(model.get(), "fetchFileTags");
        QTRY_COMPARE_WITH_TIMEOUT(_server->requestCount("PROPFIND", davPath, mark), 1, TestUtils::scaledMs(20000));
        // The answer is handled once the job is gone.
        QTRY_VERIFY_WITH_TIMEOUT(model->findChildren<QObject *>().isEmpty(), TestUtils::scaledMs(20000));
        QCOMPARE(rows(*model), QStringList { QStringLiteral("kept") });
    }

    void testNoAccountNoRequest()
    {
        const auto mark = _server->requestMark();
        // One model has no account and the other has an empty path; neither may send a request.
        FileTagModel model(QStringLiteral("/a.txt"), {});
        FileTagModel noPath(QString(), _account);
        QCOMPARE(model.rowCount(), 0);
        // A prefix match on "/" covers every path, so any request at all would be counted.
        QCOMPARE(_server->requestCount("PROPFIND", QStringLiteral("/"), mark, TestServer::PathMatch::Prefix), 0);
    }
};

// A QCoreApplication is enough here, as the test uses no widgets or GUI types.
QTEST_GUILESS_MAIN(TestFileTagModel)
#include "test_filetagmodel.moc"
