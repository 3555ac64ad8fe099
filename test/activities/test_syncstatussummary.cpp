// The tray's sync-status strip over two folders of one account: which folder's outcome shows,
// offline texts, progress and the account without folders.

#include "activities/syncstatussummary.h"
#include "tray/usermodel.h"

#include "folderfixture.h"
#include "usertestcase.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/theme.h"
#include "engine/progressinfo.h"
#include "folders/folderman.h"
#include "theme/ostrivatheme.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// One step: an index into _folders, the result status to set on that folder, and whether the
// result carries conflicts.
struct Change
{
    int folder;
    SyncResult::Status status;
    bool conflicts = false;
};

// A display row: changes applied in order, then the expected status text, detail, icon URL and
// syncing flag. An empty detail or icon is the expected value.
struct DisplayRow
{
    QList<Change> changes;
    QString status;
    QString detail {};
    QString icon {};
    bool syncing = false;
};

// A file item of the given size. A positive size gets the NEW instruction, and zero gets REMOVE.
SyncFileItem fileItem(const QString &name, qint64 size)
{
    SyncFileItem item;
    item._file = name;
    item._size = size;
    item._type = ItemTypeFile;
    item._instruction = size > 0 ? TundroEnums::TUNDRO_INSTRUCTION_NEW : TundroEnums::TUNDRO_INSTRUCTION_REMOVE;
    return item;
}

} // namespace

// Needed so that QTest can carry DisplayRow in a data column.
Q_DECLARE_METATYPE(DisplayRow)

class TestSyncStatusSummary : public TrayTest::UserTestCase
{
    Q_OBJECT

private:
    // The two folders made by accountWithoutFolders. QtTest runs the slots in declaration order,
    // so display, offline and progress rely on that slot having run.
    QList<Folder *> _folders;
    // Gives the icon strings that the rows expect.
    const OstrivaTheme _theme;

    // Sets the folder's result through the fixture, which the summary is expected to pick up from
    // the folder.
    void apply(const Change &change)
    {
        FolderFixture::setSyncResult(_folders.at(change.folder), change.status, change.conflicts);
    }

    // Calls the given theme getter with "qml" and wraps the string in a QUrl, in the same form as
    // syncIcon().
    QUrl icon(QString (BaseTheme::*getter)(const QString &) const) const { return QUrl((_theme.*getter)(QStringLiteral("qml"))); }

private slots:
    void initTestCase()
    {
        // Starts the test server and fixture once. UserModel::instance() creates the user model
        // before any summary loads.
        QVERIFY(startFixture());
        UserModel::instance();
    }

    // Nothing to follow yet: the strip keeps its first state.
    void loadWithoutUser()
    {
        // No account exists yet, so load() leaves the initial values in place. The spy confirms
        // that no change was announced.
        SyncStatusSummary summary;
        QSignalSpy changed(&summary, &SyncStatusSummary::syncStatusStringChanged);
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
        QCOMPARE(summary.syncProgress(), 1.0);
        QCOMPARE(changed.size(), 0);
    }

    void accountWithoutFolders()
    {
        // currentUserId 0 shows that this first account is the current user that load() follows.
        _state = addAccount(*_server, QStringLiteral("1"));
        TWC_TRY_VERIFY(_state->isConnected());
        QCOMPARE(UserModel::instance()->currentUserId(), 0);
        SyncStatusSummary summary;
        summary.load();
        QCOMPARE(summary.syncStatusString(), QStringLiteral("No synchronisation configured"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());
        // The folders are added only after the no-folders texts are checked.
        _folders = { addFolder(), addFolder() };
        QVERIFY(_folders.at(0) && _folders.at(1));
    }

    void display_data()
    {
        QTest::addColumn<DisplayRow>("display");
        const QString errors = QStringLiteral("Some files couldn't be synced!");
        // Folder 1's later success does not hide folder 0's error: the strip shows the worse
        // outcome over both folders, not the latest one.
        QTest::newRow("A fails, then B succeeds: the error stays")
            << DisplayRow { .changes = { { 0, SyncResult::Error }, { 1, SyncResult::Success } }, .status = errors,
                   .detail = QStringLiteral("See below for errors"), .icon = _theme.syncErrorIcon() };
        // Only after folder 0 succeeds again does the strip show everything synced.
        QTest::newRow("both succeed")
            << DisplayRow { .changes = { { 0, SyncResult::Error }, { 1, SyncResult::Success }, { 0, SyncResult::Success } },
                   .status = QStringLiteral("All synced!"), .icon = _theme.syncSuccessIcon() };
        // A success with conflicts shows as a warning, with its own text, detail and icon.
        QTest::newRow("success with conflicts")
            << DisplayRow { .changes = { { 0, SyncResult::Success, true } }, .status = QStringLiteral("Some files could not be synced!"),
                   .detail = QStringLiteral("See below for warnings"), .icon = _theme.syncWarningIcon() };
        QTest::newRow("paused") << DisplayRow { .changes = { { 1, SyncResult::Paused } }, .status = QStringLiteral("Sync paused"),
            .icon = _theme.syncPausedIcon() };
        // A run with no progress reported yet shows the checking text and sets syncing.
        QTest::newRow("running without files")
            << DisplayRow { .changes = { { 1, SyncResult::SyncRunning } }, .status = QStringLiteral("Checking folder changes"),
                   .icon = _theme.syncingIcon(), .syncing = true };
    }

    // Both folders are reset to Success before load(), so an earlier row's results do not carry
    // over. The row's changes come after load(), so the summary has to follow them as they happen.
    void display()
    {
        QFETCH(DisplayRow, display);
        for (int i = 0; i < _folders.size(); ++i) {
            apply({ i, SyncResult::Success });
        }
        SyncStatusSummary summary;
        summary.load();
        for (const auto &change : display.changes) {
            apply(change);
        }
        QCOMPARE(summary.syncStatusString(), display.status);
        QCOMPARE(summary.syncStatusDetailString(), display.detail);
        QCOMPARE(summary.syncIcon(), QUrl(display.icon));
        QCOMPARE(summary.syncing(), display.syncing);
    }

    // Disconnected expects an empty detail once a folder changes. Terms of service expects its own
    // text.
    void offline_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << QString();
        QTest::newRow("terms of service") << int(AccountState::NeedToSignTermsOfService)
                                          << QStringLiteral("You need to accept the terms of service");
    }

