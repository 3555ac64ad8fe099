// The add-folder wizard's pages against the loopback server: the local folder's checks, the
// server folder tree (listings, typed paths, new folders, encrypted folders, overlaps) and the
// selective-sync page with its virtual-files option.

#include "folderfixture.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "waiting.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "settings/clickablelabel.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/selectivesyncwidget.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "widgets/wynsnackbar.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;
using TestUtils::ModalDriver;

namespace {

// One data row of localPath: where the local folder lies, what the test prepares there before the
// wizard sees it, and the warning the page must show. localPath also reacts to the set-up
// "rootOnly" by skipping when run as root.
struct LocalRow
{
    // localPath reads "<empty>" as an empty path, keeps a path that starts with '/' as it is, and
    // joins any other path to the fixture's home with '/'.
    QString path {}; // below the test's home; "%H": the home itself
    QString setUp {}; // "journal", "file", "readonly", "configured", "otherAccount"
    // localPath fills %1 only when the text holds it, and an empty message means the page must be
    // complete with its message bar hidden.
    QString message {}; // %1: the path with native separators; empty: the path is valid
};

// One data row of overlap: the remote folder picked in the tree, and the warning that picking it
// must raise against the account's folder synced at /Photos.
struct OverlapRow
{
    // A path relative to the tree's root with no leading slash, as item() expects; "/" stands for
    // the root item, and a value with a '/' makes overlap expand Photos first.
    QString chosen {};
    // overlap replaces %L with the synced folder's cleanPath(); an empty warning means the message
    // bar must stay hidden.
    QString warning {}; // %L: the synced folder's local path
};

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry these structs inside QVariant.
Q_DECLARE_METATYPE(LocalRow)
Q_DECLARE_METATYPE(OverlapRow)

class TestFolderWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;

    // Found by object name, so it returns null on a page without a bar; the tests use the result
    // at once and so rely on every page they pass holding one.
    static wynSnackBar *snackBar(QWidget *page) { return page->findChild<wynSnackBar *>(QStringLiteral("wynSnackBar")); }
    // Only the remote-path page holds a tree under this object name.
    static QTreeWidget *tree(QWidget *page) { return page->findChild<QTreeWidget *>(QStringLiteral("folderTreeWidget")); }

    // Walks down from the tree's first top-level item, matching one path part per level against
    // column-0 text: "Photos/2020" goes root, then child "Photos", then its child "2020". An empty
    // path gives the root, and any part with no matching child gives null.
    static QTreeWidgetItem *item(QTreeWidget *tree, const QString &path)
    {
        auto *found = tree->topLevelItem(0);
        if (!found || path.isEmpty()) {
            return found;
        }
        // Paths must not start with '/': "/Photos" splits into an empty first part that matches no
        // child, so the walk returns null.
        for (const auto &part : path.split(QLatin1Char('/'))) {
            QTreeWidgetItem *next = nullptr;
            // The loop does not stop at a match, so if two children share a text the last one
            // wins.
            for (int i = 0; found && i < found->childCount(); ++i) {
                if (found->child(i)->text(0) == part) {
                    next = found->child(i);
                }
            }
            found = next;
            if (!found) {
                return nullptr;
            }
        }
        return found;
    }

    // Column-0 texts of the direct children in tree order; a null item gives an empty list, so
    // callers may pass the result of item() unchecked.
    static QStringList childNames(QTreeWidgetItem *item)
    {
        QStringList names;
        for (int i = 0; item && i < item->childCount(); ++i) {
            names << item->child(i)->text(0);
        }
        return names;
    }

    // A remote page of a fresh wizard, its root listed.
    FolderWizardRemotePath *remotePage(FolderWizard &wizard)
    {
        // Page 1 is the remote-path page. Since the wizard is never navigated, initializePage() is
        // called here to start the root listing.
        auto *page = qobject_cast<FolderWizardRemotePath *>(wizard.page(1));
        page->initializePage();
        // A "Photos" item under the root shows that the root listing has arrived. On timeout the
        // page is replaced by null, so each caller's QVERIFY(page) fails instead of working on an
        // empty tree.
        if (!QTest::qWaitFor([&] { return item(tree(page), QStringLiteral("Photos")) != nullptr; }, TestUtils::scaledMs(15000))) {
            return nullptr;
        }
        return page;
    }

