// Activity records: what one element of the server's activity API becomes, how links of
// server answers are resolved, and when two records are equal or in order.

#include "activities/activity.h"

#include <QJsonDocument>
#include <QMetaType>
#include <QTest>

using namespace TWC;

namespace {

// The path "/base" and port 8443 are there on purpose: bare server links keep the port but drop
// the path (the calendar row gives ".../8443/apps/calendar/a"), while file-type icon sources keep
// it (".../8443/base/index.php/...").
AccountPtr makeAccount(const QString &url = QStringLiteral("https://cloud.example.org:8443/base"))
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setDavUser(QStringLiteral("ann"));
    return account;
}

// What a row expects; fields left empty are not looked at.
struct Expected
{
    // Compared only when not empty, because a row without a rich subject leaves this empty.
    QString subjectRich {};
    QString subjectDisplay {};
    QStringList parameterKeys {};
    QString link {};
    QString icon {};
    // One entry per preview, in the element's order; empty means the element yields no previews.
    QStringList previewSources {};
    // Runs beside previewSources: entry n describes preview n.
    QList<bool> previewIsMimeTypeIcon {};
    QStringList linkLabels {};
    // Runs beside linkLabels, taken from each action's "type".
    QList<QByteArray> linkVerbs {};
    qint64 id = 0;
    qint64 objectId = 0;
    // Checked only when not zero, and then against the first preview alone.
    qint64 previewFileId = 0;
    // Both flags default to false, so every row that does not set them expects false.
    bool isCurrentUserFileActivity = false;
    bool isMultiObjectActivity = false;
};

} // namespace

// Lets addColumn and QFETCH carry Expected as a test-data value.
Q_DECLARE_METATYPE(Expected)

namespace {

// Each row holds one raw JSON element. fromActivityJson parses it against an account whose DAV
// user is "ann".
void addActivityRows()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<Expected>("expected");

