// The selective-sync widget against the loopback server: the tree with sizes, check-box
// propagation, the black list and size estimate it builds, encrypted folders, listing errors;
// and the dialog of an existing folder writing the journal and scheduling the folder.

#include "folderfixture.h"
#include "qmltestloader.h"
#include "waiting.h"

#include "folders/folder.h"
#include "settings/selectivesyncdialog.h"
#include "settings/selectivesyncwidget.h"
#include "utility.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace TWC;

namespace {

// One row of checks_data: the black list the widget starts from, the items to expand and at most
// one item to set to `state`. It also holds the expected check state of some items by path and the
// sorted list buildBlackList must return.
struct CheckRow
{
    QStringList previous {};
    QStringList expand {}; // items expanded (and listed) first
    // checks() decides by isNull: a row that never sets toggle leaves it null, and nothing is
    // toggled. The literal "" is empty but not null, so it toggles the top item.
    QString toggle {}; // "" is the top item
    Qt::CheckState state = Qt::Checked;
    // Keys are paths as item() takes them; only the items named here are compared.
    QMap<QString, Qt::CheckState> expected {};
    QStringList blackList {};
};

} // namespace

// Lets QTest::addColumn<CheckRow> and QFETCH carry the struct.
Q_DECLARE_METATYPE(CheckRow)

class TestSelectiveSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // Reset in cleanup before _fx, so the widget is destroyed while the account it was built with
    // still exists.
    std::unique_ptr<SelectiveSyncWidget> _widget;

    // The single top item stands for the selected folder itself; it is nullptr until the first
    // listing has arrived.
    QTreeWidgetItem *top() { return _widget->tree()->topLevelItem(0); }

    // "A/B" -> its item; "" the top item.
    QTreeWidgetItem *item(const QString &path)
    {
        // Walks the path one name at a time from the top item, matching column 0. For "A/B" it
        // goes from the top item to child "A", then to its child "B". It gives nullptr when a part
        // is missing or its parent has not been listed yet; if two children share a name, the last
        // one wins.
        QTreeWidgetItem *current = top();
        if (path.isEmpty() || !current) {
            return current;
        }
        for (const auto &part : path.split(QLatin1Char('/'))) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; current && i < current->childCount(); ++i) {
                if (current->child(i)->text(0) == part) {
                    next = current->child(i);
                }
            }
            current = next;
        }
        return current;
    }

    // Builds a new widget for the server folder "/Docs", starting from `previous` as the black
    // list. It returns true once the top item has at least one child, or false after the scaled 15
    // s.
    bool open(const QStringList &previous)
    {
        _widget = std::make_unique<SelectiveSyncWidget>(_fx->account);
        _widget->setFolderAndBlackList(QStringLiteral("/Docs"), QStringLiteral("Docs"), previous);
        return QTest::qWaitFor([&] { return top() && top()->childCount() > 0; }, TestUtils::scaledMs(15000));
    }

    // Expanding an item makes the widget list it from the server. The wait ends when at least
    // `children` items are present, or fails on timeout; a missing item fails at once.
    bool expandAndWait(const QString &path, int children)
    {
        auto *it = item(path);
        if (!it) {
            return false;
        }
        it->setExpanded(true);
        return QTest::qWaitFor([&] { return it->childCount() >= children; }, TestUtils::scaledMs(15000));
    }

    // Texts in the tree's current order, which the sorting checks depend on.
    QStringList childTexts(QTreeWidgetItem *parent)
    {
        QStringList texts;
        for (int i = 0; i < parent->childCount(); ++i) {
            texts << parent->child(i)->text(0);
        }
        return texts;
    }

