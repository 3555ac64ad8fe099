// The context menu's strings and entries for the situations a file manager meets, over the socket.

#include "socketapifixture.h"
#include "waiting.h"

#include "account/capabilities.h"

#include <QMimeDatabase>
#include <QSignalSpy>

#include <set>
#include <QTest>

using namespace TWC;
using namespace SocketApiFixture;

namespace {
// Marker that opens every menu reply; items() puts it first in the expected list.
const QString begin = QStringLiteral("GET_MENU_ITEMS:BEGIN");
// Marker that closes the menu reply; menuItems and pinEntries pass it to s.ask as the line to read
// up to.
const QString end = QStringLiteral("GET_MENU_ITEMS:END");

// Builds the full reply expected from the socket: BEGIN, each entry prefixed with "MENU_ITEM:",
// then END. An empty list still yields the two markers, so a row with no entries expects exactly
// ["GET_MENU_ITEMS:BEGIN", "GET_MENU_ITEMS:END"].
QStringList items(const QStringList &lines)
{
    QStringList result { begin };
    for (const auto &line : lines) {
        result.append(QStringLiteral("MENU_ITEM:") + line);
    }
    result.append(end);
    return result;
}

// One menuItems case. Rows are written with designated initializers, which must name fields in
// declaration order, so a row that skips fields still keeps records, localOnly, paths,
// disconnected, withoutSecureFileDrop, lines in this order.
struct MenuRow
{
    QList<Record> records {}; // what the journal and the disk hold
    QStringList localOnly {}; // new local files ("/" at the end: a directory)
    QStringList paths {}; // the paths asked about, relative to the folder
    // When set, menuItems disconnects the fixture after records and local files are in place, so
    // the menu request meets a disconnected account.
    bool disconnected = false;
    // When set, menuItems sets the server version to 25.0.0 before adding records; the
    // encrypted-root rows differ only in this flag and in whether the share entry is disabled.
    bool withoutSecureFileDrop = false;
    QStringList lines {}; // the entries between BEGIN and END
};

// Builds a journal lock held by ownerId that started now and times out secondsLeft seconds later.
// The rows pair the timeout with the shown minutes: -5 gives "Expires in 0 minutes", 119 gives 1,
// and 1800 gives 29.
TWC::SyncJournalFileLockInfo lockOf(const QString &ownerId, const QString &owner, qint64 secondsLeft)
{
    TWC::SyncJournalFileLockInfo lock;
    lock._locked = true;
    lock._lockOwnerId = ownerId;
    lock._lockOwnerDisplayName = owner;
    lock._lockOwnerType = 0;
    // The start time is taken when the data function runs, so the remaining time the menu shows is
    // measured from here, not from the menu request.
    lock._lockTime = QDateTime::currentSecsSinceEpoch();
    lock._lockTimeout = secondsLeft;
    return lock;
}

// Expected entries in the form COMMAND:flags:title. Here the middle field is empty; rows for
// encrypted or not-yet-uploaded items expect the same commands with "d" in that field.
const QString open = QStringLiteral("OPEN_PRIVATE_LINK::Open in browser");
const QString lock = QStringLiteral("LOCK_FILE::Lock file");
const QString share = QStringLiteral("SHARE::Share options");
const QString copy = QStringLiteral("COPY_PRIVATE_LINK::Copy internal link");
const QString actions = QStringLiteral("FILE_ACTIONS:d:File actions");
// A local-only file name in the conflicted-copy pattern, placed under both a writable and a
// read-only directory to compare the offered actions.
const QString conflictName = QStringLiteral("report (conflicted copy 2024-01-01 000000).odt");
} // namespace
// Registers MenuRow as a metatype so QTest::addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(MenuRow)

class TestSocketApiMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

