// Adding a folder from the account page, driven through the widgets against the loopback
// server: the wizard's three pages, the folder it creates, its journal lists and bookmark,
// and the first sync; cancelling and a local folder that cannot be made.

#include "folderfixture.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "waiting.h"

#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/selectivesyncwidget.h"
#include "syncjournaldb.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;
using FolderFixture::filesBelow;
using TestUtils::ModalDriver;

// Each test builds a fresh fixture with syncing off, a Docs folder and an open account page, plus
// one driver that answers the file chooser from _chooserAnswer and logs every message box as
// "title|text", clicking Ok where it has one and rejecting it otherwise.
class TestAddFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // Added in init; addFolderEndToEnd uses it to see that syncing of the other folders resumes
    // once the wizard is done.
    Folder *_docs = nullptr;
    std::unique_ptr<AccountSettings> _page;
    QString _chooserAnswer; // empty: the chooser is cancelled
    // Filled in order by the driver; a test that expects no box compares it with an empty list.
    QStringList _boxes;
    // Reset first in cleanup: its callback reads _fx and _chooserAnswer, so it goes before the
    // page and the fixture.
    std::unique_ptr<ModalDriver> _driver;

    // The GTK 3 bookmarks file under the home folder; init creates its directory beforehand.
    QString bookmarks() const { return QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks"); }

    // Counts the lines that equal the encoded file URL of the prepared path. If the file cannot be
    // opened, readAll gives an empty array whose one empty line never matches, so the result is 0.
    int bookmarkLines(const QString &folder) const
    {
        QFile file(bookmarks());
        file.open(QIODevice::ReadOnly);
        const auto url = QUrl::fromLocalFile(FolderDefinition::prepareLocalPath(folder)).toEncoded();
        int count = 0;
        for (const auto &line : file.readAll().split('\n')) {
            count += line == url ? 1 : 0;
        }
        return count;
    }

    // Only direct children, matched on their column-0 text; a null parent or no match gives
    // nullptr, so it can sit inside wait conditions.
    static QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == name) {
                return parent->child(i);
            }
        }
        return nullptr;
    }

    // Clicks the add-folder row and waits for the wizard.
    FolderWizard *openWizard()
    {
        auto *list = _page->folderList();
        // The add-folder entry is the model's last row; without AddFolderRole nothing is clicked
        // and nullptr comes back.
        const auto addRow = _page->model()->index(_page->model()->rowCount() - 1, 0);
        if (!addRow.data(FolderStatusModel::AddFolderRole).toBool()) {
            return nullptr;
        }
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(addRow).center());
        FolderWizard *wizard = nullptr;
        (void)QTest::qWaitFor([&] { return (wizard = _page->findChild<FolderWizard *>()) != nullptr; }, 5000);
        return wizard;
    }

    // Goes through the remote page to `target` (typed) and leaves `unchecked` out.
    bool finishWizard(FolderWizard *wizard, const QString &target, const QStringList &unchecked)
    {
        // The caller must already have moved on to the remote page.
        auto *remote = wizard->currentPage();
        auto *tree = remote->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        auto *entry = remote->findChild<QLineEdit *>(QStringLiteral("folderEntry"));
        // The listing has loaded once Project shows up under the root item.
        if (!QTest::qWaitFor([&] { return tree->topLevelItem(0) && child(tree->topLevelItem(0), QStringLiteral("Project")); }, TestUtils::scaledMs(15000))) {
            return false;
        }
        entry->clear();
        QTest::keyClicks(entry, target);
        // The typed path counts as selected when it equals the item's UserRole path with a slash
        // in front, e.g. "/Project" against "Project".
        if (!QTest::qWaitFor([&] { return tree->currentItem() && QLatin1Char('/') + tree->currentItem()->data(0, Qt::UserRole).toString() == target; }, TestUtils::scaledMs(15000))) {
            return false;
        }
        wizard->next();
        auto *widget = wizard->currentPage()->findChild<SelectiveSyncWidget *>();
        // Three children under the root: keep, skipA and skipB from init's server tree.
        if (!widget || !QTest::qWaitFor([&] { return widget->tree()->topLevelItem(0) && widget->tree()->topLevelItem(0)->childCount() == 3; }, TestUtils::scaledMs(15000))) {
            return false;
        }
        for (const auto &name : unchecked) {
            // Each name must be a direct subfolder listed on this page.
            child(widget->tree()->topLevelItem(0), name)->setCheckState(0, Qt::Unchecked);
        }
        // Returning true only means the wizard was driven to the end; the caller checks whether
        // the folder was made.
        wizard->button(QWizard::FinishButton)->click();
        return true;
    }

    bool runQueued(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        return _fx->waitUntilRested(folder, finished);
    }