    // The user "ann" is the account's DAV user and the type is "files", so the file activity
    // counts as the current user's. Two entries under "objects" make it a multi-object activity.
    // The keys come out as file, user because subjectRichParameters is a map.
    QTest::newRow("rich subject with parameters")
        << QByteArray(R"({"activity_id": 7, "type": "shared", "object_type": "files", "object_id": 12,
             "subject_rich": ["{user} shared {file} with you",
               {"user": {"type": "user", "id": "ann", "name": "Ann"},
                "file": {"type": "file", "id": "12", "name": "a.txt", "path": "/a.txt"}}],
             "user": "ann", "objects": {"12": "/a.txt", "13": "/b.txt"}})")
        << Expected { .subjectRich = QStringLiteral("{user} shared {file} with you"),
               .subjectDisplay = QStringLiteral("Ann shared a.txt with you"),
               .parameterKeys = { QStringLiteral("file"), QStringLiteral("user") },
               .id = 7,
               .objectId = 12,
               .isCurrentUserFileActivity = true,
               .isMultiObjectActivity = true };
    // "{folder}" has no parameter and is dropped, giving "{a} by Bo in " with its trailing space.
    // "{a}" stays as written. "bo" is not the account's user and "objects" is missing, so both
    // flags stay false.
    QTest::newRow("placeholder without parameter disappears, one-letter key stays")
        << QByteArray(R"({"subject_rich": ["{a} by {user} in {folder}", {"user": {"name": "Bo"}}], "user": "bo",
             "object_type": "files"})")
        << Expected { .subjectDisplay = QStringLiteral("{a} by Bo in "), .parameterKeys = { QStringLiteral("user") } };
    // A rich subject needs its parameter object. With only the text, subjectDisplay stays empty,
    // and the plain "subject" is not copied into it.
    QTest::newRow("one-element rich subject is ignored")
        << QByteArray(R"({"subject_rich": ["{user} did it"], "subject": "plain"})") << Expected {};
    // "bb" is first in the text, but the map puts "a1" first. Its link wins and is resolved
    // against the account's scheme, host and port, without "/base".
    QTest::newRow("calendar takes the first parameter link in key order")
        << QByteArray(R"({"object_type": "calendar", "subject_rich": ["{bb} {a1}",
             {"bb": {"name": "B", "link": "/apps/calendar/b"}, "a1": {"name": "A", "link": "/apps/calendar/a"}}]})")
        << Expected { .subjectDisplay = QStringLiteral("B A"),
               .parameterKeys = { QStringLiteral("a1"), QStringLiteral("bb") },
               .link = QStringLiteral("https://cloud.example.org:8443/apps/calendar/a") };
    // The PDF preview's foreign source is replaced by the server's icon under the account URL with
    // "/base", and it turns into a mime-type icon. The PNG preview is left alone. "add-color.svg"
    // becomes the tinted "add.svg", and a file id above 2^32 comes through intact.
    QTest::newRow("pdf preview gets the server's file-type icon, icon rewritten")
        << QByteArray(R"({"icon": "https://cloud.example.org/core/img/add-color.svg",
             "previews": [{"mimeType": "application/pdf", "source": "https://elsewhere/x.png", "fileId": 5000000000,
               "isMimeTypeIcon": false},
               {"mimeType": "image/png", "source": "https://cloud.example.org/preview.png", "isMimeTypeIcon": false}]})")
        << Expected { .icon = QStringLiteral("image://svgimage-custom-color/add.svg"),
               .previewSources = { QStringLiteral("https://cloud.example.org:8443/base/index.php/apps/theming/img/core/filetypes/application-pdf.svg"),
                   QStringLiteral("https://cloud.example.org/preview.png") },
               .previewIsMimeTypeIcon = { true, false },
               .previewFileId = 5000000000 };
    // Compare with the row above: the icon is rewritten only when the element has previews.
    QTest::newRow("no previews: the server icon stays")
        << QByteArray(R"({"icon": "https://cloud.example.org/core/img/add-color.svg"})")
        << Expected { .icon = QStringLiteral("https://cloud.example.org/core/img/add-color.svg") };
    // The labels are percent-decoded, so "Accept%20call" reads "Accept call". Actions keep their
    // order, whatever their "primary" flag.
    QTest::newRow("actions in order, percent-encoded label")
        << QByteArray(R"({"actions": [{"label": "Accept%20call", "link": "/ocs/accept", "type": "POST", "primary": true},
             {"label": "Open", "link": "https://cloud.example.org/x", "type": "WEB"}]})")
        << Expected { .linkLabels = { QStringLiteral("Accept call"), QStringLiteral("Open") },
               .linkVerbs = { "POST", "WEB" } };
    // 4294967301 is 2^32 + 5 and 8589934593 is 2^33 + 1, so both ids must go through a 64-bit
    // path.
    QTest::newRow("ids above 2^31")
        << QByteArray(R"({"activity_id": 4294967301, "object_id": 8589934593})")
        << Expected { .id = 4294967301LL, .objectId = 8589934593LL };
    // Every field keeps its default. This is the only row whose element may parse to an empty
    // object.
    QTest::newRow("missing keys") << QByteArray("{}") << Expected {};
}

} // namespace

class TestActivity : public QObject
{
    Q_OBJECT

private slots:
    void fromActivityJson_data() { addActivityRows(); }

    void fromActivityJson()
    {
        QFETCH(QByteArray, element);
        QFETCH(Expected, expected);
        const auto account = makeAccount();
        const QJsonObject object = QJsonDocument::fromJson(element).object();
        // Stops a malformed JSON literal from passing unnoticed as an empty object, which would
        // match the defaults of most rows.
        QVERIFY(!object.isEmpty() || element == "{}");
        const Activity a = Activity::fromActivityJson(object, account);

        // Whatever the element holds, this parser always yields the activity type and the
        // account's display name.
        QCOMPARE(a.type, Activity::ActivityType);
        QCOMPARE(a.accName, account->displayName());
        QCOMPARE(a.id, expected.id);
        QCOMPARE(a.objectId, expected.objectId);
        QCOMPARE(a.subjectDisplay, expected.subjectDisplay);
        if (!expected.subjectRich.isEmpty()) {
            QCOMPARE(a.subjectRich, expected.subjectRich);
        }
        // keys() of the map are in sorted order, so the expected lists are sorted too.
        QCOMPARE(a.subjectRichParameters.keys(), expected.parameterKeys);
        QCOMPARE(a.link.toString(), expected.link);
        QCOMPARE(a.isCurrentUserFileActivity, expected.isCurrentUserFileActivity);
        QCOMPARE(a.isMultiObjectActivity, expected.isMultiObjectActivity);
        if (!expected.icon.isEmpty()) {
            QCOMPARE(a.icon, expected.icon);
        }
        QStringList sources;
        QList<bool> mimeIcons;
        for (const auto &preview : a.previews) {
            sources.append(preview.source);
            mimeIcons.append(preview.isMimeTypeIcon);
        }
        QCOMPARE(sources, expected.previewSources);
        QCOMPARE(mimeIcons, expected.previewIsMimeTypeIcon);
        // Guarded because first() on an empty preview list is not allowed.
        if (expected.previewFileId) {
            QCOMPARE(a.previews.first().fileId, expected.previewFileId);
        }
        QStringList labels;
        QList<QByteArray> verbs;
        for (const auto &link : a.links) {
            labels.append(link.label);
            verbs.append(link.verb);
        }
        QCOMPARE(labels, expected.linkLabels);
        QCOMPARE(verbs, expected.linkVerbs);
    }

