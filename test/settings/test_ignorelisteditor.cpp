// The ignore-pattern table and the ignore-list editor: files read into rows and written back
// (also through the exclusion rules that read them), the built-in rows, the buttons, Restore
// Defaults, and what OK does to the folders, also when the file cannot be written.

#include "folderfixture.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "waiting.h"

#include "config/configfile.h"
#include "excludedfiles.h"
#include "folders/folder.h"
#include "settings/ignorelisteditor.h"
#include "settings/ignorelisttablewidget.h"
#include "syncjournaldb.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace TWC;
using TestUtils::ModalDriver;

namespace {

struct Row
{
    QString pattern;
    bool deletable = false;
    bool operator==(const Row &) const = default;
};

struct RoundTrip
{
    QByteArray file {};
    QList<Row> typed {}; // appended by hand after reading
    QList<Row> rows {}; // the table after reading and typing
    QByteArray written {};
    QList<Row> reread {}; // the written file read again
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QTableWidget *tableOf(QWidget *w)
{
    return w->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QList<Row> rowsOf(QWidget *w, bool editableOnly = true)
{
    QList<Row> rows;
    auto *table = tableOf(w);
    for (int r = 0; r < table->rowCount(); ++r) {
        if (editableOnly && !(table->item(r, 0)->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        rows.append({ table->item(r, 0)->text(), table->item(r, 1)->checkState() == Qt::Checked });
    }
    return rows;
}

QPushButton *button(QWidget *w, const char *name)
{
    return w->findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

Q_DECLARE_METATYPE(RoundTrip)

namespace QTest {
template <>
char *toString(const Row &row)
{
    return qstrdup(qPrintable(QStringLiteral("[%1|%2]").arg(row.pattern, row.deletable ? QStringLiteral("del") : QStringLiteral("keep"))));
}
} // namespace QTest

class TestIgnoreListEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    QString _userList;

    [[nodiscard]] bool allScheduledForFullDiscovery() const
    {
        const auto folders = _fx->folderMan->map().values();
        for (auto *folder : folders) {
            if (!_fx->folderMan->scheduleQueue().contains(folder)) {
                return false;
            }
            SyncJournalFileRecord dir;
            if (!folder->journalDb().getFileRecord(QStringLiteral("Sub"), &dir) || dir._etag != "_invalid_") {
                return false;
            }
        }
        return !folders.isEmpty();
    }

    // Two folders, each synced once so that their journals know a directory.
    void twoSyncedFolders()
    {
        auto &server = *_fx->server;
        for (const auto &name : { QStringLiteral("One"), QStringLiteral("Two") }) {
            QVERIFY(server.makeDir(server.user(), name));
            QVERIFY(server.makeDir(server.user(), name + QStringLiteral("/Sub")));
            auto *folder = _fx->addFolder(name, QLatin1Char('/') + name);
            QVERIFY(folder);
            _fx->folderMan->scheduleFolder(folder);
            QSignalSpy finished(folder, &Folder::syncFinished);
            _fx->folderMan->setSyncEnabled(true);
            QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
            _fx->folderMan->setSyncEnabled(false);
            QTRY_VERIFY(!folder->isSyncRunning());
        }
        QTRY_VERIFY(_fx->folderMan->scheduleQueue().isEmpty());
    }

private slots:
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->connect();
        _fx->folderMan->setSyncEnabled(false);
        _userList = ConfigFile().excludeFile(ConfigFile::UserScope);
        QVERIFY(!_userList.isEmpty());
    }

    void cleanup()
    {
        _fx.reset();
    }

    void roundTrip_data()
    {
        QTest::addColumn<RoundTrip>("c");
        QTest::newRow("comment skipped") << RoundTrip { .file = "# note\na\n", .rows = { { "a" } }, .written = "a\n", .reread = { { "a" } } };
        QTest::newRow("] alone") << RoundTrip { .file = "]\n", .rows = { { "", true } }, .written = "]\n", .reread = { { "", true } } };
        QTest::newRow("checked # pattern") << RoundTrip { .file = "]#x\n", .rows = { { "#x", true } }, .written = "]#x\n", .reread = { { "#x", true } } };
        QTest::newRow("typed # pattern") << RoundTrip { .typed = { { "#x" } }, .rows = { { "#x" } }, .written = "\\#x\n", .reread = { { "\\#x" } } };
        // Written bare it would come back as a pattern whose matches may be deleted.
        QTest::newRow("typed ] pattern kept") << RoundTrip { .typed = { { "]x" } }, .rows = { { "]x" } }, .written = "\\]x\n", .reread = { { "\\]x" } } };
        QTest::newRow("legacy marker dropped") << RoundTrip { .file = "\\#*#\nb\n", .rows = { { "b" } }, .written = "b\n", .reread = { { "b" } } };
        QTest::newRow("CR LF") << RoundTrip { .file = "a\r\nb\r\n", .rows = { { "a\r" }, { "b\r" } }, .written = "a\r\nb\r\n", .reread = { { "a\r" }, { "b\r" } } };
        QTest::newRow("no final line feed") << RoundTrip { .file = "a\nlast", .rows = { { "a" }, { "last" } }, .written = "a\nlast\n", .reread = { { "a" }, { "last" } } };
        QTest::newRow("spaces kept") << RoundTrip { .file = " a b \n\n", .rows = { { " a b " } }, .written = " a b \n", .reread = { { " a b " } } };
        QTest::newRow("duplicates and deletable") << RoundTrip { .file = "]*.tmp\n*.tmp\n", .rows = { { "*.tmp", true }, { "*.tmp" } }, .written = "]*.tmp\n*.tmp\n", .reread = { { "*.tmp", true }, { "*.tmp" } } };
    }

    // A file read into the table, rows typed, written and read again; written twice it stays
    // the same.
    void roundTrip()
    {
        QFETCH(RoundTrip, c);
        const QString in = _fx->home() + QStringLiteral("/in.lst");
        const QString out = _fx->home() + QStringLiteral("/out.lst");
        QVERIFY(writeFile(in, c.file));
        IgnoreListTableWidget table;
        table.readIgnoreFile(in);
        for (const auto &typed : std::as_const(c.typed)) {
            table.appendPatternRow(typed.pattern, typed.deletable, false);
        }
        QCOMPARE(rowsOf(&table), c.rows);
        table.slotWriteIgnoreFile(out);
        QCOMPARE(readAll(out), c.written);

        IgnoreListTableWidget again;
        again.readIgnoreFile(out);
        QCOMPARE(rowsOf(&again), c.reread);
        again.slotWriteIgnoreFile(out);
        QCOMPARE(readAll(out), c.written);
    }

    // The exclusion rules read an escaped "]" as a plain character: its matches are excluded
    // and never deleted.
    void escapedBracketIsNotRemovable()
    {
        // Named as a global list, so that it applies from the folder's root.
        const QString out = _fx->home() + QStringLiteral("/sync-exclude.lst");
        IgnoreListTableWidget table;
        table.appendPatternRow(QStringLiteral("]x"), false, false);
        table.appendPatternRow(QStringLiteral("y"), true, false);
        table.slotWriteIgnoreFile(out);
        ExcludedFiles excludes(_fx->home() + QLatin1Char('/'));
        excludes.addExcludeFilePath(out);
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("y"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN_REMOVABLE);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("]x"), ItemTypeFile), TUNDRO_EXCLUDE_PATTERN);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x"), ItemTypeFile), TUNDRO_EXCLUDE_NONE);
    }

    // The editor: the built-in rows first (read-only, with the system list in their tool tip),
    // then the user's list; "Remove" only on an editable row; OK writes only the user's rows.
    void builtInRows()
    {
        QVERIFY(writeFile(_userList, "mine\n"));
        IgnoreListEditor editor;
        QCOMPARE(editor.objectName(), QStringLiteral("TWC__IgnoreListEditor"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Ignored Files Editor"));
        auto *table = tableOf(&editor);
        const QList<Row> all { { ".tundro_journal.db*" }, { "._sync_*.db*" }, { ".sync_*.db*" }, { "mine" } };
        QCOMPARE(rowsOf(&editor, false), all);
        QCOMPARE(rowsOf(&editor), QList<Row> { { "mine" } });
        QVERIFY(table->item(0, 0)->toolTip().contains(QDir::toNativeSeparators(ConfigFile().excludeFile(ConfigFile::SystemScope))));
        QVERIFY(!(table->item(0, 1)->flags() & Qt::ItemIsEnabled));

        auto *remove = button(&editor, "removePushButton");
        editor.show();
        const auto clickRow = [table](int row) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
        };
        QVERIFY(!remove->isEnabled());
        clickRow(1);
        QVERIFY(!remove->isEnabled());
        QVERIFY(table->selectedItems().isEmpty());
        clickRow(3);
        QVERIFY(remove->isEnabled());
        QCOMPARE(table->currentRow(), 3);

        table->item(3, 1)->setCheckState(Qt::Checked);
        editor.accept();
        QCOMPARE(readAll(_userList), QByteArray("]mine\n"));
    }

    // Removing from four rows leaves three and disables "Remove all"; adding enables it again;
    // "Remove all" takes the built-in rows too.
    void removeButtons()
    {
        QVERIFY(writeFile(_userList, "mine\n"));
        IgnoreListEditor editor;
        auto *table = tableOf(&editor);
        auto *removeAll = button(&editor, "removeAllPushButton");
        QVERIFY(removeAll->isEnabled());
        table->setCurrentCell(3, 0);
        button(&editor, "removePushButton")->click();
        QCOMPARE(table->rowCount(), 3);
        QVERIFY(!removeAll->isEnabled());
        auto *tableWidget = editor.findChild<IgnoreListTableWidget *>(QStringLiteral("ignoreTableWidget"));
        tableWidget->appendPatternRow(QStringLiteral("new"), false, false);
        QVERIFY(removeAll->isEnabled());
        removeAll->click();
        QCOMPARE(table->rowCount(), 0);
    }

    void addPattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("added");
        QTest::newRow("typed") << QStringLiteral("*.bak") << true << true;
        QTest::newRow("spaces unchanged") << QStringLiteral("  ") << true << true;
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("cancelled") << QStringLiteral("*.bak") << false << false;
    }

    // "Add" asks for a pattern in a modal dialog and appends it as an editable, kept row.
    void addPattern()
    {
        QFETCH(QString, text);
        QFETCH(bool, accept);
        QFETCH(bool, added);
        IgnoreListTableWidget table;
        QString title;
        // The dialog shows itself before its loop runs: it is answered once it is there.
        std::function<void()> answer = [&] {
            auto *dialog = table.findChild<QInputDialog *>();
            if (!dialog || !dialog->isVisible()) {
                QTimer::singleShot(10, this, answer);
                return;
            }
            title = dialog->windowTitle();
            QCOMPARE(dialog->labelText(), QStringLiteral("Add a new ignore pattern:"));
            dialog->setTextValue(text);
            accept ? dialog->accept() : dialog->reject();
        };
        QTimer::singleShot(0, this, answer);
        button(&table, "addPushButton")->click();
        QCOMPARE(title, QStringLiteral("Ignore Pattern"));
        QCOMPARE(rowsOf(&table), added ? QList<Row> { { text } } : QList<Row> {});
    }

    // Restore Defaults puts the system list's patterns in as editable rows; Cancel leaves the
    // user's file as it was, OK stores them.
    void restoreDefaults()
    {
        const QString systemList = ConfigFile().excludeFile(ConfigFile::SystemScope);
        IgnoreListTableWidget systemRows;
        systemRows.readIgnoreFile(systemList);
        QVERIFY2(!rowsOf(&systemRows).isEmpty(), qPrintable(systemList));
        QVERIFY(writeFile(_userList, "mine\n"));

        for (const bool ok : { false, true }) {
            IgnoreListEditor editor;
            auto *box = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            box->button(QDialogButtonBox::RestoreDefaults)->click();
            QCOMPARE(rowsOf(&editor, false).mid(0, 3), (QList<Row> { { ".tundro_journal.db*" }, { "._sync_*.db*" }, { ".sync_*.db*" } }));
            QCOMPARE(rowsOf(&editor), rowsOf(&systemRows));
            box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            if (!ok) {
                QCOMPARE(readAll(_userList), QByteArray("mine\n"));
            }
        }
        IgnoreListTableWidget stored;
        stored.readIgnoreFile(_userList);
        QCOMPARE(rowsOf(&stored), rowsOf(&systemRows));
    }

    // OK hands "Sync hidden files" to every folder's settings and makes every folder run with a
    // full remote discovery; Cancel does neither.
    void okAppliesToFolders()
    {
        twoSyncedFolders();
        {
            IgnoreListEditor editor;
            QVERIFY(editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->isChecked());
            editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->setChecked(false);
            editor.reject();
        }
        QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());
        QVERIFY(!_fx->folderMan->ignoreHiddenFiles());

        IgnoreListEditor editor;
        editor.findChild<QCheckBox *>(QStringLiteral("syncHiddenFilesCheckBox"))->setChecked(false);
        QVERIFY(editor.hiddenFilesIgnored());
        editor.accept();
        QVERIFY(allScheduledForFullDiscovery());
        const auto folders = _fx->folderMan->map().values();
        for (auto *folder : folders) {
            QVERIFY(folder->ignoreHiddenFiles());
        }
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        int stored = 0;
        for (const auto &key : settings->allKeys()) {
            if (key.endsWith(QStringLiteral("/ignoreHiddenFiles"))) {
                QVERIFY2(settings->value(key).toBool(), qPrintable(key));
                ++stored;
            }
        }
        QCOMPARE(stored, 2);
    }

