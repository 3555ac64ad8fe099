// The actions of the context menu against the test server: sharing, links, locks, leaving a
// share, deletion, moving and editing in the browser, and a client that goes while a dialog
// of its request is open.

#include "socketapifixture.h"
#include "waiting.h"

#include "colorscheme.h"
#include "e2ekeys.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "urlrecorder.h"

#include "account/capabilities.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDirIterator>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QUrlQuery>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace TWC;
using namespace SocketApiFixture;

namespace {
// One row of share(): `situation` selects how the path is built, and `answer` is the status word
// expected in the reply.
struct ShareRow
{
    QString situation {};
    QString answer {};
};

struct EncryptRow
{
    QString path = QStringLiteral("d"); // relative to the folder "A"; "<outside>" a directory outside
    // False makes the path a synced file instead of a directory.
    bool directory = true;
    QString content {}; // a file put into the directory
    bool keys = true; // the account's key pair is set up
    int serverFault = 0; // the status the server answers the encryption mark with
    QString box {}; // the title of the box shown; empty: none
    bool encrypted = false; // the server's folder marked encrypted afterwards
};

// One row of moveItem(): `existing` puts a file holding "theirs" at the target first, and `moved`
// expects "new.txt" to end up at the target.
struct MoveRow
{
    QString target {}; // relative to the folder "A"; "<outside>" a path outside; empty: cancelled
    bool existing = false;
    bool moved = false;
};

// Only a QMessageBox is answered, by clicking the given button; windows of other types are left as
// they are.
void answerBox(QWidget *window, QMessageBox::StandardButton button)
{
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        box->button(button)->click();
    }
}

// A file of the folder "A" known on the server and in the journal.
void addSynced(Setup &s, const QString &path, const Record &record = {})
{
    // The server copy always holds "data". The record is copied and its path replaced by `path`,
    // so any path set in `record` is ignored.
    s.f.server->putFile(s.f.server->user(), path, "data");
    Record r = record;
    r.path = path;
    s.add(r);
}

// The names below `root`, hidden ones among them, with the contents of the files.
QMap<QString, QByteArray> entriesBelow(const QString &root)
{
    // Keys are paths with `root` cut off the front: with root "/h/A", the entry "/h/A/sub/a.txt"
    // gives "/sub/a.txt".
    QMap<QString, QByteArray> entries;
    // Hidden and System make dot-files, such as the journal, and special entries show up as well.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Files whose names begin with ".sync_" count only by their presence; their contents map
        // to empty bytes, as do directories and files that cannot be opened.
        const bool journal = it.fileName().startsWith(QLatin1String(".sync_"));
        entries.insert(path.mid(root.size()), !journal && it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return entries;
}
} // namespace
// These declarations let QTest::addColumn and QFETCH carry the row types.
Q_DECLARE_METATYPE(ShareRow)
Q_DECLARE_METATYPE(MoveRow)
Q_DECLARE_METATYPE(EncryptRow)
Q_DECLARE_METATYPE(SocketApiFixture::Record)

class TestSocketApiActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

