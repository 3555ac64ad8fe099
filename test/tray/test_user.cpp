// The tray's account object: its properties for the tray window, the sync-status icon, the
// folder operations, sync results and errors as rows, quota warnings and the team-folder
// menu, against the test server.

#include "activities/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "folderfixture.h"
#include "testfiles.h"
#include "urlrecorder.h"
#include "usertestcase.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "engine/progressinfo.h"
#include "folders/folderman.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using namespace TundroEnums;

namespace {

// One row of itemCompleted_data: it describes the sync item sent through the dispatcher and the
// rows that the user's activity model must gain. Left at their defaults, the fields give a file
// named a.txt that exists on disk and should produce one file row.
struct ItemCase
{
    // The direction is copied into the item unchanged; the conflict rows use None.
    SyncFileItem::Direction direction;
    // Held as a plain int so the data table can use the instruction constants directly.
    // itemCompleted casts it to SyncInstructions before it sets the item.
    int instruction;
    SyncFileItem::Status status;
    // Decides whether itemCompleted creates a directory or a file on disk, and it becomes the
    // item's _type.
    ItemType type = ItemTypeFile;
    QString file = QStringLiteral("a.txt");
    // When true, itemCompleted writes the path into the local folder before it emits. The "deleted
    // file" row turns this off so that the file is missing, as it would be after a deletion.
    bool createLocal = true;
    // What becomes of it: no row, a file row (message, preview source suffix), an error row.
    enum Outcome { NoRow, FileRow, ErrorRow } outcome = FileRow;
    // Compared with the file row's message only when the outcome is FileRow.
    QString message {};
    QString previewSuffix {}; // empty: no preview
    QString action {}; // label of the error row's action
    // True only when exactly one Logger::guiLog emission is expected for the item; every other row
    // expects none.
    bool desktop = false;
};

// One row of syncStatus_data: the results to give the folders, plus the account state, mapped to
// the expected tray icon and ok flag.
struct StatusCase
{
    // One folder is added for each entry and gets the entry's result, in the same order.
    QList<SyncResult::Status> folders;
    // Applied to the first folder only, because syncStatus passes `c.conflicts && i == 0`.
    bool conflicts = false;
    bool disconnected = false;
    // A pointer to a Theme member function. syncStatus calls it on Theme::instance() and compares
    // the result with syncStatusIcon(), so the table never has to hard-code an icon URL.
    QUrl (Theme::*icon)() const;
    // The expected syncStatusOk(). It defaults to false, so only the rows that set it expect an ok
    // state.
    bool ok = false;
};

using QuotaSteps = QList<QPair<qint64, qint64>>; // bytes on the server, the user's quota (-1: none)

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the two structs inside QVariant.
Q_DECLARE_METATYPE(ItemCase)
Q_DECLARE_METATYPE(StatusCase)

class TestUser : public TrayTest::UserTestCase
{
    Q_OBJECT

private:
    // Unpacks the user's groupFolders() list of QVariants into TrayFolderInfo values and keeps
    // their order. The tests compare menu positions, so that order matters.
    QList<TrayFolderInfo> menu() const
    {
        QList<TrayFolderInfo> list;
        for (const auto &v : _user->groupFolders()) {
            list.append(v.value<TrayFolderInfo>());
        }
        return list;
    }

    // Builds the group-folder JSON that the test server answers with. Keys count up from 1 and
    // each value holds a mount_point. For example {"A", "B"} becomes {"1": {mount_point: A}, "2":
    // {mount_point: B}}. Empty or odd mount points pass through unchanged so the user's parsing
    // can be tested.
    static QJsonObject mounts(const QStringList &mountPoints)
    {
        QJsonObject folders;
        for (int i = 0; i < mountPoints.size(); ++i) {
            folders.insert(QString::number(i + 1), QJsonObject { { QStringLiteral("mount_point"), mountPoints.at(i) } });
        }
        return folders;
    }

private slots:
    // Runs once for the whole class; if the fixture does not start, every test is skipped.
    void initTestCase() { QVERIFY(startFixture()); }

    // Runs before each test. The server is reset first, so the user connects against a clean
    // state. Both notification settings are switched back on because the quota test can leave
    // quota warnings turned off.
    void init()
    {
        QVERIFY(_server->reset());
        ConfigFile().setShowQuotaWarningNotifications(true);
        ConfigFile().setOptionalServerNotifications(true);
        // Each test starts with _user connected. Tests such as properties and
        // openFolderWithoutFolderOrScheme depend on that state before they change it.
        QVERIFY(connectUser());
    }

    // Runs after each test, so folders and accounts that one test added do not reach the next
    // test's init.
    void cleanup()
    {
        removeAll();
    }