    // Counts the PROPFIND requests the server logged for this folder's WebDAV URL after the mark
    // taken from requestMark(). The path is given relative to the user's root with no leading
    // slash, so "Photos/2020" checks the listing of that folder alone.
    int propfinds(const QString &path, int since)
    {
        return _fx->server->requestCount("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/") + path, since);
    }

private slots:
    // Runs before every test function and every data row, so each case gets a fresh server,
    // account and folder list.
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        // With syncing off, folders that tests add through the fixture don't start sync runs while
        // the wizard is being checked.
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        // The remote tree that all tests share: Photos with the years 2020 and 2021 and Summer
        // under 2020, Docs, Secret with one sub-folder, and Secret2, whose name begins like
        // Secret's.
        for (const auto *dir : { "Photos", "Photos/2020", "Photos/2020/Summer", "Photos/2021", "Docs", "Secret", "Secret/inner", "Secret2" }) {
            QVERIFY(server.makeDir(server.user(), QLatin1String(dir)));
        }
        // The property makes listings report Secret as encrypted, which remoteListing depends on.
        QVERIFY(server.setProperties(server.user(), QStringLiteral("Secret"), { { QStringLiteral("vy:is-encrypted"), QStringLiteral("1") } }));
        // Connects only after the tree and properties exist on the server, so the first listings
        // already see them.
        _fx->connect();
    }

    // Dropping the fixture tears down the server, account and any folders a test added before the
    // next row starts.
    void cleanup() { _fx.reset(); }

    void localPath_data()
    {
        QTest::addColumn<LocalRow>("row");
        // The same "already used" text serves two cases: a folder that holds a journal and a
        // folder that contains a configured one.
        const QString used = QStringLiteral("Please choose a different location. %1 is already being used as a sync folder.");
        QTest::newRow("empty") << LocalRow { .path = QStringLiteral("<empty>"),
            .message = QStringLiteral("Please choose a different location. The selected folder isn't valid.") };
        QTest::newRow("new folder") << LocalRow { .path = QStringLiteral("fresh/nested") };
        QTest::newRow("holds a journal") << LocalRow { .path = QStringLiteral("old"), .setUp = QStringLiteral("journal"), .message = used };
        QTest::newRow("a file") << LocalRow { .path = QStringLiteral("file.txt"), .setUp = QStringLiteral("file"),
            .message = QStringLiteral("Please choose a different location. The path %1 isn't a folder.") };
        QTest::newRow("not writable") << LocalRow { .path = QStringLiteral("locked"), .setUp = QStringLiteral("readonly"),
            .message = QStringLiteral("Please choose a different location. You don't have enough permissions to write to %1.") };
        // No part of this absolute path exists below "/", so the write check falls back to the
        // nearest existing ancestor and the message names "/" rather than the path.
        QTest::newRow("no existing parent") << LocalRow { .path = QStringLiteral("/nonexistent-root-xyz/a/b"), .setUp = QStringLiteral("rootOnly"),
            .message = QStringLiteral("Please choose a different location. You don't have enough permissions to write to /.") };
        // The set-up adds a folder aliased "Mine", and this path lies below its local folder, so
        // the wizard calls it already contained.
        QTest::newRow("inside a configured folder") << LocalRow { .path = QStringLiteral("local/Mine/sub"), .setUp = QStringLiteral("configured"),
            .message = QStringLiteral("Please choose a different location. %1 is already contained in a folder used as a sync folder.") };
        // "local" holds the configured folder, so it gets the same message as a folder already
        // used.
        QTest::newRow("containing one") << LocalRow { .path = QStringLiteral("local"), .setUp = QStringLiteral("configured"), .message = used };
        // The folder here belongs to a second account, and the row expects no warning: the page
        // accepts the path.
        QTest::newRow("same path, other account") << LocalRow { .path = QStringLiteral("local/Theirs"), .setUp = QStringLiteral("otherAccount") };
    }

    // The local page's message bar shows FolderMan's reason as an escaped warning, and Next
    // waits for a usable folder.
    void localPath()
    {
        QFETCH(LocalRow, row);
        // Root ignores permission bits, so both the read-only row and the row that expects no
        // write access to "/" would pass the check and give no message.
        if (row.setUp == QLatin1String("readonly") || row.setUp == QLatin1String("rootOnly")) {
            TWC_SKIP_IF_ROOT();
        }
        const QString home = _fx->home();
        // Resolves the row's path as described on LocalRow.path. The rows with an absolute path,
        // such as the one under a missing root, get no home prefix.
        QString path = row.path == QLatin1String("<empty>") ? QString() : row.path.startsWith(QLatin1Char('/')) ? row.path : home + QLatin1Char('/') + row.path;
        if (row.setUp == QLatin1String("journal")) {
            QDir().mkpath(path);
            // An empty file named like a sync journal is enough to make the folder count as used.
            QFile(path + QStringLiteral("/.sync_0123456789ab.db")).open(QIODevice::WriteOnly);
        } else if (row.setUp == QLatin1String("file")) {
            // Makes an empty file at the path, so the page must reject a path that is not a
            // folder.
            QFile(path).open(QIODevice::WriteOnly);
        } else if (row.setUp == QLatin1String("readonly")) {
            QDir().mkpath(path);
            // Owner read and execute without write, so the folder exists but cannot be written to.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        } else if (row.setUp == QLatin1String("configured")) {
            // The fixture places this folder's local directory where the "configured" rows point;
            // the mkpath then creates the row's own path inside or around it.
            QVERIFY(_fx->addFolder(QStringLiteral("Mine"), QStringLiteral("/Docs")));
            QDir().mkpath(path);
        } else if (row.setUp == QLatin1String("otherAccount")) {
            auto other = AccountFixture::makeAccount(*_fx->server);
            other->setUrl(QUrl(QStringLiteral("http://127.0.0.2:1")));
            other->setId(QStringLiteral("2"));
            auto *state = new AccountFixture::CountingState(other);
            // The static pointer keeps the second account's state alive after this function
            // returns, since the added folder keeps referring to it; the next assignment releases
            // the previous one.
            static AccountStatePtr keep;
            keep = AccountStatePtr(state);
            QVERIFY(_fx->addFolder(QStringLiteral("Theirs"), QStringLiteral("/Docs"), QString(), state));
            // The folder's journal is in its folder: a new folder there is one of the journal's.
            QDir(path).removeRecursively();
            QDir().mkpath(path);
        }
        FolderWizard wizard(_fx->account);
        auto *page = qobject_cast<FolderWizardLocalPath *>(wizard.page(0));
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        // Sets the text in native form, as a user would type it, so the page has to convert it
        // back before checking.
        edit->setText(QDir::toNativeSeparators(path));
        // arg() is applied only when the text holds %1, and it gets the same native-separator form
        // that the line edit received.
        const QString message = row.message.contains(QStringLiteral("%1")) ? row.message.arg(QDir::toNativeSeparators(path)) : row.message;
        // The page is complete exactly when the row expects no message, and the bar is visible
        // exactly when it does.
        QCOMPARE(page->isComplete(), message.isEmpty());
        QCOMPARE(snackBar(page)->isHidden(), message.isEmpty());
        if (!message.isEmpty()) {
            // The bar holds HTML-escaped text, so a path with '<' or '&' shows literally and not
            // as markup.
            QCOMPARE(snackBar(page)->message(), Utility::escape(message));
        }
        if (row.setUp == QLatin1String("readonly")) {
            // Gives the owner write access back so that the fixture can remove the folder when it
            // is torn down.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    // One warning is escaped text, several an escaped list.
    void warningList()
    {
        // A local subclass whose using-declaration makes formatWarningList callable from the test.
        struct Page : FormatWarningsWizardPage
        {
            using FormatWarningsWizardPage::formatWarningList;
        } page;
        QCOMPARE(page.formatWarningList({}), QString());
        QCOMPARE(page.formatWarningList({ QStringLiteral("a <b>") }), QStringLiteral("a &lt;b&gt;"));
        // Several warnings become one list whose items are each escaped; the result starts with a
        // space, and one warning gets no list at all.
        QCOMPARE(page.formatWarningList({ QStringLiteral("x&y"), QStringLiteral("z") }), QStringLiteral(" <ul><li>x&amp;y</li><li>z</li></ul>"));
    }

    // Fixed at 576 x 704 without a Back button; a page needing more height gets it on resize.
    void frame()
    {
        QStringList chosen;
        // Showing the wizard opens a file dialog from the first page. The driver answers it with
        // the home folder and records its title, so show() does not block the test.
        ModalDriver driver([&](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                dialog->setDirectory(_fx->home());
                dialog->selectFile(_fx->home());
                chosen << dialog->windowTitle();
                static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
            }
        });
        FolderWizard wizard(_fx->account);
        wizard.show();
        // Waits until the dialog has appeared exactly once and been answered.
        QTRY_COMPARE(chosen, QStringList { QStringLiteral("Select the source folder") });
        QCOMPARE(wizard.size(), QSize(576, 704));
        // Equal minimum and maximum sizes mean the wizard cannot be resized by the user.
        QCOMPARE(wizard.minimumSize(), wizard.maximumSize());
        QVERIFY(!wizard.button(QWizard::BackButton)->isVisible());
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Add Sync Connection"));
        // Compares the whole set of options, so any option other than a left-side Cancel button
        // makes this fail.
        QCOMPARE(wizard.options(), QWizard::WizardOptions(QWizard::CancelButtonOnLeft));

        auto *page = wizard.currentPage();
        const int before = page->minimumHeight();
        QStringList many;
        // Sixty long lines joined by spaces make a warning that wraps far beyond the page's
        // current height once the bar is shown.
        for (int i = 0; i < 60; ++i) {
            many << QStringLiteral("A long warning line that wraps in the narrow wizard, number %1").arg(i);
        }
        snackBar(page)->setWarning(many.join(QLatin1Char(' ')));
        snackBar(page)->show();
        // The height the page needs at its current width with the long warning shown; the check
        // below proves it exceeds the page's present height.
        const int needed = page->heightForWidth(page->width());
        QVERIFY(page->height() < needed);
        // A resize event with equal old and new sizes runs the wizard's resize handling without
        // changing its size. The page's minimum height must then grow to the needed height while
        // the wizard stays at its fixed size.
        QResizeEvent resize(wizard.size(), wizard.size());
        QCoreApplication::sendEvent(&wizard, &resize);
        QVERIFY(page->minimumHeight() > before);
        QVERIFY(page->minimumHeight() >= needed);
        QCOMPARE(wizard.size(), QSize(576, 704));
    }

    // The root listing, the chain "Photos/2020", the same folder expanded twice, and the
    // encrypted folder: listed itself (without "Create folder"), its content not; a sibling
    // whose name begins alike stays.
    void remoteListing()
    {
        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        auto *t = tree(page);
        // The root item is named after the application's GUI name; the whole-account test below
        // expects appName() in the selective-sync tree instead.
        QCOMPARE(t->topLevelItem(0)->text(0), Theme::instance()->appNameGUI());
        QCOMPARE(childNames(t->topLevelItem(0)), (QStringList { QStringLiteral("Docs"), QStringLiteral("Photos"), QStringLiteral("Secret"), QStringLiteral("Secret2") }));

        auto *photos = item(t, QStringLiteral("Photos"));
        // Expanding an item lists that folder on the server; its children arrive asynchronously,
        // hence the timed compare.
        photos->setExpanded(true);
        QTRY_COMPARE_WITH_TIMEOUT(childNames(photos), (QStringList { QStringLiteral("2020"), QStringLiteral("2021") }), TestUtils::scaledMs(15000));
        auto *y2020 = item(t, QStringLiteral("Photos/2020"));
        // Each item stores its path relative to the root, with no leading slash, under
        // Qt::UserRole.
        QCOMPARE(y2020->data(0, Qt::UserRole).toString(), QStringLiteral("Photos/2020"));
        // Collapsing and expanding Photos again must send a new PROPFIND for it, counted only from
        // this mark.
        const int mark = _fx->server->requestMark();
        photos->setExpanded(false);
        photos->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(propfinds(QStringLiteral("Photos"), mark) >= 1, TestUtils::scaledMs(15000));
        y2020->setExpanded(true);
        QTRY_COMPARE_WITH_TIMEOUT(childNames(y2020), QStringList { QStringLiteral("Summer") }, TestUtils::scaledMs(15000));
        // The repeated listing of Photos must not duplicate its children.
        QCOMPARE(childNames(photos), (QStringList { QStringLiteral("2020"), QStringLiteral("2021") }));

        t->setCurrentItem(y2020);
        QVERIFY(page->isComplete());
        // The wizard's targetPath is the item's path with a leading slash, and the root item gives
        // "/".
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Photos/2020"));
        t->setCurrentItem(t->topLevelItem(0));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/"));

        // The root listing marked "Secret" as encrypted: a listing below it adds nothing inside
        // it, while a sibling whose name begins alike keeps its subfolders.
        auto *secret = item(t, QStringLiteral("Secret"));
        // Calls the page's directory slot by name with WebDAV paths, as if a listing had returned
        // them, to check how they are placed in the tree.
        const QString dav = QStringLiteral("/remote.php/dav/files/alice/");
        QMetaObject::invokeMethod(page, "slotUpdateDirectories", Q_ARG(QStringList,
            (QStringList { dav + QStringLiteral("Secret/"), dav + QStringLiteral("Secret/inner/"), dav + QStringLiteral("Secret2/"),
                dav + QStringLiteral("Secret2/x/") })));
        QCOMPARE(childNames(secret), QStringList());
        QCOMPARE(childNames(item(t, QStringLiteral("Secret2"))), QStringList { QStringLiteral("x") });
        t->setCurrentItem(secret);
        // The encrypted folder gets no "Create folder" button, while its sibling with the similar
        // name does.
        QVERIFY(!page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->isEnabled());
        t->setCurrentItem(item(t, QStringLiteral("Secret2")));
        QVERIFY(page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->isEnabled());
    }

    // A typed path in the tree is selected without a request; one not yet in it clears the
    // selection and is listed after the debounce; one that does not exist hides the bar.
    void typedPath()
    {
        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        auto *t = tree(page);
        auto *entry = page->findChild<QLineEdit *>(QStringLiteral("folderEntry"));
        // The debounce timer for typed paths; at 500 ms it lets a path be typed out before any
        // request is made.
        auto *timer = page->typedPathTimer();
        QCOMPARE(timer->interval(), 500);

        int mark = _fx->server->requestMark();
        entry->setFocus();
        entry->clear();
        // The typed path is already in the tree, so it is selected at once: no timer, no request,
        // and the page is complete.
        QTest::keyClicks(entry, QStringLiteral("/Docs"));
        QCOMPARE(t->currentItem(), item(t, QStringLiteral("Docs")));
        QVERIFY(!timer->isActive());
        QVERIFY(page->isComplete());
        QCOMPARE(propfinds(QStringLiteral("Docs"), mark), 0);

        entry->clear();
        // Typing a path that the tree does not hold yet clears the selection and starts the timer,
        // so the page cannot be completed on a path that has not been checked.
        QTest::keyClicks(entry, QStringLiteral("/Photos/2020/Summer"));
        QVERIFY(timer->isActive());
        QVERIFY(!t->currentItem());
        QVERIFY(!page->isComplete());
        mark = _fx->server->requestMark();
        // Restarting the timer with no interval skips the 500 ms wait.
        timer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(t->currentItem() && t->currentItem()->data(0, Qt::UserRole).toString() == QLatin1String("Photos/2020/Summer"), TestUtils::scaledMs(15000));
        // Reaching the typed folder took exactly one PROPFIND on that folder's own path.
        QCOMPARE(propfinds(QStringLiteral("Photos/2020/Summer"), mark), 1);
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Photos/2020/Summer"));

        // The bar is shown first, so seeing it hidden afterwards proves that listing the missing
        // folder hid it.
        snackBar(page)->show();
        entry->clear();
        QTest::keyClicks(entry, QStringLiteral("/Nowhere"));
        mark = _fx->server->requestMark();
        timer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(propfinds(QStringLiteral("Nowhere"), mark) == 1, TestUtils::scaledMs(15000));
        TWC_TRY_VERIFY(snackBar(page)->isHidden());
        QVERIFY(!t->currentItem());
    }

    void createFolder_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("created");
        // Selecting the root creates the folder at the top, and the dialog then names "/" as the
        // parent.
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("new");
        QTest::newRow("Photos") << QStringLiteral("Photos") << QStringLiteral("Photos/new");
        // With nothing selected the folder is also created at the root, and the dialog text again
        // shows "/".
        QTest::newRow("nothing selected") << QString() << QStringLiteral("new");
    }

    // "Create folder" sends MKCOL below the selection and selects the new folder.
    void createFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QString, created);
        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        auto *t = tree(page);
        // An empty row selects nothing, and "/" selects the root item.
        t->setCurrentItem(selected.isEmpty() ? nullptr : selected == QLatin1String("/") ? t->topLevelItem(0) : item(t, selected));
        QString label;
        // Records the input dialog's title and label as "title|label", then enters "new" and
        // accepts, so the click does not block.
        ModalDriver driver([&](QWidget *w) {
            if (auto *dialog = qobject_cast<QInputDialog *>(w)) {
                label = dialog->windowTitle() + QLatin1Char('|') + dialog->findChild<QLabel *>()->text();
                dialog->setTextValue(QStringLiteral("new"));
                dialog->accept();
            }
        });
        page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
        // Checks the server's own directory on disk, so this proves that the MKCOL arrived.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_fx->server->userDir() + QLatin1Char('/') + created).isDir(), TestUtils::scaledMs(15000));
        QCOMPARE(label, QStringLiteral("Create Remote Folder|Enter the name of the new folder to be created below \"%1\":").arg(selected.isEmpty() ? QStringLiteral("/") : selected));
        // After creating the folder, the page lists it and selects it by its relative path.
        QTRY_VERIFY_WITH_TIMEOUT(t->currentItem() && t->currentItem()->data(0, Qt::UserRole).toString() == created, TestUtils::scaledMs(15000));
        QCOMPARE(snackBar(page)->message(), QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QString app = Theme::instance()->appNameGUI();
        // The user-facing text for a 403 on folder creation; a 401 gets its own authentication
        // message.
        QTest::newRow("MKCOL 403") << QByteArray("MKCOL") << 403 << QStringLiteral("Failed to create the folder on %1. Please check manually.").arg(app);
        QTest::newRow("MKCOL 401") << QByteArray("MKCOL") << 401 << QStringLiteral("Authentication failed accessing %1").arg(app);
        // A listing that returns 404 shows no message at all; for a 500 only the text's start is
        // fixed and the server's detail follows it.
        QTest::newRow("listing 404") << QByteArray("PROPFIND") << 404 << QString();
        QTest::newRow("listing 500") << QByteArray("PROPFIND") << 500 << QStringLiteral("Failed to list a folder. Error: ");
    }

    // Failed requests show their texts in the message bar; a listing's 404 shows nothing.
    void failures()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, text);
        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        auto *t = tree(page);
        // The bar is shown beforehand so that the 404 row can see it hidden by the failed listing.
        snackBar(page)->show();
        QVERIFY(_fx->server->injectStatus(method, QStringLiteral("/remote.php/dav/files/alice/Photos"), status, -1));
        if (method == "MKCOL") {
            t->setCurrentItem(item(t, QStringLiteral("Photos")));
            // Calls the creation slot directly with a name, bypassing the input dialog.
            QMetaObject::invokeMethod(page, "slotCreateRemoteFolder", Q_ARG(QString, QStringLiteral("new")));
        } else {
            item(t, QStringLiteral("Photos"))->setExpanded(true);
        }
        if (text.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(snackBar(page)->isHidden(), TestUtils::scaledMs(15000));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(snackBar(page)->message().startsWith(text), TestUtils::scaledMs(15000));
            QVERIFY(!snackBar(page)->isHidden());
        }
        // A failed request leaves the Photos item in the tree.
        QVERIFY(item(t, QStringLiteral("Photos")));
        // Clears the injected error statuses.
        _fx->server->resetFaults();
    }

    // A server's error text in the message bar stays text: no markup, no link.
    void serverTextEscaped()
    {
        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        TestUtils::TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/Photos");
        fault.status = 500;
        fault.error = true;
        // The server's error text carries markup and a link, to check that the bar shows them as
        // text.
        fault.message = QStringLiteral("<b>Disk</b> <a href=\"https://elsewhere.example/\">full</a>");
        QVERIFY(_fx->server->injectFault(fault));
        item(tree(page), QStringLiteral("Photos"))->setExpanded(true);
        QTRY_VERIFY_WITH_TIMEOUT(snackBar(page)->message().startsWith(QStringLiteral("Failed to list a folder. Error: ")), TestUtils::scaledMs(15000));
        const auto message = snackBar(page)->message();
        // Every '<', '>' and '"' from the server text appears escaped inside the message.
        QVERIFY2(message.contains(QStringLiteral("&lt;b&gt;Disk&lt;/b&gt; &lt;a href=&quot;https://elsewhere.example/&quot;&gt;full&lt;/a&gt;")),
            qPrintable(message));
        // Not a single raw '<' anywhere, so the bar's own surrounding text carries no markup
        // either.
        QVERIFY(!message.contains(QLatin1Char('<')));
        _fx->server->resetFaults();
    }

    void overlap_data()
    {
        QTest::addColumn<OverlapRow>("row");
        // One message covers choosing /Photos itself, the root that contains it, and the "Pho"
        // row; %L is filled in by overlap.
        const QString first = QStringLiteral("Please choose a different location. /Photos/ is already being synced to %L.");
        QTest::newRow("/Photos") << OverlapRow { .chosen = QStringLiteral("Photos"), .warning = first };
        QTest::newRow("/Photos/2020") << OverlapRow { .chosen = QStringLiteral("Photos/2020"),
            .warning = QStringLiteral("You are already syncing the subfolder /Photos/2020 at %L.") };
        QTest::newRow("/") << OverlapRow { .chosen = QStringLiteral("/"), .warning = first };
        QTest::newRow("/Pho") << OverlapRow { .chosen = QStringLiteral("Pho"), .warning = first };
        // /Photos2 is synced only by the second account, so choosing it gives no warning.
        QTest::newRow("/Photos2") << OverlapRow { .chosen = QStringLiteral("Photos2") };
    }

    // A choice overlapping a synced folder of the account warns and still lets the user on;
    // the folders of another account are never compared.
    void overlap()
    {
        QFETCH(OverlapRow, row);
        auto &server = *_fx->server;
        // Both folders are made after init, so they first appear in the root listing that
        // remotePage() starts.
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Pho")));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Photos2")));
        auto *synced = _fx->addFolder(QStringLiteral("Synced"), QStringLiteral("/Photos"));
        QVERIFY(synced);
        auto other = AccountFixture::makeAccount(server);
        other->setId(QStringLiteral("2"));
        AccountStatePtr otherState(new AccountFixture::CountingState(other));
        // The second account's state lives in this local pointer for the test's length; its folder
        // at /Photos2 must not be compared with this account's choice.
        QVERIFY(_fx->addFolder(QStringLiteral("Foreign"), QStringLiteral("/Photos2"), QString(), otherState.data()));

        FolderWizard wizard(_fx->account);
        auto *page = remotePage(wizard);
        QVERIFY(page);
        auto *t = tree(page);
        // remotePage() only waits for Photos, so this waits separately until Photos2 is in the
        // tree.
        QTRY_VERIFY_WITH_TIMEOUT(item(t, QStringLiteral("Photos2")), TestUtils::scaledMs(15000));
        // A nested choice needs Photos expanded and listed before its item exists.
        if (row.chosen.contains(QLatin1Char('/')) && row.chosen != QLatin1String("/")) {
            item(t, QStringLiteral("Photos"))->setExpanded(true);
            QTRY_VERIFY_WITH_TIMEOUT(item(t, row.chosen), TestUtils::scaledMs(15000));
        }
        // Hides the bar so that its visibility after the selection reflects this choice alone.
        snackBar(page)->hide();
        // Selecting an item runs the overlap check right away; it warns but the page stays
        // complete.
        t->setCurrentItem(row.chosen == QLatin1String("/") ? t->topLevelItem(0) : item(t, row.chosen));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), row.chosen == QLatin1String("/") ? row.chosen : QLatin1Char('/') + row.chosen);
        QCOMPARE(snackBar(page)->isHidden(), row.warning.isEmpty());
        if (!row.warning.isEmpty()) {
            QString expected = row.warning;
            expected.replace(QStringLiteral("%L"), synced->cleanPath());
            // The bar's text is the escaped warning, except that the comparison turns "&amp;" back
            // into '&' before matching.
            QCOMPARE(snackBar(page)->message(), Utility::escape(expected).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
        }
    }

    void selectiveSyncOption_data()
    {
        QTest::addColumn<bool>("experimental");
        QTest::newRow("experimental options off") << false;
        QTest::newRow("experimental options on") << true;
    }

    // The virtual-files row exists only where offered; finishing hands on the tree's black
    // list (or none with virtual files in the desktop's native mode).
    void selectiveSyncOption()
    {
        QFETCH(bool, experimental);
        // Writes the option to the config file before the wizard exists, since the page decides on
        // the virtual-files box when it is built.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("showExperimentalOptions"), experimental);
        const auto best = bestAvailableVfsMode();
        FolderWizard wizard(_fx->account);
        // Sets the target directly, so the test can use the selective-sync page without going
        // through the first two pages.
        wizard.setProperty("targetPath", QStringLiteral("/Photos"));
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(2));
        auto *box = page->findChild<QCheckBox *>();
        // The box exists only with experimental options on and a virtual-files mode other than Off
        // available.
        QCOMPARE(box != nullptr, experimental && best != Vfs::Off);
        page->initializePage();
        auto *widget = page->findChild<SelectiveSyncWidget *>();
        // Waits for the tree of /Photos to show its two years.
        QTRY_VERIFY_WITH_TIMEOUT(widget->tree()->topLevelItem(0) && widget->tree()->topLevelItem(0)->childCount() == 2, TestUtils::scaledMs(15000));
        QCOMPARE(widget->tree()->topLevelItem(0)->text(0), QStringLiteral("Photos"));
        // Unchecking the first child, 2020, must make the black list "2020/", relative to the
        // target and ending in '/'.
        widget->tree()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);

        if (box) {
            QVERIFY(!box->isChecked());
            // The experimental question declined: the box unchecked, the tree usable again.
            ModalDriver driver([](QWidget *w) {
                if (auto *question = qobject_cast<QMessageBox *>(w)) {
                    for (auto *button : question->buttons()) {
                        if (button->text() == QLatin1String("Stay safe")) {
                            button->click();
                        }
                    }
                }
            });
            box->click();
            // Right after the click the tree is disabled and stays so until the question is
            // answered; once the answer is no, the box ends up unchecked and the tree enabled.
            QVERIFY(!widget->isEnabled());
            QTRY_VERIFY(!box->isChecked());
            QVERIFY(widget->isEnabled());
            // A click on the label toggles the box as a click on it would.
            auto *label = page->findChild<ClickableLabel *>();
            // The label click raises the same question, and the driver declines it again, so the
            // box stays unchecked.
            QTest::mouseClick(label, Qt::LeftButton);
            QTRY_VERIFY(!box->isChecked());
            QVERIFY(label->text().endsWith(QStringLiteral("(experimental)")));
        }
        // validatePage() stores the black list and the virtual-files choice as wizard properties
        // for the code that builds the folder.
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList { QStringLiteral("2020/") });
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
    }

    // Each page's heading and the first page's description, in English and spelled right.
    void pageTexts()
    {
        FolderWizard wizard(_fx->account);
        const QString app = Theme::instance()->appNameGUI();
        // Reads the heading label named "subTitle" on the given page.
        const auto subTitle = [&wizard](int page) { return wizard.page(page)->findChild<QLabel *>(QStringLiteral("subTitle"))->text(); };
        QCOMPARE(subTitle(0), QStringLiteral("Step 1 of 3: Select local folder"));
        QCOMPARE(subTitle(1), QStringLiteral("Step 2 of 3: Directory in your %1").arg(app));
        QCOMPARE(subTitle(2), QStringLiteral("Step 3 of 3: Selective synchronization"));
        QCOMPARE(wizard.page(0)->findChild<QLabel *>(QStringLiteral("description"))->text(),
            QStringLiteral("Select a folder on your hard drive that should be permanently connected to your %1. All files and "
                           "subfolders are automatically uploaded and synchronized")
                .arg(app));
    }

    // The whole account: the tree's root is named after the application.
    void selectiveSyncWholeAccount()
    {
        FolderWizard wizard(_fx->account);
        // The target "/" means the whole account.
        wizard.setProperty("targetPath", QStringLiteral("/"));
        auto *page = qobject_cast<FolderWizardSelectiveSync *>(wizard.page(2));
        page->initializePage();
        auto *widget = page->findChild<SelectiveSyncWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(widget->tree()->topLevelItem(0), TestUtils::scaledMs(15000));
        // Here the root carries appName(), not the appNameGUI() that the remote-path tree uses.
        QCOMPARE(widget->tree()->topLevelItem(0)->text(0), Theme::instance()->appName());
        QVERIFY(page->validatePage());
        // Nothing was unchecked, so the black list is empty.
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
    }
};

// Creates the application and runs the private slots in order, each test function once per data
// row with init and cleanup around it; the moc include is needed because the Q_OBJECT class lives
// in this file.
QTEST_MAIN(TestFolderWizard)
#include "test_folderwizard.moc"
