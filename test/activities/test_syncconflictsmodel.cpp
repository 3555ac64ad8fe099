// The rows of the resolve-conflicts dialog over conflicts of a real sync run against the test
// server: what each row shows, the ticks and the all-ticked flags, and each solution applied to
// the files on disk.

#include "activities/syncconflictsmodel.h"

#include "traywindowfixture.h"

#include "folders/folder.h"

#include "desktopsession.h"
#include "folderfixture.h"
#include "modaldriver.h"
#include "waiting.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using Roles = SyncConflictsModel::SyncConflictRoles;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sides of a row to tick: the local version (the conflict copy), the server version (the base).
struct Ticks
{
    bool local = false;
    bool server = false;
};

struct ApplyCase
{
    Ticks ticks {};
    // What the base file then holds, and whether the conflict copy is still there.
    QByteArray baseContent {};
    bool copyKept = false;
    // For "keep both": the local version's new, numbered name.
    QString numberedName {};
};

} // namespace

Q_DECLARE_METATYPE(ApplyCase)

class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _f;
    Folder *_folder = nullptr;
    // The conflicts of the last run, one activity each, in name order.
    ActivityList _conflicts;

    // Synchronises the names once from the server, changes both sides and synchronises again:
    // each name then has a conflict copy with the local content and a journal record.
    bool makeConflicts(const QStringList &names)
    {
        auto &server = *_f->server;
        for (const auto &name : names) {
            if (!server.putFile(server.user(), QStringLiteral("/") + name, "base " + name.toUtf8())) {
                return false;
            }
        }
        if (!syncOnce()) {
            return false;
        }
        for (const auto &name : names) {
            QFile local(_folder->path() + name);
            if (!local.open(QIODevice::WriteOnly) || local.write("local version of " + name.toUtf8()) < 0) {
                return false;
            }
            local.close();
            if (!server.putFile(server.user(), QStringLiteral("/") + name, "server version of " + name.toUtf8() + " longer")) {
                return false;
            }
        }
        if (!syncOnce()) {
            return false;
        }
        _conflicts.clear();
        auto entries = QDir(_folder->path()).entryList({ QStringLiteral("*(conflicted copy*") }, QDir::Files, QDir::Name);
        for (const auto &entry : std::as_const(entries)) {
            Activity conflict;
            conflict.type = Activity::SyncFileItemType;
            conflict.id = -(_conflicts.size() + 1);
            conflict.folder = _folder->alias();
            conflict.file = entry;
            conflict.subject = entry;
            _conflicts.append(conflict);
        }
        return _conflicts.size() == names.size();
    }

    bool syncOnce()
    {
        QSignalSpy finished(_folder, &Folder::syncFinished);
        _f->folderMan->setSyncEnabled(true);
        _f->folderMan->scheduleFolderForImmediateSync(_folder);
        return finished.wait(TestUtils::scaledMs(30000));
    }