    // The tray window binds these by name; their order and notify signals are the contract.
    void metaObject()
    {
        // Lists only the properties declared on User itself, in declaration order. Inherited ones
        // such as objectName are excluded by the propertyOffset loop below.
        const QStringList properties { "name", "server", "headerColor", "headerTextColor", "accentColor",
            "serverHasUserStatus", "status", "statusIcon", "statusEmoji", "statusMessage",
            "desktopNotificationsAllowed", "hasLocalFolder", "isFeaturedAppEnabled", "featuredAppIcon",
            "featuredAppAccessibleName", "avatar", "syncStatusIcon", "syncStatusOk", "isConnected",
            "needsToSignTermsOfService", "unifiedSearchResultsListModel", "groupFolders", "canLogout",
            "isAssistantEnabled", "assistantQuestion", "assistantResponse", "assistantError", "assistantMessages",
            "assistantRequestInProgress" };
        const QMetaObject &meta = User::staticMetaObject;
        QStringList seen;
        // Starts at propertyOffset so that QObject's properties are left out of the comparison.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            seen.append(QString::fromLatin1(meta.property(i).name()));
        }
        QCOMPARE(seen, properties);
        QStringList signalNames;
        // Walks only User's own methods and keeps only the signals. The names are collected in
        // declaration order.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal) {
                signalNames.append(QString::fromLatin1(meta.method(i).name()));
            }
        }
        // Only the first 13 signals are pinned; any signals declared after them may change without
        // failing this test.
        QCOMPARE(signalNames.mid(0, 13),
            (QStringList { "nameChanged", "hasLocalFolderChanged", "featuredAppChanged", "avatarChanged",
                "accountStateChanged", "statusChanged", "desktopNotificationsAllowedChanged", "headerColorChanged",
                "headerTextColorChanged", "accentColorChanged", "syncStatusChanged", "sendReplyMessage",
                "groupFoldersChanged" }));
        // a and b differ only in name but must compare equal, so equality does not look at name.
        const TrayFolderInfo a { .name = QStringLiteral("x"), .parentPath = {}, .fullPath = QStringLiteral("/p"), .folderType = TrayFolderInfo::GroupFolder };
        const TrayFolderInfo b { .name = QStringLiteral("y"), .parentPath = {}, .fullPath = QStringLiteral("/p"), .folderType = TrayFolderInfo::GroupFolder };
        QVERIFY(a == b);
        // This value has the same fullPath and parentPath as a and differs only in folderType,
        // which is left at its default here. So folderType takes part in equality.
        QVERIFY(!(a == TrayFolderInfo { .name = {}, .parentPath = {}, .fullPath = QStringLiteral("/p") }));
        // The round trip through QVariant must keep the group-folder type, because menu() relies
        // on value<TrayFolderInfo>() to read the list back.
        QCOMPARE(QVariant::fromValue(a).value<TrayFolderInfo>().isGroupFolder(), true);
    }

    void properties()
    {
        auto account = _state->account();
        QCOMPARE(_user->name(), account->prettyName());
        QCOMPARE(_user->server(), _server->url().toString().remove(QStringLiteral("http://")));
        QCOMPARE(_user->server(false), _server->url().toString());
        QCOMPARE(_user->isConnected(), true);
        QCOMPARE(_user->needsToSignTermsOfService(), false);
        QCOMPARE(_user->canLogout(), true);
        QCOMPARE(_user->headerColor(), account->headerColor());
        QCOMPARE(_user->headerTextColor(), account->headerTextColor());
        QCOMPARE(_user->featuredAppIcon(), QStringLiteral("image://svgimage-custom-color/vy-assistant-app.svg"));
        QCOMPARE(_user->featuredAppAccessibleName(), QStringLiteral("Open Ostriva Fenwyke Next Assistant"));

        // The avatar: empty while the account has no image, then the provider's address.
        QSignalSpy avatar(_user, &User::avatarChanged);
        // A null image leaves avatarUrl empty, but setAvatar still emits. That is why two calls
        // produce exactly two avatarChanged emissions.
        account->setAvatar(QImage());
        QCOMPARE(_user->avatarUrl(), QString());
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        account->setAvatar(image);
        QCOMPARE(avatar.size(), 2);
        QCOMPARE(_user->avatarUrl(), QStringLiteral("image://avatars/") + account->id());

        // The assistant capability: only from version 1.0.9 on; a capability change emits
        // each colour and the assistant state once.
        QSignalSpy assistant(_user, &User::assistantStateChanged);
        QSignalSpy header(_user, &User::headerColorChanged);
        // Starts from the capabilities the server advertises, so that only the assistant entry
        // changes between the two calls.
        auto caps = _server->capabilities().toVariantMap();
        caps.insert(QStringLiteral("assistant"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("version"), QStringLiteral("1.0.8") } });
        account->setCapabilities(caps);
        // The capability says enabled, but version 1.0.8 is below the threshold, so the assistant
        // stays off.
        QCOMPARE(_user->isAssistantEnabled(), false);
        caps.insert(QStringLiteral("assistant"), QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("version"), QStringLiteral("1.0.9") } });
        account->setCapabilities(caps);
        QCOMPARE(_user->isAssistantEnabled(), true);
        QCOMPARE(_user->isFeaturedAppEnabled(), true);
        // Two setCapabilities calls give two emissions, even though the first call left the
        // assistant disabled. The signal is tied to the call, not to a change in the value.
        QCOMPARE(assistant.size(), 2);
        QCOMPARE(header.size(), 2);

        // A local folder.
        QCOMPARE(_user->hasLocalFolder(), false);
        QSignalSpy local(_user, &User::hasLocalFolderChanged);
        // Adding the first folder is what flips hasLocalFolder from false to true.
        QVERIFY(addFolder());
        QVERIFY(!local.isEmpty());
        QCOMPARE(_user->hasLocalFolder(), true);

        // The terms of service: a connection state of its own.
        QSignalSpy state(_user, &User::accountStateChanged);
        // The server marks the terms as unsigned, and checkConnectivity makes the account state
        // find out. The result arrives asynchronously, hence the polling verify.
        QVERIFY(_server->setTermsSigned(_server->user(), false));
        _state->checkConnectivity();
        TWC_TRY_VERIFY(_user->needsToSignTermsOfService());
        QCOMPARE(_user->isConnected(), false);
        QVERIFY(!state.isEmpty());
    }

    void publicLink()
    {
        // A second account whose URL points to a public share link. Its id "2" keeps it separate
        // from the connected account.
        auto account = AccountFixture::makeAccount(*_server);
        account->setId(QStringLiteral("2"));
        account->setUrl(QUrl(_server->url().toString() + QStringLiteral("/s/SHARETOKEN")));
        // Adding the account to the AccountManager makes UserModel create a User for it, which
        // findUserForAccount then returns.
        auto *state = AccountManager::instance()->addAccount(account);
        const User &user = *UserModel::instance()->findUserForAccount(state);
        QCOMPARE(user.name(), QStringLiteral("Public Share Link"));
        // Neither the share token nor the scheme may show up in the server text shown in the tray.
        QVERIFY(!user.server().contains(QStringLiteral("SHARETOKEN")));
        QVERIFY(!user.server().startsWith(QStringLiteral("http")));
        // A share-link account cannot be logged out.
        QCOMPARE(user.canLogout(), false);
    }

    // The rows show the precedence the icon follows. An error outranks paused; a problem with
    // conflicts gives a warning; paused outranks running; a disconnected account shows offline
    // even when its folder succeeded; no folders at all counts as ok.
    void syncStatus_data()
    {
        QTest::addColumn<StatusCase>("c");
        QTest::newRow("none") << StatusCase { .folders = {}, .icon = &Theme::ok, .ok = true };
        QTest::newRow("success") << StatusCase { .folders = { SyncResult::Success }, .icon = &Theme::ok, .ok = true };
        QTest::newRow("success with conflicts") << StatusCase { .folders = { SyncResult::Success }, .conflicts = true, .icon = &Theme::warning };
        QTest::newRow("error and paused") << StatusCase { .folders = { SyncResult::Error, SyncResult::Paused }, .icon = &Theme::error };
        QTest::newRow("problem and paused") << StatusCase { .folders = { SyncResult::Problem, SyncResult::Paused }, .conflicts = true, .icon = &Theme::warning };
        QTest::newRow("paused and running") << StatusCase { .folders = { SyncResult::Paused, SyncResult::SyncRunning }, .icon = &Theme::pause };
        QTest::newRow("preparing") << StatusCase { .folders = { SyncResult::SyncPrepare }, .icon = &Theme::sync };
        QTest::newRow("disconnected") << StatusCase { .folders = { SyncResult::Success }, .disconnected = true, .icon = &Theme::offline };
    }

    void syncStatus()
    {
        QFETCH(StatusCase, c);
        QList<Folder *> folders;
        // All folders are created before any result is set. Each result is then applied to a
        // folder that already exists in the folder manager.
        for (int i = 0; i < c.folders.size(); ++i) {
            folders.append(addFolder());
        }
        for (int i = 0; i < c.folders.size(); ++i) {
            FolderFixture::setSyncResult(folders.at(i), c.folders.at(i), c.conflicts && i == 0);
        }
        if (c.disconnected) {
            _state->setState(AccountState::Disconnected);
        }
        // The expected icon comes from calling the row's Theme member on the singleton. Example:
        // the "preparing" row calls Theme::sync().
        QCOMPARE(_user->syncStatusIcon(), (Theme::instance()->*c.icon)());
        QCOMPARE(_user->syncStatusOk(), c.ok);
        // Only a change is announced.
        QSignalSpy changed(_user, &User::syncStatusChanged);
        // The explicit refresh and the folder-state signal both recompute the status from
        // unchanged inputs. Zero emissions shows that syncStatusChanged only fires when the status
        // really changes.
        _user->refreshSyncStatus();
        if (!folders.isEmpty()) {
            emit _folderMan->folderSyncStateChange(folders.first());
        }
        QCOMPARE(changed.size(), 0);
    }

    // Each row gives the local folder's remote root, the remote path asked for, the path recorded
    // in the journal, and the expected result. In "known, sub folder", /Sync/Archive under root
    // /Sync is journal path Archive, so folder->path() + "Archive" is opened. An unknown path
    // falls back to the server's files page with dir set.
    void openFolder_data()
    {
        QTest::addColumn<QString>("serverFolder");
        QTest::addColumn<QString>("fullRemotePath");
        QTest::addColumn<QString>("known"); // the journal's path, empty: unknown
        QTest::addColumn<QString>("opened"); // local path below the folder, or the browser's URL after the server
        QTest::newRow("known, root folder") << QStringLiteral("/") << QStringLiteral("/Team/Projects") << QStringLiteral("Team/Projects") << QStringLiteral("Team/Projects");
        QTest::newRow("known, sub folder") << QStringLiteral("/Sync") << QStringLiteral("/Sync/Archive") << QStringLiteral("Archive") << QStringLiteral("Archive");
        QTest::newRow("unknown") << QStringLiteral("/") << QStringLiteral("/Team/Other") << QString() << QStringLiteral("/index.php/apps/files/?dir=/Team/Other");
    }

    void openFolder()
    {
        QFETCH(QString, serverFolder);
        QFETCH(QString, fullRemotePath);
        QFETCH(QString, known);
        QFETCH(QString, opened);
        // The local folder is mapped to serverFolder on the server, so fullRemotePath is resolved
        // relative to it.
        auto *folder = addFolder(serverFolder);
        if (!known.isEmpty()) {
            // A directory record at the relative path, so the user finds the remote path in this
            // folder's journal and opens it locally.
            SyncJournalFileRecord record;
            record._path = known.toUtf8();
            record._type = ItemTypeDirectory;
            record._etag = "e";
            record._fileId = "1";
            record._inode = 1;
            record._modtime = 1;
            QVERIFY(folder->journalDb().setFileRecord(record));
        }
        // The recorder catches the URLs instead of launching anything. Both file and http are
        // routed to it because the test server is served over http.
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        _user->openFolderLocallyOrInBrowser(fullRemotePath);
        // The handlers are removed straight away, before the recorder on the stack is destroyed,
        // so later openUrl calls do not reach a dead object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Exactly one URL per request: a local open does not also open the browser.
        QCOMPARE(recorder.urls.size(), 1);
        if (known.isEmpty()) {
            // FullyDecoded makes the dir query compare with literal slashes, the same as the
            // expected string.
            QCOMPARE(recorder.urls.first().toString(QUrl::FullyDecoded), _server->url().toString() + opened);
        } else {
            QCOMPARE(recorder.urls.first(), QUrl::fromLocalFile(folder->path() + opened));
        }
    }

    // A server address without a scheme opens the web interface over https; without a local
    // folder nothing opens and nothing syncs.
    void openFolderWithoutFolderOrScheme()
    {
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        // None of these three calls may open a URL while the account has no local folder.
        _user->openLocalFolder();
        _user->forceSyncNow();
        _user->openFolderLocallyOrInBrowser(QStringLiteral("/x"));
        QCOMPARE(recorder.urls.size(), 0);
        addFolder();
        // The account URL is changed after the folder exists, so the browser fallback has to build
        // its URL from an address with no scheme.
        _state->account()->setUrl(QUrl(QStringLiteral("cloud.example.org")));
        _user->openFolderLocallyOrInBrowser(QStringLiteral("/x"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.urls.size(), 1);
        QCOMPARE(recorder.urls.first().scheme(), QStringLiteral("https"));
        // The remote path reaches the browser as the dir query item.
        QCOMPARE(QUrlQuery(recorder.urls.first()).queryItemValue(QStringLiteral("dir")), QStringLiteral("/x"));
    }

    void itemCompleted_data()
    {
        QTest::addColumn<ItemCase>("c");
        using I = ItemCase;
        // An upload of a new file is worded as the user's own creation. Its preview is the
        // server's text file-type icon.
        QTest::newRow("new local file") << I { .direction = SyncFileItem::Up, .instruction = TUNDRO_INSTRUCTION_NEW, .status = SyncFileItem::Success,
            .message = QStringLiteral("You created a.txt"), .previewSuffix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg") };
        QTest::newRow("new server file") << I { .direction = SyncFileItem::Down, .instruction = TUNDRO_INSTRUCTION_NEW, .status = SyncFileItem::Success,
            .message = QStringLiteral("Synced a.txt"), .previewSuffix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg") };
        // A download that updates an existing file produces no row.
        QTest::newRow("server update") << I { .direction = SyncFileItem::Down, .instruction = TUNDRO_INSTRUCTION_SYNC, .status = SyncFileItem::Success, .outcome = I::NoRow };
        QTest::newRow("deleted file") << I { .direction = SyncFileItem::Up, .instruction = TUNDRO_INSTRUCTION_REMOVE, .status = SyncFileItem::Success,
            .createLocal = false, .message = QStringLiteral("You deleted a.txt") };
        QTest::newRow("directory") << I { .direction = SyncFileItem::Down, .instruction = TUNDRO_INSTRUCTION_NEW, .status = SyncFileItem::Success,
            .type = ItemTypeDirectory, .file = QStringLiteral("dir"), .message = QStringLiteral("Synced dir"),
            .previewSuffix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg") };
        // A virtual file still gets a "Synced" row, but without a preview icon.
        QTest::newRow("placeholder") << I { .direction = SyncFileItem::Down, .instruction = TUNDRO_INSTRUCTION_NEW, .status = SyncFileItem::Success,
            .type = ItemTypeVirtualFile, .message = QStringLiteral("Synced a.txt") };
        QTest::newRow("ignored") << I { .direction = SyncFileItem::Up, .instruction = TUNDRO_INSTRUCTION_IGNORE, .status = SyncFileItem::FileIgnored, .outcome = I::NoRow };
        QTest::newRow("invalid name") << I { .direction = SyncFileItem::Up, .instruction = TUNDRO_INSTRUCTION_NEW, .status = SyncFileItem::FileNameInvalid,
            .outcome = I::ErrorRow, .action = QStringLiteral("Rename file"), .desktop = true };
        // The row appears only because the file name follows the conflicted-copy pattern. The next
        // row uses the same item with the default a.txt and expects no row.
        QTest::newRow("conflict") << I { .direction = SyncFileItem::None, .instruction = TUNDRO_INSTRUCTION_CONFLICT, .status = SyncFileItem::Conflict,
            .file = QStringLiteral("a (conflicted copy 2026-12-15 100000).txt"), .outcome = I::ErrorRow, .action = QStringLiteral("Resolve conflict") };
        QTest::newRow("conflict that is no conflict file") << I { .direction = SyncFileItem::None, .instruction = TUNDRO_INSTRUCTION_CONFLICT,
            .status = SyncFileItem::Conflict, .outcome = I::NoRow };
    }

    void itemCompleted()
    {
        QFETCH(ItemCase, c);
        auto *folder = addFolder();
        // Rows that expect a preview or a row need the path on disk. The deleted-file row skips
        // this, so nothing is there.
        if (c.createLocal) {
            if (c.type == ItemTypeDirectory) {
                // folder->path() is joined to the name with no separator, as it is everywhere in
                // this test.
                QVERIFY(QDir().mkpath(folder->path() + c.file));
            } else {
                QFile file(folder->path() + c.file);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("text");
            }
        }
        auto item = SyncFileItemPtr::create();
        item->_file = c.file;
        item->_originalFile = c.file;
        item->_direction = c.direction;
        // The int from the data row is cast back to the instruction enum.
        item->_instruction = SyncInstructions(c.instruction);
        item->_status = c.status;
        item->_type = c.type;
        // Only error rows carry an error string; the error row's subject must then be exactly this
        // text.
        if (c.outcome == ItemCase::ErrorRow) {
            item->_errorString = QStringLiteral("Something is wrong");
        }
        // The spy is created before either emission so that it counts desktop notifications from
        // both.
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        const int before = _user->activityModel()->rowCount();
        // Another account's folder alias and an unknown alias change nothing.
        emit ProgressDispatcher::instance()->itemCompleted(QStringLiteral("unknown"), item, ErrorCategory::NoError);
        QCOMPARE(_user->activityModel()->rowCount(), before);
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::NoError);
        // Only the invalid-name row expects one desktop notification; every other row expects
        // none.
        QCOMPARE(gui.size(), c.desktop ? 1 : 0);
        // Rows that the folder's item produced are read back separately as file rows and as sync
        // errors.
        const auto files = rowsOfType({ Activity::SyncFileItemType });
        const auto errors = _user->activityModel()->syncErrorList();
        switch (c.outcome) {
        case ItemCase::NoRow:
            QCOMPARE(files.size(), 0);
            QCOMPARE(errors.size(), 0);
            break;
        case ItemCase::FileRow: {
            QCOMPARE(files.size(), 1);
            const Activity &row = files.first();
            QCOMPARE(row.message, c.message);
            QCOMPARE(row.folder, folder->alias());
            QCOMPARE(row.accName, _state->account()->displayName());
            QCOMPARE(row.previews.size(), c.previewSuffix.isEmpty() ? 0 : 1);
            if (!c.previewSuffix.isEmpty()) {
                // The preview source is the server's base URL plus the file-type icon path, and it
                // is flagged as a MIME-type icon, not a thumbnail.
                QCOMPARE(row.previews.first().source, _server->url().toString() + c.previewSuffix);
                QCOMPARE(row.previews.first().isMimeTypeIcon, true);
            }
            break;
        }
        case ItemCase::ErrorRow:
            QCOMPARE(errors.size(), 1);
            // Error rows made locally get a negative id.
            QVERIFY(errors.first().id < 0);
            QCOMPARE(errors.first().subject, QStringLiteral("Something is wrong"));
            QCOMPARE(errors.first().links.size(), 1);
            // Each error row carries one link, whose label names the fix the row offers.
            QCOMPARE(errors.first().links.first().label, c.action);
            break;
        }
    }

    // The category travels as an int because it goes through a QTest column; runErrors casts it
    // back with ErrorCategory(category).
    void runErrors_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("subject");
        const QString failed = QStringLiteral("Run failed");
        // An error for lack of space on the server produces a "Run failed" row whose single link
        // retries all uploads and points at the folder's local path.
        QTest::newRow("no space on the server") << int(ErrorCategory::InsufficientRemoteStorage)
                                                << QStringLiteral("Retry all uploads") << failed;
        // A network error goes to the model as such, which holds it back while the account is
        // connected; a sync error would show.
        QTest::newRow("network") << int(ErrorCategory::NetworkError) << QString()
                                 << QString();
        // A generic error produces the same row but with no link.
        QTest::newRow("generic") << int(ErrorCategory::GenericError) << QString() << failed;
    }

    void runErrors()
    {
        QFETCH(int, category);
        QFETCH(QString, action);
        QFETCH(QString, subject);
        auto *folder = addFolder();
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        // The same message is sent for every category; only the category changes what the model
        // keeps.
        emit ProgressDispatcher::instance()->syncError(folder->alias(), QStringLiteral("Run failed"), ErrorCategory(category));
        // No run error notifies the desktop, whatever its category.
        QCOMPARE(gui.size(), 0);
        const auto rowsNow = rowsOfType({ Activity::SyncResultType });
        // An empty expected subject means no SyncResultType row at all, and the test ends there.
        QCOMPARE(rowsNow.size(), subject.isEmpty() ? 0 : 1);
        if (subject.isEmpty()) {
            return;
        }
        QCOMPARE(rowsNow.first().subject, subject);
        // The row's message is the folder's short local path, not the error text.
        QCOMPARE(rowsNow.first().message, folder->shortGuiLocalPath());
        QCOMPARE(rowsNow.first().syncResultStatus, SyncResult::Error);
        QCOMPARE(rowsNow.first().links.size(), action.isEmpty() ? 0 : 1);
        if (!action.isEmpty()) {
            QCOMPARE(rowsNow.first().links.first().label, action);
            QCOMPARE(rowsNow.first().links.first().link, folder->path());
        }
    }

    // Errors raised for the tray go after ten minutes, checked once a minute; the clock is
    // the test's, the timer's slot is called by hand.
    void errorsExpire()
    {
        // The lambda captures now by reference, so each later change to now is what the user reads
        // as the current time.
        qint64 now = 1000000;
        _user->setNowClock([&now] { return now; });
        auto *folder = addFolder();
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        emit ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::Conflict, QStringLiteral("Both changed"),
            QStringLiteral("a.txt"), ErrorCategory::GenericError);
        QCOMPARE(gui.size(), 1);
        // The notification's first argument is the file name. The second, the account name, stays
        // empty while only one account exists.
        QCOMPARE(gui.first().at(0).toString(), QStringLiteral("a.txt"));
        QCOMPARE(gui.first().at(1).toString(), QString()); // the only account
        auto errors = _user->activityModel()->syncErrorList();
        QCOMPARE(errors.size(), 1);
        // 600000 ms is ten minutes after the time the error was added.
        QCOMPARE(errors.first().expireAtMsecs, now + 600000);
        // A conflict from addErrorToGui gets a link whose verb asks for the conflict to be fixed
        // locally.
        QCOMPARE(errors.first().links.first().verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        // One millisecond short of expireAtMsecs, so the row must survive the check.
        now += 599999;
        // Calling the slot by name means a renamed slot fails the QVERIFY instead of silently
        // doing nothing.
        QVERIFY(QMetaObject::invokeMethod(_user, "slotCheckExpiredActivities"));
        QCOMPARE(_user->activityModel()->syncErrorList().size(), 1);
        // Now equals expireAtMsecs exactly, and the row is removed. Expiry therefore includes the
        // boundary itself.
        now += 1;
        QVERIFY(QMetaObject::invokeMethod(_user, "slotCheckExpiredActivities"));
        QCOMPARE(_user->activityModel()->syncErrorList().size(), 0);
    }

    // At the reconcile stage of a run with a file-system-only discovery, the non-expiring
    // error rows of that folder go; those of other folders and those that expire stay. At
    // the end of a run the conflict rows are announced for the folder.
    void reconcileAndConflicts()
    {
        auto *folder = addFolder();
        auto *other = addFolder();
        // Builds a finished conflict item for the given file, with an error string so that it
        // becomes an error row.
        auto conflictItem = [](const QString &file) {
            auto item = SyncFileItemPtr::create();
            item->_file = file;
            item->_originalFile = file;
            item->_status = SyncFileItem::Conflict;
            item->_instruction = TUNDRO_INSTRUCTION_CONFLICT;
            item->_errorString = QStringLiteral("Conflict");
            return item;
        };
        const QString a = QStringLiteral("a (conflicted copy 2026-12-15 100000).txt");
        const QString b = QStringLiteral("b (conflicted copy 2026-12-15 100000).txt");
        // Five rows are built before the run: conflict a (folder), conflict b (other), an expiring
        // error (folder), a run error (other) and a run error (folder). The total checked below is
        // 5.
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), conflictItem(a), ErrorCategory::NoError);
        emit ProgressDispatcher::instance()->itemCompleted(other->alias(), conflictItem(b), ErrorCategory::NoError);
        emit ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::NormalError, QStringLiteral("expiring"),
            QString(), ErrorCategory::GenericError);
        // The same run error in both folders, the other folder's first: reconciling one folder
        // must not take the other's row for its own.
        for (const auto *f : { other, folder }) {
            emit ProgressDispatcher::instance()->syncError(f->alias(), QStringLiteral("Run failed"), ErrorCategory::GenericError);
        }
        QCOMPARE(_user->activityModel()->syncErrorList().size(), 5);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        // A Done progress announces the conflicts of this folder only. That is {a}; b belongs to
        // the other folder.
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), done);
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(conflicts.first().at(1).toStringList(), QStringList { a });

        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconciling;
        // Reconciling removes the folder's non-expiring rows: conflict a and its run error. Five
        // minus two leaves three: b, the expiring error and the other folder's run error.
        emit ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
        const auto left = _user->activityModel()->syncErrorList();
        QCOMPARE(left.size(), 3);
        QVERIFY(std::all_of(left.cbegin(), left.cend(), [&](const Activity &e) {
            return e.folder == other->alias() || e.expireAtMsecs > 0;
        }));
        // Exactly one run-error row is left, and it belongs to the other folder. The one that was
        // added first was not taken for this folder's.
        const auto runErrors = rowsOfType({ Activity::SyncResultType });
        QCOMPARE(runErrors.size(), 1);
        QCOMPARE(runErrors.first().folder, other->alias());
    }

    // A case clash as the server makes it (a second name that differs from a synced one only
    // in letter case), solved from its row: the dialog renames the server's file; right after
    // the rename the case-clash copy and its journal record are gone, and the next run brings
    // the renamed file, both sides and the journal equal.
    void caseClashSolvedFromItsRow()
    {
        const QString user = _server->user();
        auto *folder = addFolder();
        QVERIFY(folder);
        // Schedules a run, waits for syncFinished, then waits until no run is going and the queue
        // is empty. Without the last wait a follow-up run could still be changing files when the
        // checks below read them.
        const auto runAndSettle = [&] {
            QSignalSpy finished(folder, &Folder::syncFinished);
            _folderMan->scheduleFolderForImmediateSync(folder);
            return finished.wait(TestUtils::scaledMs(30000))
                && QTest::qWaitFor([&] { return !folder->isSyncRunning() && _folderMan->scheduleQueue().isEmpty(); }, TestUtils::scaledMs(30000));
        };
        // The first name goes to the server, and the run downloads it so it is synced on both
        // sides.
        QVERIFY(_server->putFile(user, QStringLiteral("/Readme.md"), "lower"));
        QVERIFY(runAndSettle());
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("Readme.md")));
        // The server's second name, and what a run leaves of it on a file system that ignores
        // letter case (this one does not): the download under a generated name, recorded in
        // the journal, and the item that reports it.
        QVERIFY(_server->putFile(user, QStringLiteral("/README.md"), "upper"));
        const QString copy = QStringLiteral("README (case clash from 2026-12-15 101010).md");
        {
            // The clashing copy is written by hand with the five bytes of the server's second
            // file, as a run on a case-blind file system would leave it.
            QFile file(folder->path() + copy);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("upper") == 5);
        }
        ConflictRecord record;
        record._path = copy.toUtf8();
        // The record ties the copy to the server name it stands for, which the dialog uses when it
        // renames.
        record._initialBasePath = "README.md";
        folder->journalDb().setCaseConflictRecord(record);
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("README.md");
        item->_originalFile = item->_file;
        item->_type = ItemTypeFile;
        item->_direction = SyncFileItem::Down;
        item->_instruction = TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT;
        item->_status = SyncFileItem::FileNameClash;
        item->_errorString = QStringLiteral("File README.md downloaded but it resulted in a local file name clash!");
        // The item is reported with a generic error so that it becomes an error row with the clash
        // status.
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::GenericError);

        // Returns the index of the first row with the clash status, or -1 if there is none. It is
        // recomputed on every call because rows can move as others arrive.
        const auto clashRow = [this] {
            const auto all = rows();
            for (int row = 0; row < all.size(); ++row) {
                if (all.at(row).syncFileItemStatus == SyncFileItem::FileNameClash) {
                    return row;
                }
            }
            return -1;
        };
        TWC_TRY_VERIFY(clashRow() >= 0);
        // The row's default action is what opens the rename dialog.
        _user->activityModel()->slotTriggerDefaultAction(clashRow());
        CaseClashFilenameDialog *dialog = nullptr;
        // Polls the top-level widgets until a visible rename dialog appears, and keeps it in
        // dialog.
        QTRY_VERIFY((dialog = [] {
            for (auto *widget : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<CaseClashFilenameDialog *>(widget); d && d->isVisible()) {
                    return d;
                }
            }
            return static_cast<CaseClashFilenameDialog *>(nullptr);
        }()));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        QVERIFY(name);
        // The name field becomes editable only after the dialog is ready, so the test waits before
        // typing.
        TWC_TRY_VERIFY(name->isEnabled());
        QSignalSpy renamed(dialog, &CaseClashFilenameDialog::successfulRename);
        name->setText(QStringLiteral("README-2.md"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(renamed.wait(TestUtils::scaledMs(30000)));
        // The copy and its record are removed at the moment of the rename, before any further run.
        QVERIFY(!QFile::exists(folder->path() + copy));
        QVERIFY(folder->journalDb().caseClashConflictRecordPaths().isEmpty());

        QVERIFY(runAndSettle());
        // Both listings are expected in this sorted order: the renamed file and the original.
        const QStringList expected = { QStringLiteral("README-2.md"), QStringLiteral("Readme.md") };
        QCOMPARE(TestUtils::entriesBelow(_server->userDir()), expected);
        QCOMPARE(TestUtils::entriesBelow(folder->path()), expected);
        QCOMPARE(FolderFixture::filesBelow(folder->path()), FolderFixture::filesBelow(_server->userDir()));
        QStringList journal;
        // The journal yields records in no promised order, so the paths are sorted before they are
        // compared.
        folder->journalDb().getFilesBelowPath(QByteArray(), [&journal](const SyncJournalFileRecord &record) {
            journal.append(QString::fromUtf8(record._path));
        });
        journal.sort();
        QCOMPARE(journal, expected);
        QVERIFY(folder->journalDb().caseClashConflictRecordPaths().isEmpty());
    }

    // The quota comes with a run's listing of the root: the server's files and the user's quota
    // there make the figures.
    void quota_data()
    {
        // Each step sets the bytes used and the quota on the server. The expected warnings are the
        // thresholds the user announces across all steps, in order.
        QTest::addColumn<QuotaSteps>("steps");
        QTest::addColumn<QList<int>>("warnings"); // thresholds announced, in order
        QTest::addColumn<bool>("setting");
        using S = QuotaSteps;
        // 79 of 100 gives no warning. 96 crosses 95 and warns. 97 is still above 95, so that
        // threshold is not announced again.
        QTest::newRow("79, 96, 97") << S { { 79, 100 }, { 96, 100 }, { 97, 100 } } << QList<int> { 95 } << true;
        // 96 warns at 95. Dropping the limit clears that state, so 85 later warns at 80.
        QTest::newRow("no limit, then 85") << S { { 96, 100 }, { 5, -1 }, { 85, 100 } } << QList<int> { 95, 80 } << true;
        // 10 of 10 is 100 percent, which gives the 95 warning.
        QTest::newRow("nothing available") << S { { 10, 10 } } << QList<int> { 95 } << true;
        // A quota of zero with nothing used produces no warning.
        QTest::newRow("total 0") << S { { 0, 0 } } << QList<int> {} << true;
        QTest::newRow("setting off") << S { { 96, 100 } } << QList<int> {} << false;
    }

    void quota()
    {
        QFETCH(QuotaSteps, steps);
        QFETCH(QList<int>, warnings);
        QFETCH(bool, setting);
        ConfigFile().setShowQuotaWarningNotifications(setting);
        qint64 now = 1000;
        // Every read of the clock moves it forward by one second, so no two steps share a time.
        _user->setNowClock([&now] { return now += 1000; });
        const QString user = _server->user();
        QSignalSpy reported(_state->account().data(), &Account::rootFolderQuotaChanged);
        QSignalSpy gui(Logger::instance(), &Logger::guiLog);
        Folder *folder = nullptr;
        for (const auto &[used, quota] : steps) {
            // A file of `used` bytes makes the server's used figure equal that number.
            QVERIFY(_server->putFile(user, QStringLiteral("used.bin"), QByteArray(used, 'x')));
            QVERIFY(_server->setQuota(user, quota));
            // The folder is added only after the first step's figures are set on the server, so
            // its first run already lists them.
            if (!folder) {
                folder = addFolder();
                QVERIFY(folder);
            }
            // The expected available figure: -3 when there is no quota, otherwise quota minus used
            // but never below zero. For example {96,100} gives 4 and {10,10} gives 0.
            const qint64 available = quota < 0 ? -3 : std::max<qint64>(0, quota - used);
            // True once any rootFolderQuotaChanged report carries exactly this step's used and
            // available figures.
            const auto arrived = [&reported, used, available] {
                return std::any_of(reported.cbegin(), reported.cend(), [&](const QList<QVariant> &r) {
                    return r.at(0).toLongLong() == used && r.at(1).toLongLong() == available;
                });
            };
            // A run already going may have listed the root before the change: run again.
            for (int run = 0; run < 3 && !arrived(); ++run) {
                _folderMan->scheduleFolderForImmediateSync(folder);
                if (QTest::qWaitFor(arrived, TestUtils::scaledMs(20000))) {
                    break;
                }
            }
            QVERIFY2(arrived(), qPrintable(QStringLiteral("no report of %1 used, %2 available").arg(used).arg(available)));
        }
        QStringList announced;
        // Only notifications whose text starts with "Quota Warning" count; other notifications are
        // ignored.
        for (const auto &call : std::as_const(gui)) {
            if (call.at(0).toString().startsWith(QLatin1String("Quota Warning"))) {
                announced.append(call.at(0).toString());
            }
        }
        QStringList expected;
        for (const int threshold : warnings) {
            expected.append(QStringLiteral("Quota Warning - %1 percent or more storage in use").arg(threshold));
        }
        QCOMPARE(announced, expected);
        // One warning row at most: a new one replaces the old.
        QCOMPARE(rowsOfType({ Activity::OpenSettingsNotificationType }).size(), warnings.isEmpty() ? 0 : 1);
    }

    void teamFolders()
    {
        const QString user = _server->user();
        // The mounts include a doubled slash and an empty entry. The menu below keeps two team
        // folders: the empty one is dropped and "Team//Projects" becomes Projects under parent
        // Team.
        QVERIFY(_server->setGroupFolders(user, mounts({ QStringLiteral("Team//Projects"), QStringLiteral("Archive"), QString() })));
        auto *folder = addFolder();
        auto account = _state->account();
        auto caps = _server->capabilities().toVariantMap();
        caps.insert(QStringLiteral("groupfolders"), QVariantMap { { QStringLiteral("hasGroupFolders"), true } });
        QSignalSpy changed(_user, &User::groupFoldersChanged);
        // Turning the capability on makes the user fetch the group folders. The wait covers that
        // request.
        account->setCapabilities(caps);
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        // Exactly one request goes to the group-folders endpoint, in JSON format, with the OCS
        // request header.
        const auto requests = _server->recordedRequests("GET", QStringLiteral("/index.php/apps/groupfolders/folders"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query, QByteArray("format=json&applicable=1"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));

        // The local folder comes first. It is followed by Archive with no parent, then Projects
        // below Team.
        auto entries = menu();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).folderType, TrayFolderInfo::LocalFolder);
        QCOMPARE(entries.at(0).fullPath, folder->path());
        QCOMPARE(entries.at(0).name, folder->shortGuiLocalPath());
        QCOMPARE(entries.at(1).name, QStringLiteral("Archive"));
        QCOMPARE(entries.at(1).parentPath, QString());
        QCOMPARE(entries.at(2).name, QStringLiteral("Projects"));
        QCOMPARE(entries.at(2).parentPath, QStringLiteral("Team"));
        QCOMPARE(entries.at(2).fullPath, QStringLiteral("Team/Projects"));

        // The same answer again: nothing to announce; a rename with the same count: announced.
        changed.clear();
        _user->slotFetchGroupFolders();
        TWC_TRY_COMPARE(_server->recordedRequests("GET", QStringLiteral("/index.php/apps/groupfolders/folders")).size(), 2);
        // Lets pending events run, so a late groupFoldersChanged from the repeated answer would be
        // counted.
        QTest::qWait(0);
        QCOMPARE(changed.size(), 0);
        // The count stays at two team folders; only a name changes, and that is still announced.
        QVERIFY(_server->setGroupFolders(user, mounts({ QStringLiteral("Team/Plans"), QStringLiteral("Archive") })));
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().at(2).name, QStringLiteral("Plans"));

        // Bad JSON and a failure empty the menu.
        QVERIFY(_server->setGroupFoldersAnswer(QStringLiteral("{not json")));
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().size(), 0);
        // An empty answer value makes the server answer from the mounts set earlier again, so the
        // three entries come back.
        QVERIFY(_server->setGroupFoldersAnswer(QJsonValue()));
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().size(), 3);
        // A status 500 reply empties the menu as well.
        QVERIFY(_server->setGroupFoldersAnswer(QJsonValue(), 500));
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().size(), 0);

        // Without the capability the menu empties at once.
        QVERIFY(_server->setGroupFoldersAnswer(QJsonValue()));
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().size(), 3);
        caps.remove(QStringLiteral("groupfolders"));
        changed.clear();
        // Removing the capability empties the menu with one emission, inside the call itself and
        // without waiting for a request.
        account->setCapabilities(caps);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(menu().size(), 0);

        // Without a local folder only the team folders are listed.
        _folderMan->removeFolder(folder);
        _user->slotFetchGroupFolders();
        QVERIFY(changed.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(menu().size(), 2);
        QVERIFY(menu().first().isGroupFolder());
    }
};

// QTEST_MAIN builds the application object the tests run in. The rename dialog test needs it to
// show widgets.
QTEST_MAIN(TestUser)
#include "test_user.moc"