private slots:
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        // Nothing syncs until a test asks for it; the tests then check whether the wizard turned
        // syncing back on.
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        for (const auto *dir : { "Docs", "Project", "Project/keep", "Project/skipA", "Project/skipB" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
        }
        // Each file's content is its own server path, which lets filesBelow results be compared
        // with those paths.
        for (const auto *file : { "Project/top.txt", "Project/keep/k.txt", "Project/skipA/a.txt", "Project/skipB/b.txt" }) {
            QVERIFY(server.putFile(server.user(), QLatin1String(file), QByteArray(file)));
        }
        _docs = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_docs);
        QVERIFY(QDir().mkpath(QFileInfo(bookmarks()).path()));
        _fx->connect();
        _page = std::make_unique<AccountSettings>(_fx->state);
        _page->resize(720, 600);
        _page->show();
        _chooserAnswer.clear();
        _boxes.clear();
        _driver = std::make_unique<ModalDriver>([this](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                // An empty answer rejects the chooser; cancelledChooser relies on this.
                if (_chooserAnswer.isEmpty()) {
                    static_cast<QDialog *>(dialog)->reject();
                } else {
                    // Relative to a folder that exists: the chooser takes an absolute path that
                    // does not exist yet as a name inside its current folder.
                    dialog->setDirectory(_fx->home());
                    // E.g. home + "/new/deep/Project" is selected as "new/deep/Project".
                    dialog->selectFile(QDir(_fx->home()).relativeFilePath(_chooserAnswer));
                    static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
                }
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                _boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                // Either way the box closes, so no modal stays open and blocks the test.
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
    }

    void cleanup()
    {
        _driver.reset();
        _page.reset();
        _docs = nullptr;
        _fx.reset();
    }

    // The whole way: a nested local folder that does not exist yet, a server folder typed in,
    // two subfolders left out. The folder syncs without them; removing and adding it again
    // keeps one bookmark.
    void addFolderEndToEnd()
    {
        // Neither "new" nor "deep" exists yet, so adding the folder has to create the whole chain.
        const QString local = _fx->home() + QStringLiteral("/new/deep/Project");
        _chooserAnswer = local;
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QVERIFY(!_fx->folderMan->isSyncEnabled());
        auto *edit = wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        // The chooser opens by itself on the first page, and the edit shows the answer with native
        // separators.
        QTRY_COMPARE(edit->text(), QDir::toNativeSeparators(local));
        QVERIFY(wizard->currentPage()->isComplete());
        wizard->next();

        // A new server folder first: created with MKCOL and selected.
        auto *remote = wizard->currentPage();
        auto *tree = remote->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget"));
        QTRY_VERIFY_WITH_TIMEOUT(tree->topLevelItem(0) && child(tree->topLevelItem(0), QStringLiteral("Project")), TestUtils::scaledMs(15000));
        // Selecting the root item makes the new folder a child of the server root.
        tree->setCurrentItem(tree->topLevelItem(0));
        // A second driver, alive only in this block, that names the folder in the input dialog.
        ModalDriver namer([](QWidget *w) {
            if (auto *dialog = qobject_cast<QInputDialog *>(w)) {
                dialog->setTextValue(QStringLiteral("Fresh"));
                dialog->accept();
            }
        });
        remote->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->text(0) == QLatin1String("Fresh"), TestUtils::scaledMs(15000));
        QVERIFY(QFileInfo(_fx->server->userDir() + QStringLiteral("/Fresh")).isDir());
        // A path not yet in the tree is looked up after the typing stopped.
        auto *entry = remote->findChild<QLineEdit *>(QStringLiteral("folderEntry"));
        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("/Project/keep"));
        // Right after typing nothing is selected yet, because keep's node is looked up later.
        QVERIFY(!tree->currentItem());
        QTRY_VERIFY_WITH_TIMEOUT(tree->currentItem() && tree->currentItem()->data(0, Qt::UserRole).toString() == QLatin1String("Project/keep"), TestUtils::scaledMs(15000));

        QVERIFY(finishWizard(wizard, QStringLiteral("/Project"), { QStringLiteral("skipA"), QStringLiteral("skipB") }));
        QTRY_VERIFY(!_page->findChild<FolderWizard *>());

        QVERIFY(QFileInfo(local).isDir());
        QCOMPARE(bookmarkLines(local), 1);
        auto *folder = _fx->folderMan->folderForPath(local);
        QVERIFY(folder);
        QCOMPARE(folder->remotePath(), QStringLiteral("/Project"));
        bool ok = false;
        auto black = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        black.sort();
        // Sorted because the order in which the list is stored is not fixed.
        QCOMPARE(black, (QStringList { QStringLiteral("skipA/"), QStringLiteral("skipB/") }));
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList { QStringLiteral("/") });
        // Syncing was off since init; finishing the wizard turned it on.
        QVERIFY(_fx->folderMan->isSyncEnabled());
        // Any of the three states shows that Docs is taking part in syncing again.
        QVERIFY(_fx->folderMan->scheduleQueue().contains(_docs) || _docs->isSyncRunning() || _fx->folderMan->currentSyncFolder() == _docs);
        // Docs, the new folder and the add-folder row.
        QCOMPARE(_page->model()->rowCount(), 3);

        // Waits until the queue is empty, no run is active and the new folder's last run
        // succeeded.
        TWC_TRY_VERIFY(_fx->folderMan->scheduleQueue().isEmpty() && !_fx->folderMan->isAnySyncRunning()
                && folder->syncResult().status() == SyncResult::Success);
        _fx->folderMan->setSyncEnabled(false);
        QCOMPARE(filesBelow(folder->path()), (QMap<QString, QByteArray> {
            { QStringLiteral("top.txt"), "Project/top.txt" }, { QStringLiteral("keep/k.txt"), "Project/keep/k.txt" } }));
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("skipA")));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("keep/k.txt"), &record) && record.isValid());
        // A file inside a left-out folder gets no valid record.
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("skipA/a.txt"), &record) && !record.isValid());

        // Removed and added again: still one bookmark line.
        _fx->folderMan->removeFolder(folder);
        // _chooserAnswer still holds the same path, so the chooser fills in the same folder again.
        wizard = openWizard();
        QVERIFY(wizard);
        QTRY_COMPARE(wizard->currentPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"))->text(), QDir::toNativeSeparators(local));
        wizard->next();
        QVERIFY(finishWizard(wizard, QStringLiteral("/Project"), {}));
        QTRY_VERIFY(_fx->folderMan->folderForPath(local));
        // Adding the same folder a second time writes no second bookmark line.
        QCOMPARE(bookmarkLines(local), 1);
        QCOMPARE(_boxes, QStringList());
    }

    // The account page goes while its wizard is open (its account was removed): the wizard
    // goes with it, unanswered, and syncing is on again all the same; else every other folder
    // would stay stopped until the program starts anew.
    void pageGoesWhileWizardOpen()
    {
        _chooserAnswer = _fx->home() + QStringLiteral("/Project");
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QPointer<FolderWizard> guard(wizard);
        QTRY_VERIFY(wizard->currentPage()->isComplete());
        QVERIFY(!_fx->folderMan->isSyncEnabled());
        // Released from the unique_ptr so that deleteLater destroys the page; the QPointer shows
        // when it is gone.
        QPointer<AccountSettings> page(_page.release());
        page->deleteLater();
        QTRY_VERIFY(!page);
        // The wizard, as a child of the page, is destroyed along with it.
        QVERIFY(!guard);
        QVERIFY(_fx->folderMan->isSyncEnabled());
    }

    // Cancelling the chooser that opened by itself closes the wizard; syncing is on again.
    void cancelledChooser()
    {
        QSignalSpy listChanged(_fx->folderMan.get(), &FolderMan::folderListChanged);
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QPointer<FolderWizard> guard(wizard);
        // _chooserAnswer is empty, so the chooser is rejected and the wizard closes without help.
        QTRY_VERIFY(!guard);
        QVERIFY(_fx->folderMan->isSyncEnabled());
        // Only Docs remains, and the folder list never signalled a change.
        QCOMPARE(_fx->folderMan->map().size(), 1);
        QCOMPARE(listChanged.size(), 0);
    }

    // The local folder cannot be made after all (its parent turned read-only): the box, no
    // folder, syncing on again.
    void folderCannotBeCreated()
    {
        // Root ignores the permission bits, so the read-only parent would not stop the creation.
        TWC_SKIP_IF_ROOT();
        const QString parent = _fx->home() + QStringLiteral("/ro");
        QVERIFY(QDir().mkpath(parent));
        const QString local = parent + QStringLiteral("/Project");
        _chooserAnswer = local;
        auto *wizard = openWizard();
        QVERIFY(wizard);
        QTRY_VERIFY(wizard->currentPage()->isComplete());
        wizard->next();
        // Made read-only only after the first page, so the wizard accepts the path and the failure
        // comes when it finishes.
        QVERIFY(QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(finishWizard(wizard, QStringLiteral("/Project"), {}));
        QTRY_COMPARE(_boxes.size(), 1);
        QVERIFY(_boxes.first().startsWith(QStringLiteral("Folder creation failed|<p>Could not create local folder <i>")));
        QVERIFY(_boxes.first().contains(QDir::toNativeSeparators(local)));
        // Write permission restored so the fixture can remove the folder afterwards.
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(_fx->folderMan->map().size(), 1);
        QVERIFY(_fx->folderMan->isSyncEnabled());
        // No bookmark line is written for a folder that was never created.
        QCOMPARE(bookmarkLines(local), 0);
    }
};

QTEST_MAIN(TestAddFolder)
#include "test_addfolder.moc"
