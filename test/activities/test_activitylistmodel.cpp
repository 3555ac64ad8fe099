// The activity model against the test server and a real folder: roles of every kind of row,
// paging of server activities, rows handed in by the tray object, row actions, the rename
// dialogs of a folder that goes while they are open and the end of a closed rename dialog,
// confined paths and accounts that share a display name.

#include "activities/activitylistmodel.h"

#include "accounts/accountmanager.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/invalidfilenamedialog.h"

#include "folderfixture.h"
#include "testfiles.h"
#include "urlrecorder.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

#ifndef TWC_TEST_TIME_SCALE
// Slower builds may define a larger factor, and the waits below grow with it.
#define TWC_TEST_TIME_SCALE 1
#endif

namespace {

// For what waits on the test server, longer in the slower sanitizer build.
constexpr int serverWaitMs = 20000 * TWC_TEST_TIME_SCALE;

// Its subject "changed <id>" and link "/f/<id>" show which element a row came from. The time
// defaults to now, within a month of the present, unlike the old entry used in the end-of-paging
// test.
QJsonObject serverActivity(qint64 id, const QDateTime &when = QDateTime::currentDateTimeUtc())
{
    return QJsonObject {{QStringLiteral("activity_id"), id}, {QStringLiteral("type"), QStringLiteral("file_changed")},
        {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_name"), QStringLiteral("/a.txt")},
        {QStringLiteral("subject"), QStringLiteral("changed ") + QString::number(id)},
        {QStringLiteral("datetime"), when.toString(Qt::ISODate)}, {QStringLiteral("link"), QStringLiteral("/f/") + QString::number(id)}};
}

// Appends ids from newest down by count. (200, 60) gives 200 to 141. A list passed in comes first,
// so (200, 63, serverActivities(300, 37)) gives 300 to 264 and then 200 to 138.
QJsonArray serverActivities(qint64 newest, int count, QJsonArray list = {})
{
    for (qint64 id = newest; id > newest - count; --id) {
        list.append(serverActivity(id));
    }
    return list;
}

// A link with a chosen verb. The label and URL matter only where a test reads them back.
ActivityLink link(const QByteArray &verb, const QString &label = QStringLiteral("go"), const QString &url = QStringLiteral("https://example.org/x"))
{
    ActivityLink l;
    l.verb = verb;
    l.label = label;
    l.link = url;
    return l;
}

// One entry per row, in model order, read through ActionTextRole.
QStringList subjectsOf(const QAbstractItemModel &model)
{
    QStringList subjects;
    for (int row = 0; row < model.rowCount(); ++row) {
        subjects.append(model.index(row, 0).data(ActivityListModel::ActionTextRole).toString());
    }
    return subjects;
}

// The visible top-level dialogs of a class.
QList<QWidget *> visibleDialogs(const QByteArray &className)
{
    // The class name must include its namespace, as in "TWC::ConflictDialog", because inherits()
    // compares full meta-object names.
    QList<QWidget *> open;
    const auto widgets = QApplication::topLevelWidgets();
    for (auto *widget : widgets) {
        if (widget->inherits(className.constData()) && widget->isVisible()) {
            open.append(widget);
        }
    }
    return open;
}

// Creates an empty file, or truncates one that exists. Only the name matters to the callers.
void writeFile(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// One row and the values of the roles (by QML name) it must answer; roles not named are not looked at.
struct RoleCase
{
    // Only what differs between rows. testRoles fills in the id, account name and time.
    Activity activity {};
    // Keys are QML role names, apart from three checked in their own way: "iconContains" (a part
    // of the icon), "buttons" ("VERB:image" pairs joined by commas) and "links" (a count).
    QVariantMap expected {};
    // The sorted keys of the thumbnail map. An empty list means the row has no thumbnail.
    QStringList thumbnailKeys {};
};

// A rename dialog opened from a sync row whose folder goes while it is open. The invalid-name
// rows start from "bad.txt" (on the server too unless serverHasFile is false) and rename it to
// "good.txt"; the case-clash rows start from the server's "Readme.md", stored locally as a
// tagged copy beside "readme.md", and rename it to "Readme from server.md".
struct FolderGoneCase
{
    // FileNameClash opens the case-clash dialog. Any other status here opens the invalid-name
    // dialog.
    SyncFileItem::Status status = SyncFileItem::FileNameInvalid;
    bool serverHasFile = true;
    // The request that is out, held by the server, when the folder goes (its path below the
    // user's files); none: the folder goes first and Rename is pressed after.
    QByteArray heldMethod {};
    // Relative to the DAV root of the user's files, such as "good.txt" for checking whether the
    // new name is free.
    QString heldPath {};
    bool accountRemoved = false; // the account goes, taking its folders; else the folder alone
    // A sync of the folder runs when it goes: the removed folder then lives on, its journal
    // closed, until the sync has wound down. Else the folder is paused and goes at once.
    bool syncRunning = false;
    QStringList serverFiles {}; // afterwards; the local files never change
};

// A rename dialog of an account added as the program adds one, closed by the user: cancelled,
// or closed after Rename was pressed while the server still moves the file. The files are
// those of FolderGoneCase.
struct ClosedDialogCase
{
    // Chooses between the invalid-name and case-clash dialogs, as in FolderGoneCase.
    SyncFileItem::Status status = SyncFileItem::FileNameInvalid;
    bool duringTheMove = false; // else cancelled before Rename was pressed
    QStringList serverFiles {}; // afterwards
    // What the folder holds afterwards. The case-clash copy goes only once the server has renamed
    // the file.
    QStringList localFiles {};
};

// The tagged local copy in the case-clash setups. Its name is also the path of the case-conflict
// record and the message of the row.
const QString clashCopy = QStringLiteral("Readme (case clash from 2026-01-01 000000).md");
// The error label's text once the dialog's folder has gone.
const QString folderGoneMessage = QStringLiteral("The folder of this file is no longer synced.");

} // namespace

Q_DECLARE_METATYPE(RoleCase)
Q_DECLARE_METATYPE(FolderGoneCase)
Q_DECLARE_METATYPE(ClosedDialogCase)

class TestActivityListModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // Must be reset before the fixture, because it holds the fixture's account state.
    std::unique_ptr<ActivityListModel> _model;
    // What the model's tray-open check answers: paging waits while the tray is closed.
    bool _trayOpen = false;
    // Checks the model's consistency after every change and calls fetchMore itself. That is why
    // the tray check guards paging.
    std::unique_ptr<QAbstractItemModelTester> _tester;
    // Collects every URL handed to QDesktopServices, so nothing is opened for real.
    TestUtils::UrlRecorder _opened;
    // The fixture's "docs" folder, or the "below" folder in the sub-folder path rows. Cleared
    // before the fixture goes, because removing a folder deletes it.
    Folder *_folder = nullptr;

    // Rows carry this name as accName. Rows under another display name are not answered as this
    // account's rows.
    QString name() const { return _fx->account->displayName(); }

    // Rows handed in by the tray need the account's name and a time, like those the model builds
    // itself.
    Activity row(Activity::Type type, qint64 id)
    {
        Activity a;
        a.type = type;
        a.id = id;
        a.accName = name();
        a.dateTime = QDateTime::currentDateTime();
        return a;
    }

    // Resolves the QML role name through roleNames(). A name not listed there would give role 0
    // and read the display role.
    QVariant role(int row, const QByteArray &roleName) const
    {
        return _model->index(row).data(_model->roleNames().key(roleName));
    }

    // Fetches one page and waits for its answer; the status code the model reported.
    // The tray is open only while the test asks, so that the item-model tester's own calls
    // of fetchMore fetch nothing.
    int fetchPage()
    {
        QSignalSpy status(_model.get(), &ActivityListModel::activityJobStatusCode);
        _trayOpen = true;
        _model->fetchMore({});
        _trayOpen = false;
        // The first argument of the first emission, or -1 if none comes within the scaled 15 s.
        return status.wait(TestUtils::scaledMs(15000)) ? status.constFirst().constFirst().toInt() : -1;
    }

    void openTray()
    {
        // Brings back the full capabilities, with the activity app that init removed, so that
        // paging is allowed again.
        _fx->account->setCapabilities(_fx->server->capabilities().toVariantMap());
        _trayOpen = true;
    }

    // The "since" value of each activity GET recorded after the mark, in the order sent. "0" means
    // from the newest.
    QStringList sinceValues(int mark)
    {
        QStringList since;
        const auto requests = _fx->server->recordedRequests("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"));
        for (const auto &request : requests) {
            if (request.id > mark) {
                since.append(QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(QStringLiteral("since")));
            }
        }
        return since;
    }

private slots:
    void initTestCase()
    {
        // All three schemes are routed to _opened's "open" slot, so opening links and local files
        // can be checked without starting anything.
        for (const auto *scheme : { "http", "https", "file" }) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &_opened, "open");
        }
    }

    // Each test gets a new fixture, connected account, folder and model.
    void init()
    {
        _trayOpen = false;
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        // The item-model tester asks for more rows on its own: the activity app is announced
        // only in the paging tests.
        auto capabilities = _fx->server->capabilities().toVariantMap();
        capabilities.remove(QStringLiteral("activity"));
        _fx->account->setCapabilities(capabilities);
        // The spy exists before connect(), so a quick emission cannot be missed.
        QSignalSpy apps(_fx->state, &AccountState::hasFetchedNavigationApps);
        _fx->connect();
        QVERIFY(apps.wait(TestUtils::scaledMs(15000)));
        _folder = _fx->addFolder(QStringLiteral("docs"));
        QVERIFY(_folder);
        _model = std::make_unique<ActivityListModel>(_fx->state);
        // Paging asks this lambda, so each test decides when the tray counts as open.
        _model->setTrayOpenCheck([this] { return _trayOpen; });
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _opened.urls.clear();
    }

    // Torn down in reverse: the tester watches the model, and the model uses the fixture's account
    // state.
    void cleanup()
    {
        _tester.reset();
        _model.reset();
        // Accounts a failed test left registered.
        AccountManager::instance()->shutdown();
        _folder = nullptr;
        _fx.reset();
    }

    void testRoles_data()
    {
        QTest::addColumn<RoleCase>("c");
        // Rows are built in the test once the account exists; here only what differs.
        QTest::newRow("server activity without icon") << RoleCase {
            .expected = {{"icon", QStringLiteral("qrc:///client/theme/colored/activity.svg")}, {"type", QStringLiteral("Activity")},
                {"activityTextTitleColor", QStringLiteral("#222")}, {"dateTime", QStringLiteral("now")}, {"isDismissable", false}}};
        Activity withIcon;
        withIcon.icon = QStringLiteral("https://srv/i.svg");
        // A URL icon is served through the tray image provider with the URL appended unchanged.
        QTest::newRow("server activity with icon") << RoleCase { .activity = withIcon,
            .expected = {{"icon", QStringLiteral("image://tray-image-provider/https://srv/i.svg")}}};
        Activity notification;
        notification.type = Activity::NotificationType;
        notification.talkNotificationData.userAvatar = QStringLiteral("https://srv/avatar.png");
        PreviewData preview;
        preview.source = QStringLiteral("p.png");
        notification.previews = { preview };
        notification.links = { link("POST"), link("POST"), link("POST"), link("POST"), link("POST") };
        // With a user avatar, a notification shows the bordered talk icon. It can be dismissed,
        // and its thumbnail map has the avatar keys but no file keys.
        QTest::newRow("notification with avatar, previews and five links") << RoleCase { .activity = notification,
            .expected = {{"icon", QStringLiteral("image://svgimage-custom-color/talk-bordered.svg")}, {"type", QStringLiteral("Notification")},
                {"isDismissable", true}, {"userAvatar", QStringLiteral("https://srv/avatar.png")}},
            .thumbnailKeys = { QStringLiteral("isMimeTypeIcon"), QStringLiteral("isUserAvatar"), QStringLiteral("source") } };
        // The same avatar and preview, but a settings notification keeps the default icon and
        // cannot be dismissed. Its links are cleared so that it does not take the five-link branch
        // in testRoles.
        Activity settings = notification;
        settings.type = Activity::OpenSettingsNotificationType;
        settings.links.clear();
        QTest::newRow("settings notification with avatar") << RoleCase { .activity = settings,
            .expected = {{"icon", QStringLiteral("qrc:///client/theme/colored/activity.svg")}, {"isDismissable", false}},
            .thumbnailKeys = { QStringLiteral("isMimeTypeIcon"), QStringLiteral("isUserAvatar"), QStringLiteral("source") } };
        // This reuses `preview` with source "p.png" and adds a file id above 2^32. The thumbnail
        // then gains the file keys: fileId, filename, link, mimeType and view.
        Activity previews;
        preview.fileId = 5000000000;
        previews.previews = { preview };
        QTest::newRow("preview thumbnail") << RoleCase { .activity = previews, .expected = {},
            .thumbnailKeys = { QStringLiteral("fileId"), QStringLiteral("filename"), QStringLiteral("isMimeTypeIcon"), QStringLiteral("isUserAvatar"),
                QStringLiteral("link"), QStringLiteral("mimeType"), QStringLiteral("source"), QStringLiteral("view") } };
        Activity syncResult;
        syncResult.type = Activity::SyncResultType;
        QTest::newRow("sync result") << RoleCase { .activity = syncResult,
            .expected = {{"type", QStringLiteral("Sync")}, {"icon", QStringLiteral("qrc:///client/theme/wyn/wyn-syncstate-success.svg")}}};
        // Error, conflict and ignored items each get their own icon. Only the conflict cannot be
        // dismissed. Row names use the numeric status.
        for (const auto &[status, icon] : std::initializer_list<std::pair<SyncFileItem::Status, const char *>> {
                 { SyncFileItem::NormalError, "wyn-syncstate-error.svg" }, { SyncFileItem::Conflict, "wyn-syncstate-warning.svg" },
                 { SyncFileItem::FileIgnored, "wyn-info.svg" } }) {
            Activity item;
            item.type = Activity::SyncFileItemType;
            item.syncFileItemStatus = status;
            item.links = { link("WEB") };
            QTest::addRow("sync item %d", int(status)) << RoleCase { .activity = item,
                .expected = {{"type", QStringLiteral("File")}, {"isDismissable", status != SyncFileItem::Conflict},
                    {"icon", QStringLiteral("qrc:///client/theme/wyn/") + QLatin1String(icon)}}};
        }
        // Successful items take their icon from the file action. The icon is only checked to
        // contain the file name.
        for (const auto &[action, icon] : std::initializer_list<std::pair<const char *, const char *>> {
                 { "file_created", "wyn-darkPlus.svg" }, { "file_deleted", "wyn-activityDelete.svg" }, { "file_changed", "wyn-refresh.svg" } }) {
            Activity item;
            item.type = Activity::SyncFileItemType;
            item.syncFileItemStatus = SyncFileItem::Success;
            item.fileAction = QLatin1String(action);
            QTest::addRow("synced %s", action) << RoleCase { .activity = item, .expected = {{"iconContains", QLatin1String(icon)}}};
        }
        // testRoles gives this row id -1. It has a grey title and no date.
        Activity more;
        more.type = Activity::DummyMoreActivitiesAvailableType;
        QTest::newRow("more activities row") << RoleCase { .activity = more,
            .expected = {{"activityTextTitleColor", QStringLiteral("#808080")}, {"dateTime", QString()}, {"type", QStringLiteral("Activity")}}};
        Activity chat;
        chat.objectType = QStringLiteral("chat");
        chat.links = { link("WEB"), link("REPLY"), link("DELETE") };
        // For a chat, WEB and DELETE stay links without buttons. REPLY becomes the only button,
        // with its image source. The links role still counts all three.
        QTest::newRow("chat: WEB and DELETE are no buttons, REPLY gets its image") << RoleCase { .activity = chat,
            .expected = {{"buttons", QStringLiteral("REPLY:image://svgimage-custom-color/reply.svg/")}, {"links", 3}}};
        Activity share;
        share.objectType = QStringLiteral("remote_share");
        share.links = { link("DELETE"), link("POST") };
        // For a remote share, DELETE is a button beside POST, and neither gets an image.
        QTest::newRow("remote share: DELETE is a button") << RoleCase { .activity = share,
            .expected = {{"buttons", QStringLiteral("DELETE:,POST:")}}};
    }

    void testRoles()
    {
        QFETCH(RoleCase, c);

        Activity a = c.activity;
        // Rows without an id get 7, or -1 for the more-activities row.
        if (a.id == 0) {
            a.id = a.type == Activity::DummyMoreActivitiesAvailableType ? -1 : 7;
        }
        a.accName = name();
        a.dateTime = QDateTime::currentDateTime();
        // This add method takes any kind of row, which is why it is used for every case.
        _model->addSyncFileItemToActivityList(a);
        QCOMPARE(_model->rowCount(), 1);
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            if (it.key() == QLatin1String("iconContains")) {
                QVERIFY(role(0, "icon").toString().contains(it.value().toString()));
            } else if (it.key() == QLatin1String("buttons")) {
                QStringList buttons;
                // Builds "VERB:imageSource" for each button, in button order, to compare with the
                // expected string.
                for (const auto &value : role(0, "linksForActionButtons").toList()) {
                    const auto l = value.value<ActivityLink>();
                    buttons.append(QString::fromLatin1(l.verb) + QLatin1Char(':') + l.imageSource);
                }
                QCOMPARE(buttons.join(QLatin1Char(',')), it.value().toString());
            } else if (it.key() == QLatin1String("links")) {
                QCOMPARE(role(0, "links").toList().size(), it.value().toInt());
            } else {
                QCOMPARE(role(0, it.key().toUtf8()), it.value());
            }
        }
        const QVariant thumbnail = role(0, "thumbnail");
        QCOMPARE(thumbnail.toMap().keys(), c.thumbnailKeys);
        // Only the five-link notification gets here. Three links become buttons, and the other two
        // go to the context menu with their indexes 3 and 4 into the links.
        if (a.links.size() == 5) {
            QCOMPARE(role(0, "linksForActionButtons").toList().size(), 3);
            const auto menu = role(0, "linksContextMenu").toList();
            QCOMPARE(menu.size(), 2);
            QCOMPARE(menu.at(0).toMap().value(QStringLiteral("actionIndex")).toInt(), 3);
            QCOMPARE(menu.at(1).toMap().value(QStringLiteral("actionIndex")).toInt(), 4);
        }
        QCOMPARE(role(0, "activityIndex").toInt(), 0);
        // The fixture's account is connected, so every row reports true.
        QCOMPARE(_model->index(0).data(ActivityListModel::AccountConnectedRole).toBool(), true);
    }

    // `file` is the object name sent by the server. `renamed` is empty unless it was renamed.
    // `displayPath` is empty when the row shows no location.
    void testPathRules_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("path"); // relative to the folder; empty: none
        QTest::addColumn<QString>("displayPath");
        QTest::addColumn<QString>("serverFolder"); // what the folder syncs with

        const QString root = QStringLiteral("/");
        QTest::newRow("a synced file") << QStringLiteral("sub/a.txt") << QString() << false << QStringLiteral("sub/a.txt") << QStringLiteral("sub/a.txt") << root;
        QTest::newRow("renamed: opened under the new name, shown under the old")
            << QStringLiteral("sub/a.txt") << QStringLiteral("sub/b.txt") << false << QStringLiteral("sub/b.txt") << QStringLiteral("sub/a.txt") << root;
        QTest::newRow("encrypted") << QStringLiteral("sub/a.txt") << QString() << true << QString() << QStringLiteral("sub/a.txt") << root;
        // The journal of a folder synced below the server's root knows its files without the
        // folder's server path.
        QTest::newRow("a synced file of a sub-folder sync")
            << QStringLiteral("sub/a.txt") << QString() << false << QStringLiteral("sub/a.txt") << QStringLiteral("Docs/sub/a.txt") << QStringLiteral("/Docs");
        QTest::newRow("encrypted in a sub-folder sync")
            << QStringLiteral("sub/a.txt") << QString() << true << QString() << QStringLiteral("Docs/sub/a.txt") << QStringLiteral("/Docs");
        // The file is not on disk, so there is no local path and no display path.
        QTest::newRow("no local copy") << QStringLiteral("sub/gone.txt") << QString() << false << QString() << QString() << root;
        // Every climbing form, whether with "..", with ".." after a real folder, or with
        // backslashes, is refused, although outside.txt exists.
        QTest::newRow("climbing out") << QStringLiteral("../outside.txt") << QString() << false << QString() << QString() << root;
        QTest::newRow("climbing out from inside") << QStringLiteral("a/../../outside.txt") << QString() << false << QString() << QString() << root;
        QTest::newRow("climbing with backslashes") << QStringLiteral("sub\\..\\..\\outside.txt") << QString() << false << QString() << QString() << root;
    }

    void testPathRules()
    {
        QFETCH(QString, file);
        QFETCH(QString, renamed);
        QFETCH(bool, encrypted);
        QFETCH(QString, path);
        QFETCH(QString, displayPath);
        QFETCH(QString, serverFolder);

        // The sub-folder rows use a second folder, "below", that syncs "/Docs". The journal then
        // knows "sub/a.txt" without the "Docs/" prefix.
        if (serverFolder != QLatin1String("/")) {
            _folder = _fx->addFolder(QStringLiteral("below"), serverFolder);
            QVERIFY(_folder);
        }
        const QDir local(_folder->path());
        // "a" must exist so that "a/../../outside.txt" leads through a real folder.
        QVERIFY(local.mkpath(QStringLiteral("sub")) && local.mkpath(QStringLiteral("a")));
        // outside.txt is written one level above the folder. The climbing rows are then refused
        // for leaving the folder, not because the file is missing.
        for (const auto &name : { QStringLiteral("sub/a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("../outside.txt") }) {
            QFile f(local.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        if (encrypted) {
            SyncJournalFileRecord record;
            record._path = "sub/a.txt";
            record._type = ItemTypeFile;
            record._e2eMangledName = "mangled";
            record._etag = "e";
            record._fileId = "1";
            QVERIFY(_folder->journalDb().setFileRecord(record));
        }
        // A server activity, and the same path as a sync row of the folder.
        Activity server = Activity::fromActivityJson(QJsonObject {{QStringLiteral("activity_id"), 3},
            {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_name"), file},
            {QStringLiteral("type"), renamed.isEmpty() ? QStringLiteral("file_changed") : QStringLiteral("file_renamed")},
            {QStringLiteral("link"), QStringLiteral("/f/3")}}, _fx->account);
        // Set after parsing, so the row opens under the new name while it is shown under the old
        // one.
        server.renamedFile = renamed;
        // The alias ties the server row to the folder whose journal and path it is checked
        // against.
        server.folder = _folder->alias();
        _model->addSyncFileItemToActivityList(server);

        const QString expectedPath = path.isEmpty() ? QString() : QDir::cleanPath(local.filePath(path));
        const QString actual = role(0, "path").toString();
        // Both sides are cleaned, because the model may give the path with other separators or
        // redundant parts.
        QCOMPARE(actual.isEmpty() ? QString() : QDir::cleanPath(actual), expectedPath);
        QCOMPARE(role(0, "openablePath"), role(0, "path"));
        QCOMPARE(role(0, "displayPath").toString(), displayPath);
        // File details are offered exactly when there is a local path.
        QCOMPARE(role(0, "showFileDetails").toBool(), !path.isEmpty());
        if (!displayPath.isEmpty()) {
            // The folder part of the display path, such as "sub" for "sub/a.txt".
            QCOMPARE(role(0, "displayLocation").toString(), QFileInfo(displayPath).path());
        }

        // The default action opens the local file when there is a path. Otherwise it opens the
        // server link "/f/3" under the server URL.
        _model->slotTriggerDefaultAction(0);
        QCOMPARE(_opened.urls.size(), 1);
        QCOMPARE(_opened.urls.first(), path.isEmpty() ? QUrl(_fx->server->url().toString() + QStringLiteral("/f/3")) : QUrl::fromLocalFile(role(0, "path").toString()));
    }

    void testPaging()
    {
        openTray();
        // 60 elements, ids 200 down to 141.
        QVERIFY(_fx->server->setActivities({}, serverActivities(200, 60)));
        QCOMPARE(_model->canFetchMore({}), true);
        const int mark = _fx->server->requestMark();

        // The placeholder shows at once and goes with the answer.
        QSignalSpy status(_model.get(), &ActivityListModel::activityJobStatusCode);
        // The tray is still open from openTray(), so this call starts a request. Closing it right
        // after keeps the tester's own fetchMore calls from fetching.
        _model->fetchMore({});
        _trayOpen = false;
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(role(0, "objectType").toString(), QStringLiteral("dummy_fetching_activity"));
        // No second request is started while one is on its way.
        QCOMPARE(_model->canFetchMore({}), false);
        QVERIFY(status.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(status.constFirst().constFirst().toInt(), 200);
        // The first page holds 50 elements, ids 200 to 151. The placeholder is gone.
        QCOMPARE(_model->rowCount(), 50);
        QCOMPARE(role(0, "subject").toString(), QStringLiteral("changed 200"));

        // A short page of 13 more: 63 ids taken in.
        QVERIFY(_fx->server->setActivities({}, serverActivities(200, 63)));
        QCOMPARE(fetchPage(), 200);
        QCOMPARE(_model->rowCount(), 63);
        // A refresh reads from the newest again and keeps the ids: 37 new ones reach the limit
        // of 100 at the 37th element, and the "more activities" row follows.
        QVERIFY(_fx->server->setActivities({}, serverActivities(200, 63, serverActivities(300, 37))));
        QSignalSpy refreshed(_model.get(), &ActivityListModel::activityJobStatusCode);
        _model->slotRefreshActivity();
        QVERIFY(refreshed.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(_model->rowCount(), 63 + 37 + 1);
        QCOMPARE(role(99, "subject").toString(), QStringLiteral("changed 264"));
        QCOMPARE(role(100, "objectType").toString(), QStringLiteral("activity_fetch_more_activities"));
        // The extra row leads to the activity app on the server.
        QCOMPARE(role(100, "link").toString(), _fx->server->url().toString() + QStringLiteral("/index.php/apps/activity/"));
        openTray();
        // Once the limit is reached, no more pages are fetched, even with the tray open.
        QCOMPARE(_model->canFetchMore({}), false);
        // First page from the newest, second page since the oldest id so far (151), and the
        // refresh from the newest again.
        QCOMPARE(sinceValues(mark), QStringList({ QStringLiteral("0"), QStringLiteral("151"), QStringLiteral("0") }));

        // Another refresh brings only repeated ids: nothing is added.
        QSignalSpy again(_model.get(), &ActivityListModel::activityJobStatusCode);
        _model->slotRefreshActivity();
        QVERIFY(again.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(_model->rowCount(), 101);
    }

    void testPagingEndsAndFails()
    {
        openTray();
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-31);
        // Id 7 is 31 days old. It is still taken in, but it ends paging: 6 is never shown, and the
        // "open the Activity app" row follows.
        QVERIFY(_fx->server->setActivities({}, { serverActivity(9), serverActivity(8), serverActivity(7, old), serverActivity(6) }));
        QCOMPARE(fetchPage(), 200);
        QCOMPARE(subjectsOf(*_model), QStringList({ QStringLiteral("changed 9"), QStringLiteral("changed 8"), QStringLiteral("changed 7"),
                                          QStringLiteral("For more activities please open the Activity app.") }));
        QCOMPARE(_model->canFetchMore({}), false);

        // Nothing left: 304 ends paging; an error answer removes the placeholder too.
        ActivityListModel fresh(_fx->state);
        fresh.setTrayOpenCheck([this] { return _trayOpen; });
        QVERIFY(_fx->server->setActivities({}, {}));
        QSignalSpy status(&fresh, &ActivityListModel::activityJobStatusCode);
        openTray();
        fresh.fetchMore({});
        QVERIFY(status.wait(TestUtils::scaledMs(15000)));
        // An empty list gives 304. No rows remain and paging stops.
        QCOMPARE(status.constFirst().constFirst().toInt(), 304);
        QCOMPARE(fresh.rowCount(), 0);
        QCOMPARE(fresh.canFetchMore({}), false);

        // Every activity GET now gets a 500. The refresh shows the placeholder at once and removes
        // it with the error.
        QVERIFY(_fx->server->injectStatus("GET", QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity"), 500));
        QSignalSpy failed(&fresh, &ActivityListModel::activityJobStatusCode);
        fresh.slotRefreshActivity();
        QCOMPARE(fresh.rowCount(), 1);
        QVERIFY(failed.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(failed.constLast().constFirst().toInt(), 500);
        QCOMPARE(fresh.rowCount(), 0);
    }

    // Emptied while the first page is on its way: the placeholder goes with the rows and does
    // not come back, and the page that arrives afterwards is taken in.
    void testEmptiedWhileFetching()
    {
        openTray();
        QVERIFY(_fx->server->setActivities({}, serverActivities(20, 3)));
        QSignalSpy status(_model.get(), &ActivityListModel::activityJobStatusCode);
        _model->fetchMore({});
        _trayOpen = false;
        // The placeholder's subject, shown while the first page is on its way.
        QCOMPARE(subjectsOf(*_model), QStringList({ QStringLiteral("Fetching activities …") }));
        // Clears every row, including the placeholder.
        _model->slotRemoveAccount();
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(status.wait(TestUtils::scaledMs(15000)));
        QCOMPARE(subjectsOf(*_model),
            QStringList({ QStringLiteral("changed 20"), QStringLiteral("changed 19"), QStringLiteral("changed 18") }));
    }

    void testCanFetchMore()
    {
        openTray();
        // Paging needs an open tray, an account and a connection. Each one is taken away in turn
        // below.
        QVERIFY(_model->canFetchMore({}));
        _trayOpen = false;
        QVERIFY(!_model->canFetchMore({}));
        openTray();
        // A model built without an account state never fetches. fetchMore and refresh add no
        // placeholder either.
        ActivityListModel noAccount;
        noAccount.setTrayOpenCheck([] { return true; });
        QVERIFY(!noAccount.canFetchMore({}));
        noAccount.fetchMore({});
        noAccount.slotRefreshActivity();
        QCOMPARE(noAccount.rowCount(), 0);
        _fx->disconnect();
        QVERIFY(!_model->canFetchMore({}));
    }

    void testHandedRows()
    {
        QSignalSpy interactive(_model.get(), &ActivityListModel::interactiveActivityReceived);
        Activity n = row(Activity::NotificationType, 42);
        n.links = { link("WEB"), link("POST"), link("REPLY"), link("DELETE") };
        _model->addNotificationToActivityList(n);
        // The same id again adds no row. The two adds together still emit
        // interactiveActivityReceived six times.
        _model->addNotificationToActivityList(n);
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(interactive.count(), 6);
        _model->addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 1));
        // The list names no notifications, so every notification row goes and the sync row stays.
        _model->removeOutdatedNotifications({});
        QCOMPARE(_model->rowCount(), 1);
        QCOMPARE(role(0, "type").toString(), QStringLiteral("File"));
        _model->addNotificationToActivityList(n);
        QCOMPARE(_model->rowCount(), 2);

        // Conflicts.
        QSignalSpy conflicts(_model.get(), &ActivityListModel::hasSyncConflictsChanged);
        Activity conflict = row(Activity::SyncFileItemType, 2);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        _model->addSyncFileItemToActivityList(conflict);
        QVERIFY(_model->hasSyncConflicts());
        QCOMPARE(_model->allConflicts().size(), 1);
        _model->removeActivityFromActivityList(conflict);
        // The flag is computed again only when rows are added, so removing the last conflict
        // leaves it true for now.
        QVERIFY(_model->hasSyncConflicts()); // until rows are added again
        _model->addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 3));
        QVERIFY(!_model->hasSyncConflicts());
        // One change to true and one to false.
        QCOMPARE(conflicts.count(), 2);

        // Errors: newest first; network errors only after three minutes disconnected.
        _model->addErrorToActivityList(row(Activity::SyncResultType, 10), ActivityListModel::ErrorType::SyncError);
        _model->addErrorToActivityList(row(Activity::SyncResultType, 11), ActivityListModel::ErrorType::SyncError);
        // Errors are listed newest first, so the last one added leads.
        QCOMPARE(_model->syncErrorList().first().id, 11);
        qint64 offline = 0;
        // Stands in for the time since the connection was lost, so the three-minute rule can be
        // checked without waiting.
        _model->setDisconnectedClock([&offline](const QElapsedTimer &) { return offline; });
        const int before = _model->rowCount();
        _model->addErrorToActivityList(row(Activity::SyncResultType, 12), ActivityListModel::ErrorType::NetworkError);
        // While connected, a network error adds no row.
        QCOMPARE(_model->rowCount(), before); // connected
        _fx->disconnect();
        offline = 180000;
        // Exactly 180000 ms, three minutes, is not enough. The time must be strictly greater, as
        // 180001 shows.
        _model->addErrorToActivityList(row(Activity::SyncResultType, 12), ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(_model->rowCount(), before);
        offline = 180001;
        _model->addErrorToActivityList(row(Activity::SyncResultType, 12), ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(_model->rowCount(), before + 1);
        QCOMPARE(role(before, "subject").toString(), QStringLiteral("Network error occurred: client will retry syncing."));

        // Out-of-range rows only warn.
        _model->removeActivityFromActivityList(99);
        QVERIFY(!_model->index(0).data(ActivityListModel::ActivityRole).isNull());

        // Removing the account resets the model as a whole rather than removing rows one by one.
        QSignalSpy reset(_model.get(), &QAbstractItemModel::modelReset);
        _model->slotRemoveAccount();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(_model->rowCount(), 0);
    }

    void testActions()
    {
        // The account's URL has a path, as a server in a sub-folder.
        _fx->account->setUrl(QUrl(_fx->server->url().toString() + QStringLiteral("/cloud")));
        Activity n = row(Activity::NotificationType, 42);
        n.accName = name();
        n.links = { link("WEB", QStringLiteral("open"), QStringLiteral("https://example.org/web")), link("POST", QStringLiteral("ok"), QStringLiteral("https://example.org/post")),
            link("FIX_CONFLICT_LOCALLY") };
        _model->addNotificationToActivityList(n);
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);

        // WEB opens its URL directly and sends no request.
        _model->slotTriggerAction(0, 0);
        QCOMPARE(_opened.urls, QList<QUrl>({ QUrl(QStringLiteral("https://example.org/web")) }));
        _model->slotTriggerAction(0, 1);
        // FIX_CONFLICT_LOCALLY on a notification is sent on as a request. Index 3 and row 5 do not
        // exist, and dismissing row -1 does nothing, so three requests result.
        _model->slotTriggerAction(0, 2); // not a sync row: passed on
        _model->slotTriggerAction(0, 3);
        _model->slotTriggerAction(5, 0);
        _model->slotTriggerDismiss(0);
        _model->slotTriggerDismiss(-1);
        QCOMPARE(requests.count(), 3);
        // The request carries the account name, the link, the verb and the row.
        QCOMPARE(requests.at(0), QVariantList({ name(), QStringLiteral("https://example.org/post"), QByteArray("POST"), 0 }));
        QCOMPARE(requests.at(1).at(2).toByteArray(), QByteArray("FIX_CONFLICT_LOCALLY"));
        // Dismissing sends DELETE to the notifications API under the account URL, including
        // "/cloud", with the notification's id 42.
        QCOMPARE(requests.at(2), QVariantList({ name(),
            _fx->server->url().toString() + QStringLiteral("/cloud/ocs/v2.php/apps/notifications/api/v2/notifications/42"), QByteArray("DELETE"), 0 }));

        QSignalSpy changed(_model.get(), &QAbstractItemModel::dataChanged);
        _model->setReplyMessageSent(0, QStringLiteral("thanks"));
        // Row 3 does not exist, so there is no second dataChanged.
        _model->setReplyMessageSent(3, QStringLiteral("nobody"));
        QCOMPARE(changed.count(), 1);
        // Only the role for the sent message changes.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>({ ActivityListModel::TalkNotificationMessageSentRole }));
        QCOMPARE(role(0, "messageSent").toString(), QStringLiteral("thanks"));
    }

    void testSelectiveSyncActions()
    {
        QVERIFY(QDir(_folder->path()).mkpath(QStringLiteral("big")));
        Activity a = row(Activity::NotificationType, 5);
        // An absolute path. The folder's path ends with a separator, and the journal stores "big/"
        // relative to the folder.
        a.file = _folder->path() + QStringLiteral("big");
        a.links = { link("WHITELIST_FOLDER"), link("BLACKLIST_FOLDER") };
        _model->addNotificationToActivityList(a);
        // Whitelisting removes the row and writes "big/" to the white list.
        _model->slotTriggerAction(0, 0);
        QCOMPARE(_model->rowCount(), 0);
        bool ok = false;
        QCOMPARE(_folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList({ QStringLiteral("big/") }));
        _model->addNotificationToActivityList(a);
        // Blacklisting moves "big/" to the black list and takes it off the white list.
        _model->slotTriggerAction(0, 1);
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(_folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList({ QStringLiteral("big/") }));
        QVERIFY(_folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok).isEmpty());
    }

    void testConflictDialog()
    {
        const QDir local(_folder->path());
        // The base file and its conflicted copy must both exist for the dialog to open.
        for (const auto &name : { QStringLiteral("a.txt"), QStringLiteral("a (conflicted copy 2026-01-01 000000).txt") }) {
            QFile f(local.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Activity conflict = row(Activity::SyncFileItemType, 1);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        conflict.folder = _folder->alias();
        conflict.file = QStringLiteral("a (conflicted copy 2026-01-01 000000).txt");
        _model->addSyncFileItemToActivityList(conflict);
        _model->slotTriggerDefaultAction(0);
        auto dialogs = [] {
            QList<ConflictDialog *> open;
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<ConflictDialog *>(widget); dialog && dialog->isVisible()) {
                    open.append(dialog);
                }
            }
            return open;
        };
        QCOMPARE(dialogs().size(), 1);
        // A second dialog of the kind closes the first.
        _model->slotTriggerDefaultAction(0);
        QTRY_COMPARE(dialogs().size(), 1);
        dialogs().first()->close();

        // A row whose folder is gone opens nothing.
        Activity orphan = conflict;
        orphan.id = 2;
        // No folder has the alias "gone", so the default action opens nothing.
        orphan.folder = QStringLiteral("gone");
        _model->addSyncFileItemToActivityList(orphan);
        _model->slotTriggerDefaultAction(1);
        QTRY_COMPARE(dialogs().size(), 0);
    }

    // The dialog a sync row opens by its status, and in which mode; a second request of the
    // kind replaces the first.
    void testRowDialogs_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QByteArray>("dialogClass");
        QTest::addColumn<QString>("description");
        QTest::newRow("conflict") << SyncFileItem::Conflict << QByteArray("TWC::ConflictDialog") << QString();
        // The two invalid-name statuses differ only in the description, which names the system or
        // the server.
        QTest::newRow("name invalid on this system")
            << SyncFileItem::FileNameInvalid << QByteArray("TWC::InvalidFilenameDialog")
            << QStringLiteral("The file \"a.txt\" could not be synced because the name contains characters which are not allowed on this system.");
        QTest::newRow("name invalid on the server")
            << SyncFileItem::FileNameInvalidOnServer << QByteArray("TWC::InvalidFilenameDialog")
            << QStringLiteral("The file \"a.txt\" could not be synced because the name contains characters which are not allowed on the server.");
        QTest::newRow("case clash") << SyncFileItem::FileNameClash << QByteArray("TWC::CaseClashFilenameDialog") << QString();
    }

    void testRowDialogs()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QByteArray, dialogClass);
        QFETCH(QString, description);
        // The dialogs open only for a file that exists in the folder.
        writeFile(_folder->path() + QStringLiteral("a.txt"));
        Activity a = row(Activity::SyncFileItemType, 1);
        a.syncFileItemStatus = status;
        a.folder = _folder->alias();
        a.file = QStringLiteral("a.txt");
        _model->addSyncFileItemToActivityList(a);

        _model->slotTriggerDefaultAction(0);
        QTRY_COMPARE(visibleDialogs(dialogClass).size(), 1);
        // Held as a QPointer because the dialog it replaces may be deleted.
        QPointer<QWidget> first = visibleDialogs(dialogClass).first();
        if (!description.isEmpty()) {
            auto *label = first->findChild<QLabel *>(QStringLiteral("descriptionLabel"));
            QVERIFY(label);
            QCOMPARE(label->text(), description);
        }
        _model->slotTriggerDefaultAction(0);
        QTRY_VERIFY(!first || !first->isVisible());
        QCOMPARE(visibleDialogs(dialogClass).size(), 1);
        visibleDialogs(dialogClass).first()->close();
        // A sync row with one of these statuses opens a dialog instead of a URL.
        QVERIFY(_opened.urls.isEmpty());
    }

    // The conflict dialog names the base file the journal's conflict record leads to (by its
    // file id, also after a rename), and accepting it schedules the folder.
    void testConflictDialogNamesAndAccept()
    {
        const QString conflictName = QStringLiteral("a (conflicted copy 2026-01-01 000000).txt");
        writeFile(_folder->path() + conflictName);
        writeFile(_folder->path() + QStringLiteral("b.txt"));
        SyncJournalFileRecord base;
        base._path = "b.txt";
        base._type = ItemTypeFile;
        // The conflict record points to this file id. Its first base path "a.txt" is no longer in
        // the journal, so the dialog has to follow the id to "b.txt".
        base._fileId = "00000042";
        base._modtime = 1;
        QVERIFY(_folder->journalDb().setFileRecord(base));
        ConflictRecord record;
        record._path = conflictName.toUtf8();
        record._baseFileId = base._fileId;
        record._initialBasePath = "a.txt";
        _folder->journalDb().setConflictRecord(record);

        Activity conflict = row(Activity::SyncFileItemType, 1);
        conflict.syncFileItemStatus = SyncFileItem::Conflict;
        conflict.folder = _folder->alias();
        conflict.file = conflictName;
        _model->addSyncFileItemToActivityList(conflict);
        _model->slotTriggerDefaultAction(0);
        QTRY_COMPARE(visibleDialogs("TWC::ConflictDialog").size(), 1);
        auto *dialog = qobject_cast<ConflictDialog *>(visibleDialogs("TWC::ConflictDialog").first());
        QCOMPARE(dialog->baseFilename(), QStringLiteral("b.txt"));
        QCOMPARE(QDir::cleanPath(dialog->localVersionFilename()), QDir::cleanPath(_folder->path() + conflictName));
        QCOMPARE(QDir::cleanPath(dialog->remoteVersionFilename()), QDir::cleanPath(_folder->path() + QStringLiteral("b.txt")));

        // The queue is checked before accepting, so the scheduling below comes from the accepted
        // signal.
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(_folder));
        emit dialog->accepted();
        QTRY_VERIFY(FolderMan::instance()->scheduleQueue().contains(_folder));
        dialog->close();
    }

    // A case clash row opens its dialog on the recorded copy; a successful rename gives up that
    // copy and its record.
    void testCaseClashAcceptsTheConflictName()
    {
        const QString copy = QStringLiteral("Readme (case clash from 2026-01-01 000000).md");
        writeFile(_folder->path() + QStringLiteral("readme.md"));
        writeFile(_folder->path() + copy);
        ConflictRecord record;
        record._path = copy.toUtf8();
        record._baseFileId = "00000043";
        record._initialBasePath = "readme.md";
        // The case-conflict record is keyed by the tagged copy, the same name the row carries as
        // its message.
        _folder->journalDb().setCaseConflictRecord(record);

        Activity clash = row(Activity::SyncFileItemType, 1);
        clash.syncFileItemStatus = SyncFileItem::FileNameClash;
        clash.folder = _folder->alias();
        clash.file = QStringLiteral("readme.md");
        clash.message = copy;
        _model->addSyncFileItemToActivityList(clash);
        _model->slotTriggerDefaultAction(0);
        QTRY_COMPARE(visibleDialogs("TWC::CaseClashFilenameDialog").size(), 1);
        auto *dialog = qobject_cast<CaseClashFilenameDialog *>(visibleDialogs("TWC::CaseClashFilenameDialog").first());
        QVERIFY(dialog);

        // After a successful rename, the tagged copy and its record are removed. "readme.md"
        // stays, and the folder is scheduled.
        emit dialog->successfulRename(_folder->path() + QStringLiteral("README.md"));
        QVERIFY(!_folder->journalDb().caseConflictRecordByPath(copy).isValid());
        QVERIFY(!QFile::exists(_folder->path() + copy));
        QVERIFY(QFile::exists(_folder->path() + QStringLiteral("readme.md")));
        QTRY_VERIFY(FolderMan::instance()->scheduleQueue().contains(_folder));
        dialog->close();
    }

    // A rename dialog whose folder is removed (alone or with its account) while it is open
    // closes at once as rejected and says why; neither pressing Rename then nor the answer to
    // a request sent before touches the folder, its journal or its files. Only what the server
    // was already asked to do is done.
    void testRenameDialogWhenTheFolderGoes_data()
    {
        QTest::addColumn<FolderGoneCase>("c");
        const QStringList bad { QStringLiteral("bad.txt") };
        const QStringList clash { QStringLiteral("Readme.md") };
        const QStringList clashRenamed { QStringLiteral("Readme from server.md") };
        const auto clashCase = SyncFileItem::FileNameClash;
        // No hold: the folder goes first, and Rename can no longer be pressed.
        QTest::newRow("invalid name: Rename pressed after") << FolderGoneCase { .serverFiles = bad };
        QTest::newRow("invalid name: while the new name is checked")
            << FolderGoneCase { .heldMethod = "PROPFIND", .heldPath = QStringLiteral("good.txt"), .serverFiles = bad };
        // No file on the server, so the check goes to "bad.txt" itself. The server still holds
        // nothing afterwards.
        QTest::newRow("invalid name: while the server is asked for a local file") << FolderGoneCase { .serverHasFile = false,
            .heldMethod = "PROPFIND", .heldPath = QStringLiteral("bad.txt"), .serverFiles = {} };
        // The move had reached the server before the folder went, so the server keeps "good.txt".
        QTest::newRow("invalid name: during the move") << FolderGoneCase { .heldMethod = "MOVE",
            .heldPath = QStringLiteral("bad.txt"), .serverFiles = { QStringLiteral("good.txt") } };
        QTest::newRow("invalid name: account removed while the new name is checked") << FolderGoneCase { .heldMethod = "PROPFIND",
            .heldPath = QStringLiteral("good.txt"), .accountRemoved = true, .serverFiles = bad };
        QTest::newRow("invalid name: while the new name is checked, its sync winding down") << FolderGoneCase {
            .heldMethod = "PROPFIND", .heldPath = QStringLiteral("good.txt"), .syncRunning = true, .serverFiles = bad };
        QTest::newRow("case clash: Rename pressed after") << FolderGoneCase { .status = clashCase, .serverFiles = clash };
        QTest::newRow("case clash: while the new name is checked") << FolderGoneCase { .status = clashCase,
            .heldMethod = "PROPFIND", .heldPath = QStringLiteral("Readme from server.md"), .serverFiles = clash };
        QTest::newRow("case clash: during the move") << FolderGoneCase { .status = clashCase, .heldMethod = "MOVE",
            .heldPath = QStringLiteral("Readme.md"), .serverFiles = clashRenamed };
        // The same move, this time with the whole account removed.
        QTest::newRow("case clash: account removed during the move") << FolderGoneCase { .status = clashCase,
            .heldMethod = "MOVE", .heldPath = QStringLiteral("Readme.md"), .accountRemoved = true, .serverFiles = clashRenamed };
        QTest::newRow("case clash: during the move, its sync winding down") << FolderGoneCase { .status = clashCase,
            .heldMethod = "MOVE", .heldPath = QStringLiteral("Readme.md"), .syncRunning = true, .serverFiles = clashRenamed };
    }

    void testRenameDialogWhenTheFolderGoes()
    {
        QFETCH(FolderGoneCase, c);
        auto &server = *_fx->server;
        const QString davRoot = server.davUrl().path();
        if (c.syncRunning) {
            // The sync stays in its discovery until the folder's removal stops it.
            TestUtils::TestServer::Fault discovery;
            discovery.method = "PROPFIND";
            discovery.path = davRoot;
            discovery.match = TestUtils::TestServer::Fault::Match::Exact;
            discovery.count = -1;
            discovery.hold = true;
            QVERIFY(server.injectFault(discovery) > 0);
            _fx->folderMan->scheduleFolder(_folder);
            TWC_TRY_VERIFY(_folder->isSyncRunning());
        } else {
            // No sync comes in between: the folder is deleted as it is removed.
            _folder->setSyncPaused(true);
        }

        const bool clashCase = c.status == SyncFileItem::FileNameClash;
        Activity a = row(Activity::SyncFileItemType, 1);
        a.syncFileItemStatus = c.status;
        a.folder = _folder->alias();
        if (clashCase) {
            // The server keeps "Readme.md", while the folder holds "readme.md" and the tagged copy
            // with the server's content, recorded with "Readme.md" as its first base path.
            QVERIFY(server.putFile(server.user(), QStringLiteral("Readme.md"), "server"));
            TestUtils::writeFile(_folder->path(), QStringLiteral("readme.md"), "local");
            TestUtils::writeFile(_folder->path(), clashCopy, "server");
            ConflictRecord record;
            record._path = clashCopy.toUtf8();
            record._baseFileId = "00000044";
            record._initialBasePath = "Readme.md";
            _folder->journalDb().setCaseConflictRecord(record);
            a.file = QStringLiteral("Readme.md");
            a.message = clashCopy;
        } else {
            if (c.serverHasFile) {
                QVERIFY(server.putFile(server.user(), QStringLiteral("bad.txt"), "server"));
            }
            TestUtils::writeFile(_folder->path(), QStringLiteral("bad.txt"), "local");
            a.file = QStringLiteral("bad.txt");
        }
        const QString localRoot = _folder->path();
        // Taken now, so the end can check that the local tree did not change.
        const QStringList localFiles = TestUtils::entriesBelow(localRoot);
        // The path is kept because the folder object may be gone by the end, and the file must not
        // exist then.
        const QString journalFile = _folder->journalDb().databaseFilePath();

        // The answers the account's requests got, noted as they are handled.
        QStringList answered;
        // The context object ends the connection when the scope ends, so the lambda never outlives
        // `answered`.
        QObject answers;
        connect(_fx->account->networkAccessManager(), &QNetworkAccessManager::finished, &answers, [&answered](QNetworkReply *reply) {
            // The custom verb attribute holds the method of custom-verb requests such as PROPFIND
            // and MOVE.
            answered.append(QString::fromLatin1(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray())
                + QLatin1Char(' ') + reply->url().path(QUrl::FullyDecoded));
        });

        _model->addSyncFileItemToActivityList(a);
        _model->slotTriggerDefaultAction(0);
        const QByteArray dialogClass = clashCase ? "TWC::CaseClashFilenameDialog" : "TWC::InvalidFilenameDialog";
        QTRY_COMPARE(visibleDialogs(dialogClass).size(), 1);
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(visibleDialogs(dialogClass).constFirst());
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // The dialogs make their buttons anew as the name is checked: OK is looked up each time.
        const auto ok = [&dialog] {
            return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        };
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
        // The name field becomes enabled only once the dialog has finished its first check of the
        // server.
        TWC_TRY_VERIFY(name->isEnabled());
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        // The two dialog classes report a rename through different signals, so the string form is
        // used.
        QSignalSpy told(dialog.data(), clashCase ? SIGNAL(successfulRename(QString)) : SIGNAL(acceptedInvalidName(QString)));
        name->setText(clashCase ? QStringLiteral("Readme from server.md") : QStringLiteral("good.txt"));

        const int mark = server.requestMark();
        int held = 0;
        if (!c.heldMethod.isEmpty()) {
            // Held before OK is clicked, so the request is out and waiting when the folder goes.
            held = server.injectHold(c.heldMethod, davRoot + c.heldPath);
            QVERIFY(held > 0);
            // Earlier answers are dropped, so the check below sees only the held request's answer.
            answered.clear();
            ok()->click();
            TWC_TRY_COMPARE(server.requestCount(c.heldMethod, davRoot + c.heldPath, mark), 1);
        }

        // A QPointer shows whether the folder object is deleted. _folder is cleared so cleanup
        // does not touch it.
        QPointer<Folder> removed = _folder;
        _folder = nullptr;
        if (c.accountRemoved) {
            // The account's removal signal takes every folder of the account with it.
            emit AccountManager::instance()->accountSyncConnectionRemoved(_fx->state);
        } else {
            _fx->folderMan->removeFolder(removed);
        }
        QVERIFY(!FolderMan::instance()->folder(a.folder));
        // Noted before anything else runs (the closed dialog may go with the next events): it
        // closes as its folder goes, without a rename and, were it shown, saying why; Rename
        // can no longer be pressed.
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(error->text(), folderGoneMessage);
        QVERIFY(!ok()->isEnabled());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Rejected));
        // The removed folder object outlives the removal only while its sync is still winding
        // down.
        QCOMPARE(!removed.isNull(), c.syncRunning);

        if (held) {
            // Releasing the request lets its answer arrive. It must be handled before the checks
            // below mean anything.
            QVERIFY(server.releaseFault(held));
            TWC_TRY_VERIFY2(answered.contains(QString::fromLatin1(c.heldMethod) + QLatin1Char(' ') + davRoot + c.heldPath),
                qPrintable(answered.join(QLatin1String(", "))));
        }
        // The closed dialog goes, after the answer to its move; the answers change nothing.
        TWC_TRY_VERIFY(!dialog);
        QCOMPARE(finished.count(), 1);
        // Neither dialog reported a rename, even when the server did the move.
        QCOMPARE(told.count(), 0);
        // A removed folder still winding down its sync goes soon after.
        TWC_TRY_VERIFY(!removed);

        // Both trees: the server did what it was asked before the folder went, and nothing
        // after; the local files are as they were and the removed journal was not written anew.
        QCOMPARE(TestUtils::entriesBelow(server.userDir()), c.serverFiles);
        const bool moveAsked = c.heldMethod == "MOVE";
        // A MOVE reached the server only in the rows that held one, counted by path prefix from
        // the mark.
        QCOMPARE(server.requestCount("MOVE", davRoot, mark, TestUtils::TestServer::PathMatch::Prefix), moveAsked ? 1 : 0);
        QCOMPARE(TestUtils::entriesBelow(localRoot), localFiles);
        // The journal was deleted with the folder and not recreated by a late answer.
        QVERIFY(!QFile::exists(journalFile));
    }

    // A closed rename dialog goes, and with it its hold on the account: removing the account
    // then ends it. Closed while the server moves the file, it stays until the move's answer
    // has been handled, so that what follows the answer still happens.
    void testClosedRenameDialogGoes_data()
    {
        QTest::addColumn<ClosedDialogCase>("c");
        const auto clashCase = SyncFileItem::FileNameClash;
        const QStringList bad { QStringLiteral("bad.txt") };
        // Cancelled before Rename was pressed, so nothing changes on either side.
        QTest::newRow("invalid name: cancelled") << ClosedDialogCase { .serverFiles = bad, .localFiles = bad };
        QTest::newRow("invalid name: closed during the move")
            << ClosedDialogCase { .duringTheMove = true, .serverFiles = { QStringLiteral("good.txt") }, .localFiles = bad };
        QTest::newRow("case clash: cancelled") << ClosedDialogCase { .status = clashCase,
            .serverFiles = { QStringLiteral("Readme.md") }, .localFiles = { clashCopy, QStringLiteral("readme.md") } };
        // The tagged copy and its record are given up once the server has renamed the file.
        QTest::newRow("case clash: closed during the move") << ClosedDialogCase { .status = clashCase, .duringTheMove = true,
            .serverFiles = { QStringLiteral("Readme from server.md") }, .localFiles = { QStringLiteral("readme.md") } };
    }

    void testClosedRenameDialogGoes()
    {
        QFETCH(ClosedDialogCase, c);
        auto &server = *_fx->server;
        const QString davRoot = server.davUrl().path();
        // Scheduled syncs wait: none comes in between.
        _fx->folderMan->setSyncEnabled(false);
        const AccountFixture::NoKeychain noKeychain;
        // A weak pointer shows, at the end, whether the account itself was destroyed.
        QWeakPointer<Account> account;
        AccountState *state = nullptr;
        {
            auto added = AccountFixture::makeAccount(server);
            added->setId(QStringLiteral("2"));
            state = AccountManager::instance()->addAccount(added);
            account = added;
        }
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), serverWaitMs);

        // The files are there before the folder is added: its watcher does not schedule it.
        const bool clashCase = c.status == SyncFileItem::FileNameClash;
        const QString localRoot = _fx->home() + QStringLiteral("/local/mine/");
        const QString source = clashCase ? QStringLiteral("Readme.md") : QStringLiteral("bad.txt");
        QVERIFY(server.putFile(server.user(), source, "server"));
        if (clashCase) {
            TestUtils::writeFile(localRoot, QStringLiteral("readme.md"), "local");
            TestUtils::writeFile(localRoot, clashCopy, "server");
        } else {
            TestUtils::writeFile(localRoot, source, "local");
        }
        // The second account's folder, from "/" on the server into "local/mine".
        Folder *folder = _fx->addFolder(QStringLiteral("mine"), QStringLiteral("/"), QString(), state);
        QVERIFY(folder);
        QCOMPARE(folder->path(), localRoot);
        Activity a = row(Activity::SyncFileItemType, 1);
        // The row must carry the added account's name, or the model of that account would not show
        // it.
        a.accName = account.toStrongRef()->displayName();
        a.syncFileItemStatus = c.status;
        a.folder = folder->alias();
        a.file = source;
        if (clashCase) {
            ConflictRecord record;
            record._path = clashCopy.toUtf8();
            record._baseFileId = "00000045";
            record._initialBasePath = "Readme.md";
            folder->journalDb().setCaseConflictRecord(record);
            a.message = clashCopy;
        }

        auto model = std::make_unique<ActivityListModel>(state);
        model->addSyncFileItemToActivityList(a);
        model->slotTriggerDefaultAction(0);
        const QByteArray dialogClass = clashCase ? "TWC::CaseClashFilenameDialog" : "TWC::InvalidFilenameDialog";
        QTRY_COMPARE(visibleDialogs(dialogClass).size(), 1);
        const QPointer<QDialog> dialog = qobject_cast<QDialog *>(visibleDialogs(dialogClass).constFirst());
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QTRY_VERIFY_WITH_TIMEOUT(name->isEnabled(), serverWaitMs);
        name->setText(clashCase ? QStringLiteral("Readme from server.md") : QStringLiteral("good.txt"));
        // Baseline: the folder is not queued before the dialog acts.
        QVERIFY(!_fx->folderMan->scheduleQueue().contains(folder));

        int held = 0;
        // The MOVE is held until the server has it. The window is closed and only then released,
        // so the answer arrives after the close.
        if (c.duringTheMove) {
            const int mark = server.requestMark();
            held = server.injectHold("MOVE", davRoot + source);
            QVERIFY(held > 0);
            buttons->button(QDialogButtonBox::Ok)->click();
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("MOVE", davRoot + source, mark), 1, serverWaitMs);
            // The window's close button.
            QVERIFY(dialog->close());
            QVERIFY(!dialog->isVisible());
            QVERIFY(server.releaseFault(held));
        } else {
            buttons->button(QDialogButtonBox::Cancel)->click();
            QVERIFY(!dialog->isVisible());
        }
        // The closed dialog is deleted, after the move's answer in the move rows.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, serverWaitMs);

        // What follows the move's answer happened: the folder is scheduled and, for a case
        // clash, the tagged copy and its record are given up.
        QTRY_COMPARE(_fx->folderMan->scheduleQueue().contains(folder), c.duringTheMove);
        // The record outlives only a case clash that was cancelled.
        QCOMPARE(folder->journalDb().caseConflictRecordByPath(clashCopy).isValid(), clashCase && !c.duringTheMove);
        QCOMPARE(TestUtils::entriesBelow(server.userDir()), c.serverFiles);
        QCOMPARE(TestUtils::entriesBelow(localRoot), c.localFiles);

        // The account goes as the program removes it (its tray objects go with it).
        model.reset();
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(!FolderMan::instance()->folder(a.folder));
        // The account can be destroyed only if nothing, the closed dialog included, still holds
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(account.isNull(), serverWaitMs);
    }

    void testAccountsSharingADisplayName()
    {
        // A second account of the same server and user: the same display name.
        auto other = AccountFixture::makeAccount(*_fx->server);
        other->setId(QStringLiteral("2"));
        AccountState *otherState = AccountManager::instance()->addAccount(other);
        auto third = AccountFixture::makeAccount(*_fx->server);
        // A different DAV user, so the third account's display name differs.
        third->setId(QStringLiteral("3"));
        third->setDavUser(QStringLiteral("carol"));
        AccountManager::instance()->addAccount(third);
        // Same server and user, so the display name is the same for both.
        QCOMPARE(other->displayName(), name());

        ActivityListModel otherModel(otherState);
        _model->addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 1));
        Activity foreign = row(Activity::SyncFileItemType, 2);
        foreign.accName = third->displayName();
        _model->addSyncFileItemToActivityList(foreign);
        otherModel.addSyncFileItemToActivityList(row(Activity::SyncFileItemType, 1));
        QCOMPARE(role(0, "type").toString(), QStringLiteral("File"));
        // The row under the third account's name gives no type in this model.
        QVERIFY(!role(1, "type").isValid());
        // The second account's own model answers its row with the shared display name in the same
        // way.
        QCOMPARE(otherModel.index(0).data(ActivityListModel::ActionRole).toString(), QStringLiteral("File"));
        // Removes the added accounts before the model and fixture go.
        AccountManager::instance()->shutdown();
    }
};

// Needs a full QApplication, because the model opens widget dialogs.
QTEST_MAIN(TestActivityListModel)
#include "test_activitylistmodel.moc"