private slots:
    void initTestCase() { TestUtils::startOnDesktop({ { "testDialog" } }); }

    void init()
    {
        _f = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_f->isValid());
        _f->connect();
        _folder = _f->addFolder(QStringLiteral("conflicts"));
        QVERIFY(_folder);
    }

    void cleanup()
    {
        _conflicts.clear();
        _folder = nullptr;
        _f.reset();
    }

    // Each row shows the base file's name, both sizes and dates and a file icon of each path.
    void testRows()
    {
        QVERIFY(makeConflicts({ QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model);
        model.setConflictActivities(_conflicts);
        QCOMPARE(model.rowCount(), 2);
        const auto row = model.index(0);
        QCOMPARE(row.data(int(Roles::ExistingFileName)).toString(), QStringLiteral("a.txt"));
        const QString base = _folder->path() + QStringLiteral("a.txt");
        const QString copy = _folder->path() + _conflicts.first().file;
        QCOMPARE(row.data(int(Roles::ExistingSize)).toString(),
            QLocale().formattedDataSize(QFileInfo(base).size(), 2, QLocale::DataSizeIecFormat));
        QCOMPARE(row.data(int(Roles::ConflictSize)).toString(),
            QLocale().formattedDataSize(QFileInfo(copy).size(), 2, QLocale::DataSizeIecFormat));
        QVERIFY(row.data(int(Roles::ExistingSize)) != row.data(int(Roles::ConflictSize)));
        QCOMPARE(row.data(int(Roles::ExistingDate)).toString(), QFileInfo(base).lastModified().toString(Qt::TextDate));
        QVERIFY(!row.data(int(Roles::ConflictDate)).toString().isEmpty());
        QCOMPARE(row.data(int(Roles::ExistingPreviewUrl)).toUrl().toString(),
            QStringLiteral("image://tray-image-provider/:/fileicon") + base);
        QCOMPARE(row.data(int(Roles::ConflictPreviewUrl)).toUrl().toString(),
            QStringLiteral("image://tray-image-provider/:/fileicon") + copy);
        QVERIFY(!row.data(int(Roles::ExistingSelected)).toBool());
        QCOMPARE(model.roleNames().value(int(Roles::ConflictPreviewUrl)), QByteArray("conflictPreviewUrl"));
        QCOMPARE(int(Roles::ExistingFileName), 256);
    }

    // Ticking every row one by one sets the all-flag, unticking one clears it; the all-boxes tick
    // every row; the same list again keeps the ticks, another list starts unticked.
    void testTicks()
    {
        QVERIFY(makeConflicts({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") }));
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model);
        model.setConflictActivities(_conflicts);
        QSignalSpy allExisting(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!model.allExistingsSelected());
            QVERIFY(model.setData(model.index(row), true, int(Roles::ExistingSelected)));
        }
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(allExisting.size(), 1);
        QVERIFY(model.setData(model.index(1), false, int(Roles::ExistingSelected)));
        QVERIFY(!model.allExistingsSelected());
        QVERIFY(!model.setData(model.index(1), true, int(Roles::ExistingFileName)));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.selectAllConflicting(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(model.allConflictingSelected());
        for (int row = 0; row < 3; ++row) {
            QVERIFY(model.index(row).data(int(Roles::ConflictSelected)).toBool());
        }

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setConflictActivities(_conflicts);
        QCOMPARE(reset.size(), 0);
        QVERIFY(model.index(0).data(int(Roles::ConflictSelected)).toBool());

        model.setConflictActivities(_conflicts.mid(1));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(!model.index(0).data(int(Roles::ConflictSelected)).toBool());
        QVERIFY(model.allConflictingSelected());
    }

    void testApply_data()
    {
        QTest::addColumn<ApplyCase>("c");
        QTest::newRow("keep local") << ApplyCase { .ticks = { .local = true }, .baseContent = "local version of a.txt" };
        QTest::newRow("keep server") << ApplyCase { .ticks = { .server = true }, .baseContent = "server version of a.txt longer" };
        QTest::newRow("keep both") << ApplyCase { .ticks = { .local = true, .server = true },
            .baseContent = "server version of a.txt longer", .numberedName = QStringLiteral("a_1.txt") };
        QTest::newRow("nothing ticked") << ApplyCase { .baseContent = "server version of a.txt longer", .copyKept = true };
    }

    // Each solution on the first row acts on the files; the second row, unticked, is untouched.
    void testApply()
    {
        QFETCH(ApplyCase, c);
        QVERIFY(makeConflicts({ QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
        SyncConflictsModel model;
        model.setConflictActivities(_conflicts);
        model.setData(model.index(0), c.ticks.local, int(Roles::ConflictSelected));
        model.setData(model.index(0), c.ticks.server, int(Roles::ExistingSelected));
        const QString copyA = _folder->path() + _conflicts.at(0).file;
        const QString copyB = _folder->path() + _conflicts.at(1).file;
        const QByteArray localA = contentOf(copyA);

        TestUtils::ModalDriver driver([](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            QVERIFY(box);
            // Two rows make a bulk solution: the question offers "Yes to all".
            QVERIFY(box->button(QMessageBox::YesToAll));
            box->button(QMessageBox::Yes)->click();
        });
        model.applySolution();
        QCOMPARE(driver.shown(), c.ticks.server && !c.ticks.local ? 1 : 0);

        QCOMPARE(contentOf(_folder->path() + QStringLiteral("a.txt")), c.baseContent);
        QCOMPARE(QFileInfo::exists(copyA), c.copyKept);
        if (!c.numberedName.isEmpty()) {
            QCOMPARE(contentOf(_folder->path() + c.numberedName), localA);
        }
        QVERIFY(QFileInfo::exists(copyB));
        QCOMPARE(contentOf(_folder->path() + QStringLiteral("b.txt")), QByteArray("server version of b.txt longer"));
    }

    // "Yes to all" given for the first row's question is carried to the next rows: one question.
    void testYesToAllCarriesOver()
    {
        QVERIFY(makeConflicts({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") }));
        SyncConflictsModel model;
        model.setConflictActivities(_conflicts);
        model.selectAllExisting(true);
        TestUtils::ModalDriver driver([](QWidget *window) {
            qobject_cast<QMessageBox *>(window)->button(QMessageBox::YesToAll)->click();
        });
        model.applySolution();
        QCOMPARE(driver.shown(), 1);
        for (const auto &conflict : std::as_const(_conflicts)) {
            QVERIFY2(!QFileInfo::exists(_folder->path() + conflict.file), qPrintable(conflict.file));
        }
    }

    // A row whose base file the journal cannot name, or whose folder is gone, is listed but
    // never resolved: the solver never gets the folder root or an empty path.
    void testUnknownBaseIsNotResolved()
    {
        QVERIFY(makeConflicts({ QStringLiteral("a.txt") }));
        // A file the journal knows no base of (nor does its name), and a conflict of a folder
        // that is gone.
        const QString stray = QStringLiteral("stray.txt");
        QFile strayFile(_folder->path() + stray);
        QVERIFY(strayFile.open(QIODevice::WriteOnly));
        strayFile.write("stray");
        strayFile.close();
        ActivityList conflicts = _conflicts;
        Activity unknown = _conflicts.first();
        unknown.id = -10;
        unknown.file = stray;
        conflicts.append(unknown);
        Activity orphan = unknown;
        orphan.id = -11;
        orphan.folder = QStringLiteral("gone");
        conflicts.append(orphan);

        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model);
        model.setConflictActivities(conflicts);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(2).data(int(Roles::ExistingFileName)).toString(), QString());
        // Keeping the local versions would move the stray copy over its base: here the root.
        model.selectAllConflicting(true);
        TestUtils::ModalDriver driver([](QWidget *window) { window->close(); });
        model.applySolution();
        QCOMPARE(driver.shown(), 0);
        QVERIFY(QFileInfo(_folder->path()).isDir());
        QCOMPARE(contentOf(_folder->path() + stray), QByteArray("stray"));
        // The known conflict was resolved.
        QCOMPARE(contentOf(_folder->path() + QStringLiteral("a.txt")), QByteArray("local version of a.txt"));
        QVERIFY(!QFileInfo::exists(_folder->path() + _conflicts.first().file));
    }

    // The dialog on a desktop over two real conflicts: both rows, light and dark; the all-box
    // of the local versions ticks every row and resolving keeps them, then the dialog goes.
    void testDialog()
    {
        if (!TestUtils::runOnDesktop("testDialog")) {
            return;
        }
        using namespace TrayWindowFixture;
        Engine engine;
        QVERIFY(makeConflicts({ QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
        Systray::instance()->createResolveConflictsDialog(_conflicts);
        QPointer<QQuickWindow> window;
        for (auto *top : QGuiApplication::topLevelWindows()) {
            if (QByteArray(top->metaObject()->className()).startsWith("ResolveConflictsDialog")) {
                window = qobject_cast<QQuickWindow *>(top);
            }
        }
        QVERIFY2(window, qPrintable(engine.loader->warnings().join(QLatin1Char('\n'))));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *list = findItem(window, QStringLiteral("conflictList"));
        TWC_TRY_COMPARE(list->property("count").toInt(), 2);
        for (const bool dark : { false, true }) {
            QVERIFY(setDarkMode(dark));
            QTest::qWait(0);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window, QStringLiteral("tray-resolve-conflicts-") + lookName(dark)).isEmpty());
        }
        QVERIFY(setDarkMode(false));
        auto *allLocal = findItem(window, QStringLiteral("allLocalVersions"));
        click(allLocal);
        QTRY_VERIFY(allLocal->property("checked").toBool());
        auto *model = window->findChild<SyncConflictsModel *>(QStringLiteral("conflictsModel"));
        QVERIFY(model);
        QVERIFY(model->index(1).data(int(Roles::ConflictSelected)).toBool());
        click(findItem(window, QStringLiteral("resolveConflictsButton")));
        QTRY_VERIFY(!window);
        for (const auto &name : { QStringLiteral("a.txt"), QStringLiteral("b.txt") }) {
            QCOMPARE(contentOf(_folder->path() + name), QByteArray("local version of " + name.toUtf8()));
        }
        for (const auto &conflict : std::as_const(_conflicts)) {
            QVERIFY(!QFileInfo::exists(_folder->path() + conflict.file));
        }
        TWC_VERIFY_NO_QML_WARNINGS(*engine.loader);
    }
};

QTEST_MAIN(TestSyncConflictsModel)
#include "test_syncconflictsmodel.moc"