    void writeFailure_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("fails half-way") << false;
    }

    // A list that cannot be written is reported with the box, leaves the previous list whole,
    // and every folder still runs with a full remote discovery.
    void writeFailure()
    {
        QFETCH(bool, readOnlyFolder);
        if (readOnlyFolder) {
            TWC_SKIP_IF_ROOT();
        }
        twoSyncedFolders();
        const QString dir = _fx->home() + QStringLiteral("/lists");
        QVERIFY(QDir().mkpath(dir));
        const QString list = dir + QStringLiteral("/.sync-exclude.lst");
        QVERIFY(writeFile(list, "old\nolder\n"));
        IgnoreListTableWidget table;
        table.readIgnoreFile(list);
        table.appendPatternRow(QStringLiteral("new"), false, false);
        if (readOnlyFolder) {
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            table.setLinesBeforeWriteFailure(1);
        }
        QStringList boxes;
        ModalDriver driver([&](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
            }
        });
        table.slotWriteIgnoreFile(list);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(boxes, QStringList { QStringLiteral("Could not open file|Cannot write changes to \"%1\".").arg(list) });
        QCOMPARE(readAll(list), QByteArray("old\nolder\n"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral(".sync-exclude.lst") });
        QVERIFY(allScheduledForFullDiscovery());
        QCOMPARE(rowsOf(&table).size(), 3);
    }

    // Without a user list the editor shows only the built-in rows, and OK creates the file.
    void missingUserList()
    {
        QFile::remove(_userList);
        IgnoreListEditor editor;
        QCOMPARE(tableOf(&editor)->rowCount(), 3);
        editor.findChild<IgnoreListTableWidget *>()->appendPatternRow(QStringLiteral("a"), false, false);
        editor.accept();
        QCOMPARE(readAll(_userList), QByteArray("a\n"));
    }
};

QTEST_MAIN(TestIgnoreListEditor)
#include "test_ignorelisteditor.moc"