    void offline()
    {
        QFETCH(int, state);
        QFETCH(QString, detail);
        SyncStatusSummary summary;
        summary.load();
        _state->setState(AccountState::State(state));
        // The connection change itself shows no detail; a folder's state change does.
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncStatusDetailString(), QString());
        QCOMPARE(summary.syncIcon(), icon(&BaseTheme::syncOfflineIcon));
        // A folder's state change while offline is what brings out the state's detail line.
        apply({ 0, SyncResult::Error });
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Offline"));
        QCOMPARE(summary.syncStatusDetailString(), detail);
        // After reconnecting, the strip shows everything synced again, even though folder 0's last
        // result set here is Error.
        _state->setState(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
    }

    // Both rows expect 0.3: 3 of 10 files with no sizes, and 300 of 1000 bytes with sizes.
    void progress_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<double>("progress");
        QTest::newRow("3 of 10 files, no bytes") << qint64(0) << 0.3;
        QTest::newRow("3 of 10 files of 100 bytes") << qint64(100) << 0.3;
    }

    void progress()
    {
        QFETCH(qint64, fileSize);
        QFETCH(double, progress);
        // Starts from success on both folders, as display() does.
        for (int i = 0; i < _folders.size(); ++i) {
            apply({ i, SyncResult::Success });
        }
        SyncStatusSummary summary;
        summary.load();
        ProgressInfo info;
        QList<SyncFileItem> items;
        // Ten items are added to the totals and the first three are marked complete, giving 3/10
        // of the files. At 100 bytes each, that is 300 of 1000 bytes.
        for (int i = 0; i < 10; ++i) {
            items.append(fileItem(QStringLiteral("f%1").arg(i), fileSize));
            info.adjustTotalsForFile(items.last());
        }
        for (int i = 0; i < 3; ++i) {
            info.setProgressComplete(items.at(i));
        }
        const QString detailBefore = summary.syncStatusDetailString();
        // Sent from folder 0 as if its sync had reported progress.
        emit _folders.at(0)->progressInfo(info);
        QCOMPARE(summary.syncProgress(), progress);
        QCOMPARE(summary.totalFiles(), 10);
        QCOMPARE(summary.syncStatusString(), QStringLiteral("Syncing file %1 of 10").arg(info.currentFile()));
        if (fileSize == 0) {
            // Without bytes the detail line stays as it was.
            QCOMPARE(summary.syncStatusDetailString(), detailBefore);
        } else {
            // The expected sizes are 3 × 100 = 300 of 10 × 100 = 1000 bytes. The time left is
            // appended only when info trusts its ETA.
            const QString sizes = QStringLiteral("%1 of %2").arg(Utility::octetsToString(300), Utility::octetsToString(1000));
            const QString expected = info.trustEta()
                ? sizes + QStringLiteral(" · %1 left").arg(Utility::durationToDescriptiveString1(info.totalProgress().eta))
                : sizes;
            QCOMPARE(summary.syncStatusDetailString(), expected);
        }
        // Progress of another account's folder, or before any load, is not followed.
        SyncStatusSummary unbound;
        emit _folders.at(0)->progressInfo(info);
        QCOMPARE(unbound.totalFiles(), 0);
    }
};

// Runs with a full application object, unlike the GUI-less sorting test.
QTEST_MAIN(TestSyncStatusSummary)
#include "test_syncstatussummary.moc"
