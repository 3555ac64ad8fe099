// Switching a real folder between full files and virtual files (the suffix plug-in) from the
// account page, against the loopback server: while idle and while a slow download runs, the
// confirmation and the experimental question, a folder removed while its switch waits, and the
// availability of the folder and of a subfolder. After every run both trees and the journal are
// compared.

#include "folderfixture.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "synctree.h"
#include "waiting.h"

#include "config/configfile.h"
#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace TWC;
using TestUtils::ModalDriver;
using TestUtils::SyncTree;
using ListType = SyncJournalDb::SelectiveSyncListType;

namespace {

const QString suffix = QStringLiteral(".OstrivaDoduvozIred_virtual");

// The local line of a placeholder (the suffix plug-in writes one blank into it).
QString placeholder(const QString &path)
{
    return path + suffix + QStringLiteral("= ");
}

// The journal keeps a placeholder under its local name.
QString virtualRecord(const QString &path)
{
    return path + suffix;
}

// Answers every message box with the button of that text (none: closes it) and counts them.
ModalDriver::Action answer(const QString &text, QStringList *titles, QPointer<QMessageBox> *last = nullptr)
{
    return [text, titles, last](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box) {
            return;
        }
        *titles << box->windowTitle();
        if (last) {
            *last = box;
        }
        if (text.isEmpty()) {
            box->close();
            return;
        }
        for (auto *button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + text));
    };
}

} // namespace

class TestAccountVfs : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    Folder *_folder = nullptr;
    std::unique_ptr<AccountSettings> _page;

    bool runQueued()
    {
        QSignalSpy finished(_folder, &Folder::syncFinished);
        _fx->folderMan->setSyncEnabled(true);
        if (!_fx->folderMan->scheduleQueue().contains(_folder) && !_folder->isSyncRunning()) {
            _fx->folderMan->scheduleFolder(_folder);
        }
        const bool rested = _fx->waitUntilRested(_folder, finished, TestUtils::scaledMs(60000));
        _fx->folderMan->setSyncEnabled(false);
        return rested && _folder->syncResult().status() == SyncResult::Success;
    }

    void makePage()
    {
        _page = std::make_unique<AccountSettings>(_fx->state);
        _page->show();
        _page->folderList()->setCurrentIndex(_page->model()->index(0, 0));
    }

    bool invoke(const char *slot) { return QMetaObject::invokeMethod(_page.get(), slot); }

    // Starts a run that stays in its propagation for seconds: big.bin comes down slowly.
    bool startSlowDownload()
    {
        const QByteArray big(256 * 1024, 'x');
        if (!_fx->server->putFile(_fx->server->user(), QStringLiteral("Docs/big.bin"), big)) {
            return false;
        }
        TestUtils::TestServer::Fault slow;
        slow.method = "GET";
        slow.path = QStringLiteral("/remote.php/dav/files/alice/Docs/big.bin");
        slow.bytesPerSecond = 16 * 1024;
        if (!_fx->server->injectFault(slow)) {
            return false;
        }
        const int mark = _fx->server->requestMark();
        _fx->folderMan->setSyncEnabled(true);
        _fx->folderMan->scheduleFolder(_folder);
        return QTest::qWaitFor([&] { return _fx->server->requestCount("GET", slow.path, mark) == 1; }, TestUtils::scaledMs(30000))
            && _folder->isSyncRunning();
    }

    // The folder entries of the account in the settings, as "group/alias".
    QStringList folderEntries() const
    {
        QStringList entries;
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->beginGroup(_fx->account->id());
        for (const auto *group : { "Folders", "Multifolders", "FoldersWithPlaceholders" }) {
            settings->beginGroup(QLatin1String(group));
            for (const auto &alias : settings->childGroups()) {
                entries << QLatin1String(group) + QLatin1Char('/') + alias;
            }
            settings->endGroup();
        }
        return entries;
    }

    QStringList list(ListType type)
    {
        bool ok = false;
        return _folder->journalDb().getSelectiveSyncList(type, &ok);
    }

    std::optional<PinState> pin(const QString &path)
    {
        const auto state = _folder->journalDb().internalPinStates().rawForPath(path.toUtf8());
        return state ? std::optional<PinState>(*state) : std::nullopt;
    }

    // The files of a tree as "path=content" (long contents as their size), sorted.
    static QStringList filesOf(const SyncTree &tree)
    {
        QStringList files;
        for (auto it = tree.entries().cbegin(); it != tree.entries().cend(); ++it) {
            if (!it->isDirectory) {
                files << it.key() + QLatin1Char('=')
                        + (it->data.size() > 64 ? QStringLiteral("<%1 bytes>").arg(it->data.size()) : QString::fromUtf8(it->data));
            }
        }
        files.sort();
        return files;
    }

    // Both trees against the files they should hold (local placeholders under their own
    // name), and the journal's record type of every file; empty when all match.
    QString check(QStringList local, QStringList server, const QMap<QString, ItemType> &records)
    {
        QStringList problems;
        const auto localFiles = filesOf(SyncTree::fromFolder(_folder->path(), [](const QString &path) {
            return path.startsWith(QLatin1String(".sync_")) || path.startsWith(QLatin1String(".tundro_")) || path.endsWith(QLatin1String(".log"));
        }));
        local.sort();
        if (localFiles != local) {
            problems << QStringLiteral("local: ") + localFiles.join(QStringLiteral(", "));
        }
        const auto serverFiles = filesOf(SyncTree::fromFolder(_fx->server->userDir() + QStringLiteral("/Docs")));
        server.sort();
        if (serverFiles != server) {
            problems << QStringLiteral("server: ") + serverFiles.join(QStringLiteral(", "));
        }
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            SyncJournalFileRecord record;
            if (!_folder->journalDb().getFileRecord(it.key(), &record) || !record.isValid()) {
                problems << QStringLiteral("journal: no record of ") + it.key();
            } else if (record._type != it.value()) {
                problems << QStringLiteral("journal: %1 has type %2").arg(it.key()).arg(record._type);
            }
        }
        return problems.join(QLatin1Char('\n'));
    }