private slots:
    // Installs the keychain guard once for the whole test case; outside a keyring child every
    // keychain job then fails at once.
    void initTestCase() { _noKeychain = std::make_unique<AccountFixture::NoKeychain>(); }
    // Shuts down the account manager after each row, so the next row's Setup starts without the
    // previous accounts.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void menuItems_data()
    {
        QTest::addColumn<MenuRow>("row");
        // Directory permissions used for the read-only rows; with them the conflict row expects
        // MOVE_ITEM and DELETE_ITEM instead of RESOLVE_CONFLICT.
        const QString readOnlyDir = QStringLiteral("WDNV"); // neither C nor K
        QTest::newRow("synced file") << MenuRow { .records = { { .path = QStringLiteral("plain.odt") } },
            .paths = { QStringLiteral("plain.odt") }, .lines = { open, lock, share, copy, actions } };
        // A .md file gets EDIT instead of OPEN_PRIVATE_LINK; menuItems waits until a direct editor
        // for text/markdown is known before asking.
        QTest::newRow("markdown with editor") << MenuRow { .records = { { .path = QStringLiteral("note.md") } },
            .paths = { QStringLiteral("note.md") },
            .lines = { QStringLiteral("EDIT::Open in browser"), lock, share, copy, actions } };
        // A placeholder still gets EDIT, so the mime type here must come from the .md extension.
        QTest::newRow("placeholder typed by extension") << MenuRow {
            .records = { { .path = QStringLiteral("v.md"), .virtualFile = true } }, .paths = { QStringLiteral("v.md") },
            .lines = { QStringLiteral("EDIT::Open in browser"), lock, share, copy, actions } };
        // The owner's display name holds a newline, yet the expected owner line shows a space; the
        // timeout already passed, and the date line shows 0 minutes.
        QTest::newRow("locked by another, expired") << MenuRow {
            .records = { { .path = QStringLiteral("l.odt"), .lock = lockOf(QStringLiteral("bob"), QStringLiteral("Bob\nBuilder"), -5) } },
            .paths = { QStringLiteral("l.odt") },
            .lines = { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Bob Builder"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 0 minutes"), open,
                share, copy, actions } };
        QTest::newRow("locked by another, 119 s left") << MenuRow {
            .records = { { .path = QStringLiteral("l.odt"), .lock = lockOf(QStringLiteral("bob"), QStringLiteral("Bob"), 119) } },
            .paths = { QStringLiteral("l.odt") },
            .lines = { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Bob"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 1 minutes"), open, share,
                copy, actions } };
        // Compared with the other lock rows, only the owner id and timeout differ, and the
        // expected entries offer UNLOCK_FILE where LOCK_FILE stood.
        QTest::newRow("own lock") << MenuRow {
            .records = { { .path = QStringLiteral("l.odt"), .lock = lockOf(QStringLiteral("alice"), QStringLiteral("Alice"), 1800) } },
            .paths = { QStringLiteral("l.odt") },
            .lines = { QStringLiteral("LOCKED_FILE_OWNER:d:Locked by Alice"), QStringLiteral("LOCKED_FILE_DATE:d:Expires in 29 minutes"), open,
                QStringLiteral("UNLOCK_FILE::Unlock file"), share, copy, actions } };
        // With this permission string the share entry turns into a disabled line explaining that
        // resharing is not allowed.
        QTest::newRow("no reshare") << MenuRow { .records = { { .path = QStringLiteral("r.odt"), .permissions = QStringLiteral("WDNV") } },
            .paths = { QStringLiteral("r.odt") },
            .lines = { open, lock, QStringLiteral("DISABLED:d:Resharing this file is not allowed"), copy, actions } };
        QTest::newRow("received share") << MenuRow { .records = { { .path = QStringLiteral("s.odt"), .shared = true } },
            .paths = { QStringLiteral("s.odt") },
            .lines = { open, lock, QStringLiteral("LEAVESHARE::Leave this share"), share, copy, actions } };
        // Inside an encrypted folder, open and share come disabled and the copy-link entry is
        // absent.
        QTest::newRow("inside an encrypted folder") << MenuRow {
            .records = { { .path = QStringLiteral("e/x.odt"), .mangledName = "0a1b2c", .encrypted = true } }, .paths = { QStringLiteral("e/x.odt") },
            .lines = { QStringLiteral("OPEN_PRIVATE_LINK:d:Open in browser"), lock, QStringLiteral("SHARE:d:Share options"), actions } };
        QTest::newRow("encrypted root, secure file drop") << MenuRow {
            .records = { { .path = QStringLiteral("enc"), .directory = true, .encrypted = true } }, .paths = { QStringLiteral("enc") },
            .lines = { QStringLiteral("OPEN_PRIVATE_LINK:d:Open in browser"), share, actions } };
        // Same record as the row above; with the server version set, the share entry becomes
        // disabled.
        QTest::newRow("encrypted root, no secure file drop") << MenuRow {
            .records = { { .path = QStringLiteral("enc"), .directory = true, .encrypted = true } }, .paths = { QStringLiteral("enc") },
            .withoutSecureFileDrop = true,
            .lines = { QStringLiteral("OPEN_PRIVATE_LINK:d:Open in browser"), QStringLiteral("SHARE:d:Share options"), actions } };
        // ENCRYPT is offered for an empty directory directly under the folder root, but not for
        // the nested one in the next row.
        QTest::newRow("empty directory at the root") << MenuRow { .records = { { .path = QStringLiteral("d"), .directory = true } },
            .paths = { QStringLiteral("d") }, .lines = { open, QStringLiteral("ENCRYPT::Encrypt"), share, copy, actions } };
        QTest::newRow("empty directory deeper") << MenuRow {
            .records = { { .path = QStringLiteral("d"), .directory = true }, { .path = QStringLiteral("d/e"), .directory = true } },
            .paths = { QStringLiteral("d/e") }, .lines = { open, share, copy, actions } };
        // A hidden file alone keeps ENCRYPT on offer; the visible file in the next row removes it.
        QTest::newRow("only hidden files") << MenuRow { .records = { { .path = QStringLiteral("d"), .directory = true } },
            .localOnly = { QStringLiteral("d/.hidden") }, .paths = { QStringLiteral("d") },
            .lines = { open, QStringLiteral("ENCRYPT::Encrypt"), share, copy, actions } };
        QTest::newRow("visible file") << MenuRow { .records = { { .path = QStringLiteral("d"), .directory = true } },
            .localOnly = { QStringLiteral("d/seen") }, .paths = { QStringLiteral("d") }, .lines = { open, share, copy, actions } };
        // Shared prefix for files that exist only locally: open, share and copy link come disabled
        // while lock stays enabled.
        const QStringList notOnServer { QStringLiteral("OPEN_PRIVATE_LINK:d:Open in browser"), lock, QStringLiteral("SHARE:d:Share options"),
            QStringLiteral("COPY_PRIVATE_LINK:d:Copy internal link"), actions };
        QTest::newRow("conflict, writable directory") << MenuRow { .records = { { .path = QStringLiteral("w"), .directory = true } },
            .localOnly = { QStringLiteral("w/") + conflictName }, .paths = { QStringLiteral("w/") + conflictName },
            .lines = notOnServer + QStringList { QStringLiteral("RESOLVE_CONFLICT::Resolve conflict …") } };
        QTest::newRow("conflict, read-only directory") << MenuRow {
            .records = { { .path = QStringLiteral("ro"), .directory = true, .permissions = readOnlyDir } },
            .localOnly = { QStringLiteral("ro/") + conflictName }, .paths = { QStringLiteral("ro/") + conflictName },
            .lines = notOnServer
                + QStringList { QStringLiteral("MOVE_ITEM::Move, rename and upload …"), QStringLiteral("DELETE_ITEM::Delete local changes") } };
        QTest::newRow("new file, read-only directory") << MenuRow {
            .records = { { .path = QStringLiteral("ro"), .directory = true, .permissions = readOnlyDir } },
            .localOnly = { QStringLiteral("ro/new.odt") }, .paths = { QStringLiteral("ro/new.odt") },
            .lines = notOnServer + QStringList { QStringLiteral("MOVE_ITEM::Move and upload …"), QStringLiteral("DELETE_ITEM::Delete") } };
        // A disconnected account answers with an empty menu.
        QTest::newRow("account disconnected") << MenuRow { .records = { { .path = QStringLiteral("plain.odt") } },
            .paths = { QStringLiteral("plain.odt") }, .disconnected = true, .lines = {} };
        // "../B/x" resolves into folder B, added in menuItems; paths spanning two folders give an
        // empty menu.
        QTest::newRow("two folders") << MenuRow { .records = { { .path = QStringLiteral("plain.odt") } },
            .paths = { QStringLiteral("plain.odt"), QStringLiteral("../B/x") }, .lines = {} };
        // Several paths in a folder without virtual files also give an empty menu.
        QTest::newRow("two files of a folder without virtual files") << MenuRow {
            .records = { { .path = QStringLiteral("p.odt") }, { .path = QStringLiteral("q.odt") } },
            .paths = { QStringLiteral("p.odt"), QStringLiteral("q.odt") }, .lines = {} };
    }

    void menuItems()
    {
        QFETCH(MenuRow, row);
        Setup s;
        // Second sync folder, so the "two folders" row has a path outside the first one.
        s.f.addFolder(QStringLiteral("B"));
        QSignalSpy editors(s.f.account.data(), &Account::capabilitiesChanged);
        // Requests the direct-editor list and polls up to a scaled 10 s until a markdown editor is
        // registered; the markdown rows expect EDIT and would see OPEN_PRIVATE_LINK if asked
        // earlier.
        s.f.account->fetchDirectEditors(QUrl(QStringLiteral("x")), QStringLiteral("etag"));
        QTRY_VERIFY_WITH_TIMEOUT(s.f.account->capabilities().getDirectEditorForMimetype(QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"))), TestUtils::scaledMs(10000));
        if (row.withoutSecureFileDrop) {
            s.f.account->setServerVersion(QStringLiteral("25.0.0"));
        }
        for (const auto &record : row.records) {
            // Journal records go in first, then local-only files; a trailing "/" makes addLocal
            // create a directory.
            s.add(record);
        }
        for (const auto &local : row.localOnly) {
            s.addLocal(local, local.endsWith(QLatin1Char('/')));
        }
        if (row.disconnected) {
            s.f.disconnect();
        }
        // Each client sends VERSION and drops everything up to the version line, so the later
        // reply is read from a known position.
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        QStringList paths;
        for (const auto &path : row.paths) {
            // cleanPath folds "../B/x" into a plain path inside folder B.
            paths.append(QDir::cleanPath(s.local(path)));
        }
        // Paths are joined with the 0x1E record-separator character; s.ask reads up to the END
        // marker, and the whole reply must match.
        QCOMPARE(s.ask(client, QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)), end), items(row.lines));
    }

    // Several paths of a folder with the suffix plug-in: only the pin entries, from the merged
    // availability of the paths the journal knows.
    void pinEntries_data()
    {
        // One file each: OnlineOnly a placeholder, the others hydrated; Excluded a new local file.
        QTest::addColumn<QList<PinState>>("pins");
        // Expected entries between BEGIN and END; an empty list means a menu with only the
        // markers.
        QTest::addColumn<QStringList>("lines");
        const QString always = QStringLiteral("CURRENT_PIN:d:Always available locally");
        const QString local = QStringLiteral("MAKE_AVAILABLE_LOCALLY::Make always available locally");
        const QString free = QStringLiteral("MAKE_ONLINE_ONLY::Free up local space");
        QTest::newRow("always local") << QList { PinState::AlwaysLocal, PinState::AlwaysLocal }
                                      << QStringList { always, QStringLiteral("MAKE_AVAILABLE_LOCALLY:d:Make always available locally"), free };
        QTest::newRow("always local and hydrated") << QList { PinState::AlwaysLocal, PinState::Unspecified }
                                                   << QStringList { QStringLiteral("CURRENT_PIN:d:Currently available locally"), local, free };
        QTest::newRow("always local and online only") << QList { PinState::AlwaysLocal, PinState::OnlineOnly }
                                                      << QStringList { QStringLiteral("CURRENT_PIN:d:Some available online only"), local, free };
        QTest::newRow("online only") << QList { PinState::OnlineOnly, PinState::OnlineOnly }
                                     << QStringList { QStringLiteral("CURRENT_PIN:d:Available online only"), local,
                                            QStringLiteral("MAKE_ONLINE_ONLY:d:Free up local space") };
        // The unknown new file is left out of the merge, so the result equals the two-AlwaysLocal
        // row.
        QTest::newRow("one unknown path") << QList { PinState::Excluded, PinState::AlwaysLocal }
                                          << QStringList { always, QStringLiteral("MAKE_AVAILABLE_LOCALLY:d:Make always available locally"), free };
        // With no path known to the journal, the menu has no entries.
        QTest::newRow("only unknown paths") << QList { PinState::Excluded, PinState::Excluded } << QStringList {};
    }

    void pinEntries()
    {
        QFETCH(QList<PinState>, pins);
        QFETCH(QStringList, lines);
        Setup s;
        auto *v = s.addSuffixFolder(QStringLiteral("V"));
        // The suffix folder's vfs must show pin actions; without them no pin entries would appear.
        QVERIFY(v && v->vfs() && v->vfs()->socketApiPinStateActionsShown());
        QStringList paths;
        for (int i = 0; i < pins.size(); ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            // Excluded stands for a new local file: it is created empty on disk with no journal
            // record.
            if (pins.at(i) == PinState::Excluded) {
                QFile file(s.local(name, v));
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                // OnlineOnly files become placeholders; the rest are stored with the content
                // "data", hydrated.
                s.add({ .path = name, .virtualFile = pins.at(i) == PinState::OnlineOnly, .pin = pins.at(i) }, "data", v);
            }
            paths.append(s.local(name, v));
        }
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        QCOMPARE(s.ask(client, QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)), end), items(lines));
    }

    void strings_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("lines");
        // An empty argument asks for every string, in this order.
        QTest::newRow("all") << QString()
                             << QStringList { QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"), QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File actions"),
                                    QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"), QStringLiteral("STRING:CONTEXT_MENU_TITLE:Ostriva Fenwyke Next"),
                                    QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                                    QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                                    QStringLiteral("STRING:CONTEXT_MENU_ICON:Vantory") };
        QTest::newRow("one key") << QStringLiteral("CONTEXT_MENU_TITLE") << QStringList { QStringLiteral("STRING:CONTEXT_MENU_TITLE:Ostriva Fenwyke Next") };
        // Keys are matched case-sensitively: the lower-case key returns no entries.
        QTest::newRow("lower-case key") << QStringLiteral("context_menu_title") << QStringList {};
    }

    void strings()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, lines);
        Setup s;
        SocketClient client(s.api()->socketPath());
        const QString stringsEnd = QStringLiteral("GET_STRINGS:END");
        const auto answer = s.ask(client, QStringLiteral("GET_STRINGS:") + argument, stringsEnd);
        // Compares from the BEGIN marker onward, ignoring any lines the server sent before it.
        QCOMPARE(answer.mid(answer.indexOf(QStringLiteral("GET_STRINGS:BEGIN"))),
            QStringList { QStringLiteral("GET_STRINGS:BEGIN") } + lines + QStringList { stringsEnd });
        client.send(QStringLiteral("SHARE_MENU_TITLE"));
        // The bare SHARE_MENU_TITLE command answers with one line whose text matches
        // CONTEXT_MENU_TITLE, not the "Share options" title from GET_STRINGS.
        QCOMPARE(client.take(1), QStringList { QStringLiteral("SHARE_MENU_TITLE:Ostriva Fenwyke Next") });
    }

    // Builds all 25 ordered pairs of the five availabilities. Equal values merge to themselves;
    // AlwaysLocal with AllHydrated gives AllHydrated; AllDehydrated with OnlineOnly gives
    // AllDehydrated; every other pair gives Mixed. For example, AlwaysLocal with OnlineOnly gives
    // Mixed.
    void mergeAvailability_data()
    {
        QTest::addColumn<VfsItemAvailability>("a");
        QTest::addColumn<VfsItemAvailability>("b");
        QTest::addColumn<VfsItemAvailability>("merged");
        using V = VfsItemAvailability;
        const QList<V> all { V::AlwaysLocal, V::AllHydrated, V::Mixed, V::AllDehydrated, V::OnlineOnly };
        for (auto a : all) {
            for (auto b : all) {
                V merged = V::Mixed;
                if (a == b) {
                    merged = a;
                } else if (std::set { a, b } == std::set { V::AlwaysLocal, V::AllHydrated }) {
                    merged = V::AllHydrated;
                } else if (std::set { a, b } == std::set { V::AllDehydrated, V::OnlineOnly }) {
                    merged = V::AllDehydrated;
                }
                // Row names use the enum's integer values, since the enum has no string form here.
                QTest::addRow("%d+%d", int(a), int(b)) << a << b << merged;
            }
        }
    }

    void mergeAvailability()
    {
        QFETCH(VfsItemAvailability, a);
        QFETCH(VfsItemAvailability, b);
        QFETCH(VfsItemAvailability, merged);
        // Calls the static merge directly, without any socket or folder setup.
        QCOMPARE(SocketApi::mergeAvailability(a, b), merged);
    }
};

// Generates main(), which creates the application object and runs every private slot of the test
// class.
QTEST_MAIN(TestSocketApiMenu)
#include "test_socketapimenu.moc"