    // The base has a port and a path. A bare path takes the host and port but not "/base", while
    // links to other hosts are kept as written.
    void resolveLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");

        QTest::newRow("bare path") << QStringLiteral("/apps/files/") << QStringLiteral("https://cloud.example.org:8443/apps/files/");
        // Another host keeps its own port, or none: the account's address goes nowhere else.
        QTest::newRow("other host without port") << QStringLiteral("https://other.example.net/x")
                                                 << QStringLiteral("https://other.example.net/x");
        QTest::newRow("other host with port") << QStringLiteral("http://other.example.net:81/x")
                                              << QStringLiteral("http://other.example.net:81/x");
        // An empty link gives an empty URL, not the base address.
        QTest::newRow("empty") << QString() << QString();
        // Not read as some other address ("http://a b" is no link to a host called "http").
        QTest::newRow("invalid host") << QStringLiteral("http://a b/") << QString();
        // "80x" is not a port number. The whole link is refused and gives an empty string, not a
        // URL cut short at the colon.
        QTest::newRow("invalid port") << QStringLiteral("http://host:80x/") << QString();
    }

    void resolveLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // The base is passed as a URL, so no account is needed here.
        QCOMPARE(Activity::resolveLink(link, QUrl(QStringLiteral("https://cloud.example.org:8443/base"))).toString(), expected);
    }

    // The mapping groups types into families. Markdown falls under text, and an OpenDocument
    // spreadsheet is expected to get the document icon, not its own. Anything unknown falls back
    // to "file.svg".
    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("unknown") << QStringLiteral("application/x-nothing-of-that-name") << QStringLiteral("file.svg");
        QTest::newRow("markdown is text") << QStringLiteral("text/markdown") << QStringLiteral("text.svg");
        QTest::newRow("image") << QStringLiteral("image/png") << QStringLiteral("image.svg");
        QTest::newRow("spreadsheet") << QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")
                                     << QStringLiteral("x-office-document.svg");
        QTest::newRow("presentation") << QStringLiteral("application/vnd.ms-powerpoint") << QStringLiteral("x-office-presentation.svg");
        QTest::newRow("pdf") << QStringLiteral("application/pdf") << QStringLiteral("application-pdf.svg");
    }

    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        // The result is a path under the server root with no host. fromActivityJson joins it to
        // the account URL, as the PDF row shows.
        QCOMPARE(Activity::relativeServerFileTypeIconPath(mimeType),
            QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    // Two records are equal by type, id and account name. A different subject or time does not
    // matter.
    void equalityAndOrder()
    {
        Activity a;
        a.type = Activity::NotificationType;
        a.id = 3;
        a.accName = QStringLiteral("ann@cloud");
        a.subject = QStringLiteral("one");
        a.dateTime = QDateTime(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);
        Activity b = a;
        b.subject = QStringLiteral("two");
        b.dateTime = a.dateTime.addSecs(-60);
        QVERIFY(a == b);
        QVERIFY(!(a != b));
        b.accName = QStringLiteral("ann@other");
        QVERIFY(a != b);
        // The newer entry is the smaller one, so that sorting lists it first.
        QVERIFY(a < b);
        // a is 60 seconds newer than b, so only a < b holds. The order is strict.
        QVERIFY(!(b < a));
        // Stored in QVariants, the records must compare and order the same way as through their
        // own operators.
        QCOMPARE(QVariant::compare(QVariant::fromValue(a), QVariant::fromValue(b)), QPartialOrdering::Less);
        QCOMPARE(QVariant::compare(QVariant::fromValue(b), QVariant::fromValue(a)), QPartialOrdering::Greater);
        QVERIFY(QVariant::fromValue(a) != QVariant::fromValue(b));
        QVERIFY(QVariant::fromValue(a) == QVariant::fromValue(a));
    }
};

// No widgets are used, so a core application is enough.
QTEST_GUILESS_MAIN(TestActivity)
#include "test_activity.moc"