private slots:
    // The keychain replacement is created once for the whole run and lives as long as the test
    // object.
    void initTestCase() { _noKeychain = std::make_unique<AccountFixture::NoKeychain>(); }
    // The account manager is shut down after each test function and data row, so every row starts
    // from its own Setup.
    void cleanup() { AccountManager::instance()->shutdown(); }

    // Each row names a situation that share() builds and the status word the reply must carry;
    // only the "OK" rows are expected to raise shareCommandReceived.
    void share_data()
    {
        QTest::addColumn<ShareRow>("row");
        QTest::newRow("outside") << ShareRow { .situation = QStringLiteral("outside"), .answer = QStringLiteral("NOP") };
        QTest::newRow("disconnected") << ShareRow { .situation = QStringLiteral("disconnected"), .answer = QStringLiteral("NOTCONNECTED") };
        QTest::newRow("new file") << ShareRow { .situation = QStringLiteral("new"), .answer = QStringLiteral("NOTSYNCED") };
        QTest::newRow("encrypted folder") << ShareRow { .situation = QStringLiteral("encrypted"), .answer = QStringLiteral("NOP") };
        QTest::newRow("root of the server") << ShareRow { .situation = QStringLiteral("root"), .answer = QStringLiteral("CANNOTSHAREROOT") };
        QTest::newRow("root of a subfolder") << ShareRow { .situation = QStringLiteral("subroot"), .answer = QStringLiteral("OK") };
        QTest::newRow("synced file") << ShareRow { .situation = QStringLiteral("synced"), .answer = QStringLiteral("OK") };
    }

    // The path defaults to "file.txt" in folder "A". "outside" uses a path in no folder, "new" a
    // local file with no journal record, "encrypted" a record with a mangled name, "root" the root
    // of folder "A" with a trailing slash, and "subroot" the root of folder "B", which maps to the
    // server's "/Docs". Any other situation gets a plain synced record.
    void share()
    {
        QFETCH(ShareRow, row);
        Setup s;
        auto *docs = s.f.addFolder(QStringLiteral("B"), QStringLiteral("/Docs"));
        QString path = s.local(QStringLiteral("file.txt"));
        if (row.situation == QLatin1String("outside")) {
            path = QStringLiteral("/tmp/elsewhere.txt");
        } else if (row.situation == QLatin1String("new")) {
            s.addLocal(QStringLiteral("file.txt"));
        } else if (row.situation == QLatin1String("encrypted")) {
            s.add({ .path = QStringLiteral("file.txt"), .mangledName = "0a1b", .encrypted = true });
        } else if (row.situation == QLatin1String("root")) {
            path = s.local(QString()) + QLatin1Char('/');
        } else if (row.situation == QLatin1String("subroot")) {
            path = s.local(QString(), docs);
        } else {
            s.add({ .path = QStringLiteral("file.txt") });
        }
        // The file is recorded as synced first, so the lost connection is the only reason left for
        // refusing the share.
        if (row.situation == QLatin1String("disconnected")) {
            s.add({ .path = QStringLiteral("file.txt") });
            s.f.disconnect();
        }
        QSignalSpy shared(s.api(), &SocketApi::shareCommandReceived);
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("SHARE:") + path);
        // The reply echoes the path after the status word, for example "SHARE:NOTSYNCED:<path>",
        // so the exact line can be awaited.
        const QString expected = QStringLiteral("SHARE:%1:%2").arg(row.answer, path);
        // takeUntil reads lines until the expected one turns up; its last element is compared so
        // that a timeout without that line fails here.
        QCOMPARE(client.takeUntil(expected).last(), expected);
        QCOMPARE(shared.size(), row.answer == QLatin1String("OK") ? 1 : 0);
    }

    // Links come from the server; a file the server does not know has none.
    void privateLinks()
    {
        Setup s;
        // "linked.txt" exists on the server, while "new.txt" is only local and so has no link to
        // find.
        addSynced(s, QStringLiteral("linked.txt"));
        s.addLocal(QStringLiteral("new.txt"));
        TestUtils::UrlRecorder recorder;
        // The handlers send opened URLs to the recorder instead of a browser or mail program; they
        // are removed again at the end of the test.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        // The clipboard is cleared so the wait below can only be satisfied by text copied during
        // this test.
        QGuiApplication::clipboard()->clear();
        SocketClient client(s.api()->socketPath());
        // "new.txt" is asked first; since it has no link, any text that reaches the clipboard must
        // be the link of "linked.txt".
        client.send(QStringLiteral("COPY_PRIVATE_LINK:") + s.local(QStringLiteral("new.txt")));
        client.send(QStringLiteral("COPY_PRIVATE_LINK:") + s.local(QStringLiteral("linked.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), TestUtils::scaledMs(10000));
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY2(link.startsWith(s.f.server->url().toString()), qPrintable(link));
        client.send(QStringLiteral("OPEN_PRIVATE_LINK:") + s.local(QStringLiteral("linked.txt")));
        client.send(QStringLiteral("EMAIL_PRIVATE_LINK:") + s.local(QStringLiteral("linked.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.urls.size(), 2, TestUtils::scaledMs(10000));
        // Each command looks the link up on its own, so their answers may come either way round.
        auto urls = recorder.urls;
        // Sorting by scheme puts "http" before "mailto", so the first URL is the opened link and
        // the last is the mail draft.
        std::sort(urls.begin(), urls.end(), [](const QUrl &a, const QUrl &b) { return a.scheme() < b.scheme(); });
        QCOMPARE(urls.first(), QUrl(link));
        QCOMPARE(urls.last().scheme(), QStringLiteral("mailto"));
        // The mailto URL is fully decoded before the search because the link sits percent-encoded
        // inside it.
        QVERIFY(urls.last().toString(QUrl::FullyDecoded).contains(link));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }

    // The lock goes to the server, lands in the journal, and the folder-relative path is what
    // the next run discovers again.
    void lockAndUnlock()
    {
        Setup s;
        // Folder "B" maps to the server's "/Docs", so "Docs/sub/lk.txt" on the server is
        // "sub/lk.txt" in the folder's journal.
        auto *docs = s.f.addFolder(QStringLiteral("B"), QStringLiteral("/Docs"));
        s.f.server->makeDir(s.f.server->user(), QStringLiteral("Docs/sub"));
        s.f.server->putFile(s.f.server->user(), QStringLiteral("Docs/sub/lk.txt"), "data");
        s.add({ .path = QStringLiteral("sub"), .directory = true }, {}, docs);
        // The lock is conditional on the ETag the journal holds: the server's own.
        const auto entries = s.f.server->listEntries(s.f.server->user(), QStringLiteral("Docs/sub/lk.txt"), "0");
        QVERIFY(!entries.isEmpty());
        // The getetag property comes back quoted; the quotes are stripped so the journal record
        // holds the bare value.
        QByteArray etag = entries.first().properties.value(QStringLiteral("{DAV:}getetag")).toUtf8();
        etag.replace('"', "");
        s.add({ .path = QStringLiteral("sub/lk.txt"), .etag = etag }, "data", docs);
        SocketClient client(s.api()->socketPath());
        const QString file = s.local(QStringLiteral("sub/lk.txt"), docs);
        // The record is read afresh on each call, so the QTRY macros below can poll it until the
        // lock state changes.
        const auto lockedInJournal = [&] {
            SyncJournalFileRecord record;
            docs->journalDb().getFileRecord(QStringLiteral("sub/lk.txt"), &record);
            return record._lockstate._locked;
        };

        client.send(QStringLiteral("LOCK_FILE:") + file);
        QTRY_VERIFY_WITH_TIMEOUT(lockedInJournal(), TestUtils::scaledMs(10000));
        // Exactly one LOCK goes to the files endpoint, addressed by the full server path, and it
        // carries the user-lock header with the value "1".
        const auto locks = s.f.server->recordedRequests("LOCK", QStringLiteral("/remote.php/dav/files/"));
        QCOMPARE(locks.size(), 1);
        QVERIFY(locks.first().path.endsWith(QStringLiteral("/Docs/sub/lk.txt")));
        QCOMPARE(locks.first().header("X-User-Lock"), QByteArray("1"));
        SyncJournalFileRecord parent;
        docs->journalDb().getFileRecord(QStringLiteral("sub"), &parent);
        // The journal entry of the parent "sub" is checked, not the folder root.
        QCOMPARE(parent._etag, QByteArray("_invalid_"));

        client.send(QStringLiteral("UNLOCK_FILE:") + file);
        QTRY_VERIFY_WITH_TIMEOUT(!lockedInJournal(), TestUtils::scaledMs(10000));
        QCOMPARE(s.f.server->recordedRequests("UNLOCK", QStringLiteral("/remote.php/dav/files/")).size(), 1);

        // Another user's lock and an offline account send nothing.
        Record other { .path = QStringLiteral("sub/lk.txt") };
        // The record is rewritten as locked by another owner, so the UNLOCK below concerns a lock
        // the account does not hold.
        other.lock._locked = true;
        other.lock._lockOwnerId = QStringLiteral("bob");
        s.add(other, "data", docs);
        // Requests are counted from this mark, so the lock and unlock sent earlier are left out.
        const int mark = s.f.server->requestMark();
        client.send(QStringLiteral("UNLOCK_FILE:") + file);
        // UNLOCK still goes out while connected, so only the foreign lock can stop it; LOCK goes
        // out after the disconnect.
        s.f.disconnect();
        client.send(QStringLiteral("LOCK_FILE:") + file);
        // VERSION serves as a barrier: commands are handled in order, so once its reply arrives
        // the earlier ones have been handled.
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        // An empty method with the prefix "/" counts every request since the mark.
        QCOMPARE(s.f.server->requestCount("", QStringLiteral("/"), mark), 0);
    }

    // Leaving is a DELETE of the item: only a received share of a connected account is left.
    void leaveShare_data()
    {
        // The columns are the journal record to set up, whether the account is offline, and
        // whether a DELETE is expected.
        QTest::addColumn<Record>("record");
        QTest::addColumn<bool>("disconnected");
        QTest::addColumn<bool>("left");
        QTest::newRow("received share") << Record { .shared = true } << false << true;
        QTest::newRow("received shared folder") << Record { .path = QStringLiteral("shared"), .directory = true, .shared = true } << false << true;
        QTest::newRow("received share, nested") << Record { .path = QStringLiteral("sub/s.txt"), .shared = true } << false << true;
        QTest::newRow("shared by the user") << Record { .shared = true, .sharedByMe = true } << false << false;
        QTest::newRow("not shared") << Record {} << false << false;
        QTest::newRow("encrypted") << Record { .shared = true, .mangledName = "0a1b", .encrypted = true } << false << false;
        QTest::newRow("offline") << Record { .shared = true } << true << false;
    }

    void leaveShare()
    {
        QFETCH(Record, record);
        QFETCH(bool, disconnected);
        QFETCH(bool, left);
        Setup s;
        // Rows without a path use "s.txt"; "sub" is created on the server for the nested row.
        const QString path = record.path.isEmpty() ? QStringLiteral("s.txt") : record.path;
        s.f.server->makeDir(s.f.server->user(), QStringLiteral("sub"));
        // Directories are made on the server and recorded directly; files go through addSynced,
        // which keeps the row's flags and sets the path.
        if (record.directory) {
            s.f.server->makeDir(s.f.server->user(), path);
            s.add(record);
        } else {
            addSynced(s, path, record);
        }
        if (disconnected) {
            s.f.disconnect();
        }
        SocketClient client(s.api()->socketPath());
        const int mark = s.f.server->requestMark();
        // The expected DELETE target is the item's path under the user's files endpoint.
        const QString serverPath = QStringLiteral("/remote.php/dav/files/alice/") + path;
        client.send(QStringLiteral("LEAVESHARE:") + s.local(path));
        if (left) {
            QTRY_COMPARE_WITH_TIMEOUT(s.f.server->requestCount("DELETE", serverPath, mark), 1, TestUtils::scaledMs(10000));
            // The item must also vanish from the server's storage, not merely be requested for
            // deletion.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(s.f.server->userDir() + QLatin1Char('/') + path), TestUtils::scaledMs(10000));
            return;
        }
        // For rows that must not leave, the VERSION barrier makes sure the command was handled
        // before checking that no DELETE went out.
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        QCOMPARE(s.f.server->requestCount("DELETE", QStringLiteral("/"), mark), 0);
        QVERIFY(QFileInfo::exists(s.f.server->userDir() + QLatin1Char('/') + path));
    }

    // Each path's folder gets the pin state in its journal and syncs soon; a path outside every
    // folder is passed over without a word.
    void pinStates_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<PinState>("pin");
        QTest::newRow("make available locally") << QStringLiteral("MAKE_AVAILABLE_LOCALLY") << PinState::AlwaysLocal;
        QTest::newRow("make online only") << QStringLiteral("MAKE_ONLINE_ONLY") << PinState::OnlineOnly;
    }

    void pinStates()
    {
        QFETCH(QString, command);
        QFETCH(PinState, pin);
        Setup s;
        // The test needs a folder that uses the suffix virtual-file mode, which the verify below
        // makes sure of.
        auto *v = s.addSuffixFolder(QStringLiteral("V"));
        QVERIFY(v && v->vfs() && v->vfs()->mode() == Vfs::WithSuffix);
        s.add({ .path = QStringLiteral("x.txt") }, "data", v);
        s.add({ .path = QStringLiteral("sub"), .directory = true }, "", v);
        TestUtils::LogCapture log;
        SocketClient client(s.api()->socketPath());
        const QString outside = s.f.home() + QStringLiteral("/nowhere/y.txt");
        // Several paths travel in one command, separated by the 0x1E character; the outside path
        // sits in the middle, so the paths after it must still be handled.
        client.send(command + QLatin1Char(':') + QStringList { s.local(QStringLiteral("x.txt"), v), outside, s.local(QStringLiteral("sub"), v) }.join(QChar(0x1E)));
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        // rawForPath yields an optional value, which is dereferenced to compare the stored pin
        // state.
        QCOMPARE(*v->journalDb().internalPinStates().rawForPath("x.txt"), pin);
        QCOMPARE(*v->journalDb().internalPinStates().rawForPath("sub"), pin);
        // The log text is matched exactly as logged, with two spaces on each side of the quoted
        // folder name.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Schedule folder  \"V\"  to sync!")), TestUtils::scaledMs(10000));
        QVERIFY(!log.contains(QStringLiteral("nowhere")));
    }

    // The dialog decides: the kept version takes the base file's name; cancelled, nothing changes.
    void resolveConflict_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accept");
        // The first name follows the conflict-copy pattern of "report.txt"; "report copy.txt" does
        // not and must not open the dialog.
        const QString conflict = QStringLiteral("report (conflicted copy 2024-01-01 000000).txt");
        QTest::newRow("accepted, local kept") << conflict << true;
        QTest::newRow("cancelled") << conflict << false;
        QTest::newRow("not a conflict file") << QStringLiteral("report copy.txt") << true;
    }

    void resolveConflict()
    {
        QFETCH(QString, name);
        QFETCH(bool, accept);
        Setup s;
        addSynced(s, QStringLiteral("report.txt"));
        s.addLocal(name);
        const bool isConflict = name.contains(QLatin1String("conflicted copy"));
        // The driver handles the dialog when it appears. Accepting first checks the box for
        // keeping the local version; rejecting leaves both files as they are.
        TestUtils::ModalDriver driver([accept](QWidget *window) {
            auto *dialog = qobject_cast<QDialog *>(window);
            QVERIFY(dialog);
            if (accept) {
                dialog->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("RESOLVE_CONFLICT:") + s.local(name));
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        // The dialog appears once for a conflict file and never for other names.
        QCOMPARE(driver.shown(), isConflict ? 1 : 0);
        const bool solved = isConflict && accept;
        QFile base(s.local(QStringLiteral("report.txt")));
        QVERIFY(base.open(QIODevice::ReadOnly));
        // Once solved, the base file holds the conflict copy's content and the copy is gone;
        // otherwise the base keeps "data" and the copy stays.
        QCOMPARE(base.readAll(), solved ? QByteArray("new") : QByteArray("data"));
        QCOMPARE(QFileInfo::exists(s.local(name)), !solved);
    }

    // ENCRYPT checks what its menu entry checks, then tells the user how it went in a box.
    void encrypt_data()
    {
        QTest::addColumn<EncryptRow>("row");
        QTest::newRow("file") << EncryptRow { .path = QStringLiteral("f.txt"), .directory = false };
        QTest::newRow("outside") << EncryptRow { .path = QStringLiteral("<outside>") };
        QTest::newRow("no keys") << EncryptRow { .keys = false, .box = QStringLiteral("Failed to encrypt folder at \"d\"") };
        QTest::newRow("not empty") << EncryptRow { .content = QStringLiteral("x.txt") };
        QTest::newRow("nested") << EncryptRow { .path = QStringLiteral("top/d") };
        QTest::newRow("success") << EncryptRow { .box = QStringLiteral("Folder encrypted successfully"), .encrypted = true };
        QTest::newRow("server error") << EncryptRow { .serverFault = 500, .box = QStringLiteral("Failed to encrypt folder") };
    }

    void encrypt()
    {
        QFETCH(EncryptRow, row);
        Setup s;
        // Setting the encryption API to version 2.0 makes the client use the v2 endpoints counted
        // and faulted below.
        TestUtils::setEncryptionApiVersion(s.f.account, 2.0);
        if (row.keys) {
            // Without this call the account has no key pair, which the "no keys" row tests.
            TestUtils::setUpEncryption(s.f.account);
        }
        const bool outside = row.path == QLatin1String("<outside>");
        const QString local = outside ? s.f.home() + QStringLiteral("/outside") : s.local(row.path);
        if (outside) {
            QDir().mkpath(local);
        } else if (row.directory) {
            // Each level of the path is made on the server and recorded with the server's file id.
            // For example "top/d" first gives "top", then "top/d".
            const QStringList pieces = row.path.split(QLatin1Char('/'));
            for (int i = 1; i <= pieces.size(); ++i) {
                const QString path = pieces.mid(0, i).join(QLatin1Char('/'));
                s.f.server->makeDir(s.f.server->user(), path);
                s.add({ .path = path, .directory = true, .fileId = s.f.server->e2eFolder(path).fileId });
            }
        } else {
            addSynced(s, row.path);
        }
        if (!row.content.isEmpty()) {
            // An empty file written into the directory locally makes it non-empty.
            QFile(local + QLatin1Char('/') + row.content).open(QIODevice::WriteOnly);
        }
        const QString apiPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        if (row.serverFault) {
            // The fault is injected on the PUT that marks this folder's file id as encrypted; the
            // check requires injectStatus to return a positive value.
            const QString fileId = QString::fromLatin1(s.f.server->e2eFolder(row.path).fileId);
            QVERIFY(s.f.server->injectStatus("PUT", apiPath + QStringLiteral("encrypted/") + fileId, row.serverFault) > 0);
        }
        QStringList titles;
        // The screenshot name comes from the data tag with spaces turned into dashes, for example
        // "server error" gives "socketapi-encrypt-server-error".
        const QString shot = QStringLiteral("socketapi-encrypt-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        TestUtils::ModalDriver driver([&titles, &shot](QWidget *window) {
            titles.append(window->windowTitle());
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                // Each message box is captured in both looks before OK is clicked, so the box
                // closes and ENCRYPT can go on.
                QVERIFY(GuiTest::screenshotInBothLooks(box, shot));
                box->button(QMessageBox::Ok)->click();
            }
        });
        const int mark = s.f.server->requestMark();
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("ENCRYPT:") + local);
        // Rows without a box are refused without telling the user: no window may appear and no
        // request may reach the encryption API.
        if (row.box.isEmpty()) {
            // ENCRYPT runs queued: a later request is answered after it.
            client.send(QStringLiteral("VERSION"));
            client.takeUntil(versionLine);
            // Pending events are processed once more so that a box queued after the VERSION reply
            // would still be caught.
            QCoreApplication::processEvents();
            QCOMPARE(titles, QStringList {});
            QCOMPARE(s.f.server->requestCount("", apiPath, mark), 0);
            return;
        }
        // TWC_TRY_COMPARE waits until exactly the expected title has been seen.
        TWC_TRY_COMPARE(titles, QStringList { row.box });
        // The server's encrypted flag is checked only for directories inside the folder, since a
        // file or outside path has no folder entry to check.
        if (!outside && row.directory) {
            QCOMPARE(s.f.server->e2eFolder(row.path).encrypted, row.encrypted);
        }
    }

    // The confirmation decides; links are removed as links and "link/.." reaches nothing.
    void deleteItem()
    {
        Setup s;
        s.addLocal(QStringLiteral("keep.txt"));
        s.addLocal(QStringLiteral("gone.txt"));
        const QString outside = s.f.home() + QStringLiteral("/outside");
        QDir().mkpath(outside);
        QFile(outside + QStringLiteral("/precious")).open(QIODevice::WriteOnly);
        // "link" is a symlink inside folder "A" pointing at a directory outside it, which holds a
        // file that must survive.
        QVERIFY(QFile::link(outside, s.local(QStringLiteral("link"))));

        // The driver captures the answer by reference, so changing it later changes how later
        // confirmations are answered.
        QMessageBox::StandardButton answer = QMessageBox::No;
        TestUtils::ModalDriver driver([&answer](QWidget *window) { answerBox(window, answer); });
        SocketClient client(s.api()->socketPath());
        // Each deletion is followed by VERSION, so the next check runs only after the command, and
        // any dialog it opened, has been handled.
        const auto run = [&](const QString &path) {
            client.send(QStringLiteral("DELETE_ITEM:") + path);
            client.send(QStringLiteral("VERSION"));
            client.takeUntil(versionLine);
        };
        // Answered No, the file stays, but the confirmation was still shown once.
        run(s.local(QStringLiteral("keep.txt")));
        QVERIFY(QFileInfo::exists(s.local(QStringLiteral("keep.txt"))));
        QCOMPARE(driver.shown(), 1);
        answer = QMessageBox::Yes;
        run(s.local(QStringLiteral("gone.txt")));
        QVERIFY(!QFileInfo::exists(s.local(QStringLiteral("gone.txt"))));
        // Paths that go through the symlink, such as "link/.." and "link/../outside", are refused
        // without a dialog, so the count stays at 2.
        run(s.local(QStringLiteral("link/..")));
        run(s.local(QStringLiteral("link/../outside")));
        QCOMPARE(driver.shown(), 2);
        // Deleting the link itself asks for confirmation and removes only the link, not the
        // directory it points to or its contents.
        run(s.local(QStringLiteral("link")));
        QCOMPARE(driver.shown(), 3);
        QVERIFY(!QFileInfo(s.local(QStringLiteral("link"))).isSymLink());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious")));
        // A path outside every folder is passed over without asking.
        run(QStringLiteral("/tmp"));
        QCOMPARE(driver.shown(), 3);
    }

    void moveItem_data()
    {
        QTest::addColumn<MoveRow>("row");
        QTest::newRow("free inside the folder") << MoveRow { .target = QStringLiteral("sub/moved.txt"), .moved = true };
        QTest::newRow("existing file") << MoveRow { .target = QStringLiteral("sub/moved.txt"), .existing = true };
        QTest::newRow("outside every folder") << MoveRow { .target = QStringLiteral("<outside>") };
        QTest::newRow("cancelled") << MoveRow {};
    }

    void moveItem()
    {
        QFETCH(MoveRow, row);
        Setup s;
        s.addLocal(QStringLiteral("new.txt"));
        QDir().mkpath(s.local(QStringLiteral("sub")));
        // The target already exists and holds "theirs", so the move must not overwrite it.
        if (row.existing) {
            QFile existing(s.local(row.target));
            existing.open(QIODevice::WriteOnly);
            existing.write("theirs");
        }
        // "<outside>" becomes a path in the home directory, an empty target stands for a cancelled
        // dialog, and anything else lies inside folder "A".
        const QString target = row.target == QLatin1String("<outside>") ? s.f.home() + QStringLiteral("/moved.txt")
            : row.target.isEmpty()                                    ? QString()
                                                                      : s.local(row.target);
        QString offered;
        // The chooser is replaced: it records where the dialog would start and returns an empty
        // URL to stand for cancelling.
        s.api()->setSaveLocationChooser([&](const QString &, const QUrl &start) {
            offered = start.toLocalFile();
            return target.isEmpty() ? QUrl() : QUrl::fromLocalFile(target);
        });
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("MOVE_ITEM:") + s.local(QStringLiteral("new.txt")));
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        // A new file at the root: its parent has no record, so the dialog opens at the root.
        QCOMPARE(offered, s.local(QStringLiteral("new.txt")));
        QCOMPARE(QFileInfo::exists(s.local(QStringLiteral("new.txt"))), !row.moved);
        if (!target.isEmpty()) {
            QFile file(target);
            // After a move the target holds "new"; an existing target keeps "theirs"; an outside
            // target is never created and reads as empty.
            QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), row.moved ? QByteArray("new") : row.existing ? QByteArray("theirs") : QByteArray());
        }
    }

    void moveItemKeepsFolderRoots_data()
    {
        // Each suffix is another spelling of the same root directory.
        QTest::addColumn<QString>("suffix"); // appended to the root of the folder "A"
        QTest::newRow("root") << QString();
        QTest::newRow("root with slash") << QStringLiteral("/");
        QTest::newRow("root through a sub-folder") << QStringLiteral("/sub/..");
    }

    // The root of a synchronised folder stays where it is, with its journal, whatever is chosen.
    void moveItemKeepsFolderRoots()
    {
        QFETCH(QString, suffix);
        Setup s;
        addSynced(s, QStringLiteral("a.txt"));
        s.add({ .path = QStringLiteral("sub"), .directory = true });
        auto *other = s.f.addFolder(QStringLiteral("B"), QStringLiteral("/Other"));
        // Both trees are taken before the command, with journal files present but their contents
        // ignored, to show later that nothing moved.
        const auto treeA = entriesBelow(s.local(QString()));
        const auto treeB = entriesBelow(other->cleanPath());
        int asked = 0;
        // The chooser would move the root into folder "B"; counting calls shows it is never even
        // asked.
        s.api()->setSaveLocationChooser([&](const QString &, const QUrl &) {
            ++asked;
            return QUrl::fromLocalFile(other->cleanPath() + QStringLiteral("/moved"));
        });
        SocketClient client(s.api()->socketPath());
        client.send(QStringLiteral("MOVE_ITEM:") + s.local(QString()) + suffix);
        client.send(QStringLiteral("VERSION"));
        client.takeUntil(versionLine);
        QCOMPARE(entriesBelow(s.local(QString())), treeA);
        QCOMPARE(entriesBelow(other->cleanPath()), treeB);
        QCOMPARE(asked, 0);
        SyncJournalFileRecord record;
        // The journal of folder "A" still knows "a.txt", so the folder and its journal stayed in
        // place.
        QVERIFY(s.a->journalDb().getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(record.isValid());
    }

    void edit()
    {
        Setup s;
        // The editor list is fetched first, and the test waits until a markdown editor is known,
        // so that EDIT has an editor to find.
        s.f.account->fetchDirectEditors(QUrl(QStringLiteral("x")), QStringLiteral("etag"));
        QTRY_VERIFY_WITH_TIMEOUT(s.f.account->capabilities().getDirectEditorForMimetype(QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"))), TestUtils::scaledMs(10000));
        addSynced(s, QStringLiteral("note.md"));
        addSynced(s, QStringLiteral("plain.odt"));
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        SocketClient client(s.api()->socketPath());
        const int mark = s.f.server->requestMark();
        client.send(QStringLiteral("EDIT:") + s.local(QStringLiteral("plain.odt")));
        // Only "note.md" has a matching editor here, so exactly one URL is opened, a
        // direct-editing link of the text app.
        client.send(QStringLiteral("EDIT:") + s.local(QStringLiteral("note.md")));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.urls.size(), 1, TestUtils::scaledMs(10000));
        QVERIFY(recorder.urls.first().path().startsWith(QStringLiteral("/index.php/apps/text/direct/")));
        QCOMPARE(s.f.server->requestCount("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing/open"), mark), 1);
        const auto post = s.f.server->recordedRequestsTo("POST", QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing/open")).value(0);
        const QUrlQuery query(QString::fromUtf8(post.parameters));
        // The open request names the file by its path from the user's root, "/note.md", and asks
        // for the "text" editor.
        QCOMPARE(query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/note.md"));
        QCOMPARE(query.queryItemValue(QStringLiteral("editorId")), QStringLiteral("text"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void signalsOutsideFolders()
    {
        Setup s;
        QSignalSpy activity(s.api(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy fileActions(s.api(), &SocketApi::fileActionsCommandReceived);
        SocketClient client(s.api()->socketPath());
        // The path lies outside every folder and contains a doubled slash; the signal must still
        // fire, with the path cleaned to "/tmp/x/y".
        client.send(QStringLiteral("ACTIVITY:/tmp/x//y"));
        // "a.txt" does not exist, yet the file-actions signal is still emitted with the path as
        // sent.
        client.send(QStringLiteral("FILE_ACTIONS:") + s.local(QStringLiteral("a.txt")));
        // Commands are handled in order, so once FILE_ACTIONS has been signalled, the earlier
        // ACTIVITY has been as well.
        QTRY_COMPARE_WITH_TIMEOUT(fileActions.size(), 1, TestUtils::scaledMs(10000));
        QCOMPARE(activity.value(0).value(0).toString(), QStringLiteral("/tmp/x/y"));
        QCOMPARE(fileActions.value(0).value(0).toString(), s.local(QStringLiteral("a.txt")));
    }

    // A client that goes, or sends more, while its dialog is open; the others go on being served.
    void clientGoesDuringDialog()
    {
        Setup s;
        s.addLocal(QStringLiteral("a.txt"));
        // The first client sits in a unique_ptr so it can be destroyed from inside its own dialog.
        auto leaving = std::make_unique<SocketClient>(s.api()->socketPath());
        SocketClient chatty(s.api()->socketPath());
        SocketClient other(s.api()->socketPath());
        QStringList otherAnswers;
        TestUtils::ModalDriver driver([&](QWidget *window) {
            // In the first dialog, the leaving client writes two more lines and then disconnects,
            // so its unanswered lines have no one left to answer.
            if (driver.shown() == 1) {
                leaving->write("VERSION\nDELETE_ITEM:" + s.local(QStringLiteral("a.txt")).toUtf8() + "\n");
                leaving.reset();
            } else {
                // In the second dialog, the chatty client writes two raw VERSION lines that have
                // to wait until its dialog closes.
                chatty.write("VERSION\nVERSION\n");
            }
            // A third client is served while each dialog is open, which shows the server still
            // answers other clients then.
            other.send(QStringLiteral("VERSION"));
            otherAnswers += other.takeUntil(versionLine);
            answerBox(window, QMessageBox::No);
        });
        leaving->send(QStringLiteral("DELETE_ITEM:") + s.local(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(driver.shown(), 1, TestUtils::scaledMs(10000));
        chatty.send(QStringLiteral("DELETE_ITEM:") + s.local(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(driver.shown(), 2, TestUtils::scaledMs(10000));
        // The lines sent during the dialog are answered after it, in order.
        QCOMPARE(chatty.takeUntil(versionLine).last(), versionLine);
        QCOMPARE(chatty.take(1), QStringList { versionLine });
        // The other client got one answer during each of the two dialogs.
        QCOMPARE(otherAnswers.count(versionLine), 2);
        other.send(QStringLiteral("VERSION"));
        QCOMPARE(other.takeUntil(versionLine).last(), versionLine);
        // Every dialog was answered No, so "a.txt" is still there.
        QVERIFY(QFileInfo::exists(s.local(QStringLiteral("a.txt"))));
    }
};

QTEST_MAIN(TestSocketApiActions)
#include "test_socketapiactions.moc"