private slots:
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->connect();
        _fx->folderMan->setSyncEnabled(false);
        QVERIFY(bestAvailableVfsMode() == Vfs::WithSuffix);
        auto &server = *_fx->server;
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs")));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/A")));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/B")));
        QVERIFY(server.putFile(server.user(), QStringLiteral("Docs/A/a.txt"), "alpha"));
        QVERIFY(server.putFile(server.user(), QStringLiteral("Docs/B/b.txt"), "beta"));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        // B is left out of the sync.
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("B/") });
        QVERIFY(runQueued());
        QCOMPARE(check({ "A/a.txt=alpha" }, { "A/a.txt=alpha", "B/b.txt=beta" }, { { "A/a.txt", ItemTypeFile } }), QString());
    }

    void cleanup()
    {
        _page.reset();
        _folder = nullptr;
        _fx.reset();
    }

    // Idle: the black list is emptied, the formerly excluded folder becomes online-only (its
    // existence tested in the folder, whatever the working directory), what is local stays,
    // and the next sync brings the excluded files as placeholders.
    void switchOnIdle()
    {
        QVERIFY(QDir(_folder->path()).mkdir(QStringLiteral("B")));
        QTemporaryDir elsewhere;
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        makePage();
        QStringList titles;
        ModalDriver driver(answer(QStringLiteral("Enable experimental placeholder mode"), &titles));
        QVERIFY(invoke("slotEnableVfsCurrentFolder"));
        QTRY_VERIFY(_folder->virtualFilesEnabled());
        QDir::setCurrent(cwd);
        QCOMPARE(titles, QStringList { QStringLiteral("Enable experimental feature?") });
        QVERIFY(!_folder->vfsSwitchPending());
        QCOMPARE(_folder->vfs()->mode(), Vfs::WithSuffix);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
        QCOMPARE(pin(QString()), PinState::Unspecified);
        QCOMPARE(pin(QStringLiteral("B")), PinState::OnlineOnly);
        QVERIFY(_fx->folderMan->scheduleQueue().contains(_folder));

        QVERIFY(runQueued());
        QCOMPARE(check({ "A/a.txt=alpha", placeholder("B/b.txt") }, { "A/a.txt=alpha", "B/b.txt=beta" },
                     { { "A/a.txt", ItemTypeFile }, { virtualRecord("B/b.txt"), ItemTypeVirtualFile } }),
            QString());
    }

    // While a slow download runs the switch terminates the run and waits for its end; it runs
    // once then, and not again after later runs.
    void switchOnWhileDownloading()
    {
        QVERIFY(startSlowDownload());

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
        makePage();
        QSignalSpy finished(_folder, &Folder::syncFinished);
        QStringList titles;
        ModalDriver driver(answer(QStringLiteral("Enable experimental placeholder mode"), &titles));
        QVERIFY(invoke("slotEnableVfsCurrentFolder"));
        QTRY_COMPARE(titles.size(), 1);
        if (finished.isEmpty()) {
            QVERIFY(_folder->vfsSwitchPending());
            QVERIFY(!_folder->virtualFilesEnabled());
            QVERIFY(!_folder->supportsSelectiveSync());
            QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("B/") });
        }
        TWC_TRY_VERIFY(!finished.isEmpty());
        QVERIFY(_folder->virtualFilesEnabled());
        QVERIFY(!_folder->vfsSwitchPending());
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
        QCOMPARE(log.count(QStringLiteral("Enabling vfs support for folder")), 1);
        _fx->folderMan->setSyncEnabled(false);

        // A run after the switch, then a black-list entry the switch would empty again.
        QVERIFY(runQueued());
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("X/") });
        QVERIFY(runQueued());
        QCOMPARE(log.count(QStringLiteral("Enabling vfs support for folder")), 1);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("X/") });
        QCOMPARE(check({ "A/a.txt=alpha", placeholder("B/b.txt"), placeholder("big.bin") }, { "A/a.txt=alpha", "B/b.txt=beta", QStringLiteral("big.bin=<262144 bytes>") },
                     { { "A/a.txt", ItemTypeFile }, { virtualRecord("B/b.txt"), ItemTypeVirtualFile }, { virtualRecord("big.bin"), ItemTypeVirtualFile } }),
            QString());
    }

    // The folder is removed in the moment after the switch terminated its run, before that run
    // has ended: the switch goes with the folder. Done all the same, it would write the removed
    // folder back into the settings, and the folder would come back at the next start.
    void switchDroppedWithRemovedFolder()
    {
        QVERIFY(startSlowDownload());
        makePage();
        QCOMPARE(folderEntries(), QStringList { QStringLiteral("Folders/Docs") });
        QPointer<Folder> removed(_folder);
        bool pendingWhenRemoved = false;
        ModalDriver driver([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            const auto buttons = box->buttons();
            const auto accept = std::find_if(buttons.cbegin(), buttons.cend(),
                [](const QAbstractButton *b) { return b->text() == QStringLiteral("Enable experimental placeholder mode"); });
            QVERIFY(accept != buttons.cend());
            (*accept)->click();
            // Still inside the click: the run is told to stop, its end is not in yet.
            pendingWhenRemoved = _folder->vfsSwitchPending() && _folder->isSyncRunning();
            _fx->folderMan->removeFolder(_folder);
        });
        QVERIFY(invoke("slotEnableVfsCurrentFolder"));
        TWC_TRY_VERIFY(!removed);
        _folder = nullptr;
        QVERIFY(pendingWhenRemoved);
        QCOMPARE(folderEntries().join(QStringLiteral(", ")), QString());
    }

    // "Stay safe" leaves the folder as it was.
    void experimentalDeclined()
    {
        makePage();
        QStringList titles;
        ModalDriver driver(answer(QStringLiteral("Stay safe"), &titles));
        QVERIFY(invoke("slotEnableVfsCurrentFolder"));
        QTRY_COMPARE(titles.size(), 1);
        QTest::qWait(0);
        QVERIFY(!_folder->virtualFilesEnabled());
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("B/") });
        QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());
    }

    void switchOff_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("switched");
        QTest::newRow("confirmed") << QStringLiteral("Disable support") << true;
        QTest::newRow("cancelled") << QStringLiteral("Cancel") << false;
        QTest::newRow("closed") << QString() << false;
    }

    // Confirmed, the next sync downloads every placeholder, the black list is empty and the
    // root always local; cancelled or closed, nothing changes. The box goes either way.
    void switchOff()
    {
        QFETCH(QString, button);
        QFETCH(bool, switched);
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        _folder->setVirtualFilesEnabled(true);
        _folder->setRootPinState(PinState::OnlineOnly);
        QVERIFY(runQueued());
        const QStringList placeholders { placeholder("A/a.txt"), placeholder("B/b.txt") };
        const QStringList server { "A/a.txt=alpha", "B/b.txt=beta" };
        QCOMPARE(check(placeholders, server, { { virtualRecord("A/a.txt"), ItemTypeVirtualFile }, { virtualRecord("B/b.txt"), ItemTypeVirtualFile } }), QString());

        makePage();
        QStringList titles;
        QPointer<QMessageBox> box;
        ModalDriver driver(answer(button, &titles, &box));
        QVERIFY(invoke("slotDisableVfsCurrentFolder"));
        QTRY_COMPARE(titles, QStringList { QStringLiteral("Disable virtual file support?") });
        QTRY_VERIFY(!box);
        QCOMPARE(_folder->virtualFilesEnabled(), !switched);
        if (!switched) {
            QCOMPARE(pin(QString()), PinState::OnlineOnly);
            QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());
            return;
        }
        // Without virtual files everything is always local, whatever the journal still holds.
        QCOMPARE(*_folder->vfs()->pinState(QString()), PinState::AlwaysLocal);
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList());
        QVERIFY(_fx->folderMan->scheduleQueue().contains(_folder));
        QVERIFY(runQueued());
        QCOMPARE(check(server, server, { { "A/a.txt", ItemTypeFile }, { "B/b.txt", ItemTypeFile } }), QString());
    }

    // The folder's and a subfolder's availability reach the journal's pin states at once and
    // the disk with the next sync.
    void availability()
    {
        _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        _folder->setVirtualFilesEnabled(true);
        _folder->setRootPinState(PinState::OnlineOnly);
        QVERIFY(runQueued());
        makePage();

        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSetCurrentFolderAvailability", Q_ARG(TWC::PinState, PinState::AlwaysLocal)));
        QCOMPARE(pin(QString()), PinState::AlwaysLocal);
        QTRY_VERIFY(_fx->folderMan->scheduleQueue().contains(_folder));
        QVERIFY(runQueued());
        const QStringList full { "A/a.txt=alpha", "B/b.txt=beta" };
        QCOMPARE(check(full, full, { { "A/a.txt", ItemTypeFile }, { "B/b.txt", ItemTypeFile } }), QString());

        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSetSubFolderAvailability", Q_ARG(TWC::Folder *, _folder),
            Q_ARG(QString, QStringLiteral("A")), Q_ARG(TWC::PinState, PinState::OnlineOnly)));
        QCOMPARE(pin(QStringLiteral("A")), PinState::OnlineOnly);
        QTRY_VERIFY(_fx->folderMan->scheduleQueue().contains(_folder));
        QVERIFY(runQueued());
        QCOMPARE(check({ placeholder("A/a.txt"), "B/b.txt=beta" }, full, { { virtualRecord("A/a.txt"), ItemTypeVirtualFile }, { "B/b.txt", ItemTypeFile } }), QString());
    }

    // Without a current row none of the slots does anything.
    void noCurrentRow()
    {
        makePage();
        _page->folderList()->setCurrentIndex({});
        ModalDriver driver([](QWidget *w) { QFAIL(qPrintable(w->windowTitle())); });
        const auto rootPin = pin(QString());
        QVERIFY(invoke("slotEnableVfsCurrentFolder"));
        QVERIFY(invoke("slotDisableVfsCurrentFolder"));
        QVERIFY(QMetaObject::invokeMethod(_page.get(), "slotSetCurrentFolderAvailability", Q_ARG(TWC::PinState, PinState::OnlineOnly)));
        QTest::qWait(0);
        QCOMPARE(driver.shown(), 0);
        QCOMPARE(pin(QString()), rootPin);
        QVERIFY(!_folder->virtualFilesEnabled());
    }
};

QTEST_MAIN(TestAccountVfs)
#include "test_accountvfs.moc"