private slots:
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->connect();
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        const auto user = server.user();
        // Docs holds A (B with a 3000-byte file, C empty), Photo/x, Photos (5000 bytes, plus
        // 2020), Z (1000 bytes), Enc/inner and the 100-byte top.txt; Empty has nothing. Photo and
        // Photos share a prefix, which one checks row uses to show that entries stay with their
        // own folder.
        for (const auto *dir : { "Docs", "Docs/A", "Docs/A/B", "Docs/A/C", "Docs/Photo", "Docs/Photo/x", "Docs/Photos", "Docs/Photos/2020",
                 "Docs/Z", "Docs/Enc", "Docs/Enc/inner", "Empty" }) {
            QVERIFY(server.makeDir(user, QLatin1String(dir)));
        }
        QVERIFY(server.putFile(user, QStringLiteral("Docs/A/B/b.bin"), QByteArray(3000, 'b')));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/Photos/p.bin"), QByteArray(5000, 'p')));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/Z/z.bin"), QByteArray(1000, 'z')));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/top.txt"), QByteArray(100, 't')));
        // Marks Docs/Enc as encrypted through a server property; the widget then shows it without
        // children.
        QVERIFY(server.setProperties(user, QStringLiteral("Docs/Enc"), QJsonObject { { QStringLiteral("vy:is-encrypted"), QStringLiteral("1") } }));
    }

    void cleanup()
    {
        _widget.reset();
        _fx.reset();
    }

    // The first level with sizes, sortable by bytes; an encrypted sub-folder shows without
    // children; a fully checked tree estimates the folder's whole size.
    void treeWithSizes()
    {
        QVERIFY(open({}));
        const auto names = QStringList { QStringLiteral("A"), QStringLiteral("Enc"), QStringLiteral("Photo"), QStringLiteral("Photos"), QStringLiteral("Z") };
        QCOMPARE(childTexts(top()), names);
        QCOMPARE(item(QStringLiteral("A"))->text(1), Utility::octetsToString(3000));
        QCOMPARE(item(QStringLiteral("Photos"))->data(1, Qt::UserRole).toLongLong(), 5000);
        QCOMPARE(top()->checkState(0), Qt::Checked);
        // Every item is checked, so the estimate is all the file bytes below Docs: 3000 + 5000 +
        // 1000 + 100 = 9100, including top.txt at the folder's own level.
        QCOMPARE(_widget->estimateSelectedSize(), 3000 + 5000 + 1000 + 100);

        // Column 1 sorts by the byte count kept in Qt::UserRole. mid(2) skips the two zero-size
        // items, whose order between themselves is not fixed.
        _widget->tree()->sortByColumn(1, Qt::AscendingOrder);
        // 0, 0, 1000 (shown "1000 B" or "1 KB": text order would differ), 3000, 5000
        const auto bySize = childTexts(top());
        QCOMPARE(bySize.mid(2), (QStringList { QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("Photos") }));
        // Name order again before the screenshot.
        _widget->tree()->sortByColumn(0, Qt::AscendingOrder);

        // Enc is expanded without waiting, and A's listing is then awaited. Enc still having no
        // children afterwards shows the widget lists nothing below an encrypted folder.
        item(QStringLiteral("Enc"))->setExpanded(true);
        QVERIFY(expandAndWait(QStringLiteral("A"), 2));
        QCOMPARE(item(QStringLiteral("Enc"))->childCount(), 0);
        const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
        QDir().mkpath(folder);
        _widget->resize(600, 500);
        _widget->grab().save(folder + QStringLiteral("/settings-selectivesync.png"));
    }

    void checks_data()
    {
        QTest::addColumn<CheckRow>("c");
        // A root entry "/" stands for every sub-folder: each first-level item is unchecked. The
        // top item shows partially checked, and the list built names each first-level folder
        // instead of the root.
        QTest::newRow("previous root entry: all top-level folders") << CheckRow {
            .previous = { QStringLiteral("/") },
            .expected = { { "", Qt::PartiallyChecked }, { "A", Qt::Unchecked }, { "Z", Qt::Unchecked } },
            .blackList = { "A/", "Enc/", "Photo/", "Photos/", "Z/" },
        };
        // Neither Photo nor Photos is ever expanded: each stays partial with its old entry, and
        // Photo/x/ is not counted under Photos despite the shared prefix.
        QTest::newRow("never expanded partial folder keeps only its own entries") << CheckRow {
            .previous = { QStringLiteral("Photo/x/"), QStringLiteral("Photos/2020/") },
            .expected = { { "Photo", Qt::PartiallyChecked }, { "Photos", Qt::PartiallyChecked }, { "A", Qt::Checked } },
            .blackList = { "Photo/x/", "Photos/2020/" },
        };
        // A/B was black-listed. After A is expanded and B checked, both of A's children are
        // checked, so A and the top item become checked and the list is empty.
        QTest::newRow("last child checked checks the parent") << CheckRow {
            .previous = { QStringLiteral("A/B/") }, .expand = { "A" }, .toggle = "A/B", .state = Qt::Checked,
            .expected = { { "", Qt::Checked }, { "A", Qt::Checked }, { "A/C", Qt::Checked } },
        };
        // Unchecking C under a checked A makes A and the top item partial; only A/C/ is listed.
        QTest::newRow("unchecking under a checked parent") << CheckRow {
            .expand = { "A" }, .toggle = "A/C", .state = Qt::Unchecked,
            .expected = { { "", Qt::PartiallyChecked }, { "A", Qt::PartiallyChecked }, { "A/B", Qt::Checked } },
            .blackList = { "A/C/" },
        };
        // Unchecking the top item unchecks every item below it, yet the top item itself shows
        // partially checked.
        QTest::newRow("the top item is never unchecked") << CheckRow {
            .expand = { "A" }, .toggle = "", .state = Qt::Unchecked,
            .expected = { { "", Qt::PartiallyChecked }, { "A", Qt::Unchecked }, { "A/B", Qt::Unchecked } },
            .blackList = { "A/", "Enc/", "Photo/", "Photos/", "Z/" },
        };
    }

    // Check states from the previous list, their propagation, and the list they build.
    void checks()
    {
        QFETCH(CheckRow, c);
        QVERIFY(open(c.previous));
        for (const auto &path : std::as_const(c.expand)) {
            // Waits for at least one child of each expanded item, so the toggle and the expected
            // paths below can be found.
            QVERIFY(expandAndWait(path, 1));
        }
        if (!c.toggle.isNull()) {
            item(c.toggle)->setCheckState(0, c.state);
        }
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            QVERIFY2(item(it.key()), qPrintable(it.key()));
            QCOMPARE(item(it.key())->checkState(0), it.value());
        }
        // Sorted because buildBlackList's order is not part of what is tested.
        auto blackList = _widget->buildBlackList();
        blackList.sort();
        QCOMPARE(blackList, c.blackList);
    }

    // A never-expanded partial branch has no size: the estimate is -1; once expanded it counts.
    void estimates()
    {
        // With A/C/ black-listed, A is partial and its children are unknown until listed, so its
        // size cannot be counted and the estimate is -1. After A is expanded, B's 3000 counts and
        // C is empty, so the total is 9100 again. Unchecking Photos then removes 5000, leaving
        // 4100.
        QVERIFY(open({ QStringLiteral("A/C/") }));
        QCOMPARE(item(QStringLiteral("A"))->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(_widget->estimateSelectedSize(), -1);
        QVERIFY(expandAndWait(QStringLiteral("A"), 2));
        QCOMPARE(_widget->estimateSelectedSize(), 3000 + 5000 + 1000 + 100);
        item(QStringLiteral("Photos"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(_widget->estimateSelectedSize(), 3000 + 1000 + 100);
    }

    void listingTexts_data()
    {
        QTest::addColumn<QString>("folder");
        // The ListingFault is carried as an int, because -1 has to mean that no fault is injected;
        // listingTexts casts it back.
        QTest::addColumn<int>("fault"); // -1: none
        QTest::addColumn<QString>("text");
        // A listing answered NotFound reads like a folder with no sub-folders, while a Forbidden
        // answer shows the error text.
        QTest::newRow("not found") << QStringLiteral("Docs") << int(TestUtils::TestServer::ListingFault::NotFound)
                                   << QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("refused") << QStringLiteral("Docs") << int(TestUtils::TestServer::ListingFault::Forbidden)
                                 << QStringLiteral("An error occurred while loading the list of sub folders.");
        QTest::newRow("no sub-folders") << QStringLiteral("Empty") << -1 << QStringLiteral("No subfolders currently on the server.");
    }

    void listingTexts()
    {
        QFETCH(QString, folder);
        QFETCH(int, fault);
        QFETCH(QString, text);
        if (fault >= 0) {
            QVERIFY(_fx->server->injectListingFault(_fx->server->user(), folder, TestUtils::TestServer::ListingFault(fault)));
        }
        _widget = std::make_unique<SelectiveSyncWidget>(_fx->account);
        _widget->setFolderAndBlackList(folder, folder, {});
        // Checked before any event runs: the listing is asynchronous, so the label still shows its
        // loading text.
        QCOMPARE(_widget->loadingLabel()->text(), QStringLiteral("Loading …"));
        QTRY_COMPARE_WITH_TIMEOUT(_widget->loadingLabel()->text(), text, TestUtils::scaledMs(15000));
        // No top item is created in any of these cases, not even for the reachable empty folder.
        QVERIFY(!top());
    }

    // OK on the dialog of an existing folder writes the list, schedules the changed paths for
    // discovery and the folder at once; without a change it still schedules the folder.
    void dialogOfAFolder()
    {
        auto *folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        // The journal starts with Z/ black-listed, which the dialog must read back as the previous
        // list.
        QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("Z/") }));
        SelectiveSyncDialog dialog(_fx->account, folder);
        // OK is enabled even before the listing has arrived.
        QVERIFY(dialog.okButton()->isEnabled());
        auto *tree = dialog.widget()->tree();
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0; }, TestUtils::scaledMs(15000)));
        QCOMPARE(dialog.previousBlackList(), QStringList { QStringLiteral("Z/") });
        // Unchecks A by walking the top item's children, since the dialog's tree is not the widget
        // that item() walks.
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) {
            auto *child = tree->topLevelItem(0)->child(i);
            if (child->text(0) == QLatin1String("A")) {
                child->setCheckState(0, Qt::Unchecked);
            }
        }
        dialog.okButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        bool ok = false;
        auto list = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        list.sort();
        // The new list keeps Z/ from the journal and adds the unchecked A/.
        QCOMPARE(list, (QStringList { QStringLiteral("A/"), QStringLiteral("Z/") }));
        // The folder is queued exactly once after OK.
        QCOMPARE(_fx->folderMan->scheduleQueue(), QList<Folder *> { folder });
    }
};

QTEST_MAIN(TestSelectiveSync)
#include "test_selectivesync.moc"
