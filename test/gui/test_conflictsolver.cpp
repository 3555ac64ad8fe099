/*
 * Tests the conflict solver's three solutions on real files in temporary folders, and the conflict
 * dialog's widgets and closing behaviour. Each file test builds a tree, runs the solver with one
 * solution, and compares treeOf's snapshot of the folder with the expected map. Message boxes are
 * answered by a ModalDriver, mostly wrapped in QuestionAnswerer, which also records what each box
 * showed. Tests that make a parent read-only restore write access before any check. A failing
 * check returns early, so restoring first keeps the temporary folder removable.
 */
#include "theme/buttonstyle.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/conflictsolver.h"
#include "theme/ostrivatheme.h"

#include "logcapture.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "testfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <utility>

using namespace TWC;

namespace {

// Fixed suffix that marks a name as the local conflicted copy. Keeping both drops it and numbers
// the name instead, so "notes" + tag + ".txt" becomes "notes_3.txt" when _1 and _2 are taken.
const QString copyTag = QStringLiteral(" (conflicted copy 2026-03-04 101112)");

// Answers every question box with `answer` and records what it was asked.
struct QuestionAnswerer
{
    // Any other window is ignored. When `answer` is not among the box's buttons, the box is
    // rejected. For example, Cancel on a Yes|No box is rejected, which the "box closed" row relies
    // on.
    explicit QuestionAnswerer(QMessageBox::StandardButton answer)
        : driver([this, answer](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                return;
            }
            titles.append(box->windowTitle());
            texts.append(box->text());
            buttons.append(box->standardButtons());
            // yesStyle stays an invalid QVariant when the box has no Yes button, so tests check
            // isValid before reading it.
            if (auto *yes = box->button(QMessageBox::Yes)) {
                yesStyle = yes->property("buttonStyle");
            }
            if (auto *button = box->button(answer)) {
                button->click();
            } else {
                box->reject();
            }
        })
    {
    }

    TestUtils::ModalDriver driver;
    // Titles, texts and buttons get one entry per message box, in the order the boxes were shown.
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::StandardButtons> buttons;
    QVariant yesStyle;
};

// The names below `root` with their contents ("<dir>/" for folders, "-> target" for links).
QMap<QString, QByteArray> treeOf(const QString &root)
{
    // Keys are paths relative to `root`, and the sorted QMap makes the comparison independent of
    // listing order. For Docs/a.txt the map holds "Docs/" with empty contents and "Docs/a.txt"
    // with the file's bytes. Hidden and System widen the listing so leftover entries are not
    // missed.
    QMap<QString, QByteArray> tree;
    const QDir dir(root);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // Links are tested before isDir, so a link to a folder is recorded by its target and never
        // descended. A link to nowhere is still recorded.
        if (entry.isSymLink()) {
            tree.insert(entry.fileName(), "-> " + entry.symLinkTarget().toUtf8());
        } else if (entry.isDir()) {
            tree.insert(entry.fileName() + QLatin1Char('/'), QByteArray());
            // Recursion returns names relative to the subfolder, and they are prefixed here with
            // the folder's name.
            const auto below = treeOf(entry.filePath());
            for (auto it = below.cbegin(); it != below.cend(); ++it) {
                tree.insert(entry.fileName() + QLatin1Char('/') + it.key(), it.value());
            }
        } else {
            tree.insert(entry.fileName(), TestUtils::readFile(entry.filePath()));
        }
    }
    return tree;
}

// One keep-both row: the tree to create, the local copy's path relative to the root, and the tree
// expected afterwards.
struct KeepBothCase
{
    QMap<QString, QByteArray> before; // name -> content; "<dir>/" makes a folder, "@name" a link to nowhere
    QString localVersion;
    // Same form as treeOf returns: folders as "<dir>/" with empty contents, links as "-> target".
    QMap<QString, QByteArray> after;
};

// Keys are relative paths and may hold subfolders. An "@" key creates a link to a fixed absent
// target, named without the "@". A trailing "/" creates an empty folder, and any other key writes
// a file with the value as its contents.
void makeTree(const QString &root, const QMap<QString, QByteArray> &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('@'))) {
            QFile::link(QStringLiteral("/nonexistent/target"), QDir(root).filePath(it.key().mid(1)));
        } else if (it.key().endsWith(QLatin1Char('/'))) {
            TestUtils::makeDir(root, it.key());
        } else {
            TestUtils::writeFile(root, it.key(), it.value());
        }
    }
}

} // namespace

// Lets QTest::addColumn and QFETCH carry KeepBothCase rows, which pass through QVariant.
Q_DECLARE_METATYPE(KeepBothCase)

class TestConflictSolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepBothNumbersTheLocalVersion_data()
    {
        QTest::addColumn<KeepBothCase>("row");
        const QString notesCopy = QStringLiteral("notes") + copyTag + QStringLiteral(".txt");
        // _1 and _2 are taken, so the local copy loses its tag and takes _3. The server version
        // keeps its name and contents.
        QTest::newRow("first free number") << KeepBothCase{
            .before = {{notesCopy, "mine"}, {QStringLiteral("notes.txt"), "server"}, {QStringLiteral("notes_1.txt"), "one"},
                {QStringLiteral("notes_2.txt"), "two"}},
            .localVersion = notesCopy,
            .after = {{QStringLiteral("notes.txt"), "server"}, {QStringLiteral("notes_1.txt"), "one"},
                {QStringLiteral("notes_2.txt"), "two"}, {QStringLiteral("notes_3.txt"), "mine"}},
        };
        // Without an extension the number goes at the very end of the name.
        QTest::newRow("no extension") << KeepBothCase{
            .before = {{QStringLiteral("README") + copyTag, "mine"}, {QStringLiteral("README"), "server"}},
            .localVersion = QStringLiteral("README") + copyTag,
            .after = {{QStringLiteral("README"), "server"}, {QStringLiteral("README_1"), "mine"}},
        };
        // A link that points nowhere still holds its name: it is never replaced.
        QTest::newRow("dangling link holds a name") << KeepBothCase{
            .before = {{notesCopy, "mine"}, {QStringLiteral("notes.txt"), "server"}, {QStringLiteral("@notes_1.txt"), {}}},
            .localVersion = notesCopy,
            .after = {{QStringLiteral("notes.txt"), "server"}, {QStringLiteral("notes_1.txt"), "-> /nonexistent/target"},
                {QStringLiteral("notes_2.txt"), "mine"}},
        };
        // A folder copy is renamed as a whole, and its contents move with it.
        QTest::newRow("folder with contents") << KeepBothCase{
            .before = {{QStringLiteral("Docs") + copyTag + QStringLiteral("/a.txt"), "mine"},
                {QStringLiteral("Docs/a.txt"), "server"}},
            .localVersion = QStringLiteral("Docs") + copyTag,
            .after = {{QStringLiteral("Docs/"), {}}, {QStringLiteral("Docs/a.txt"), "server"}, {QStringLiteral("Docs_1/"), {}},
                {QStringLiteral("Docs_1/a.txt"), "mine"}},
        };
        // The tag in a folder's name says nothing about the file: it is numbered where it is.
        QTest::newRow("tag only in the folder name") << KeepBothCase{
            .before = {{QStringLiteral("old") + copyTag + QStringLiteral("/report.txt"), "mine"}},
            .localVersion = QStringLiteral("old") + copyTag + QStringLiteral("/report.txt"),
            .after = {{QStringLiteral("old") + copyTag + QStringLiteral("/"), {}},
                {QStringLiteral("old") + copyTag + QStringLiteral("/report_1.txt"), "mine"}},
        };
    }

    // The local path is made absolute under the temporary root. The answer Ok is only a fallback,
    // since shown() must stay 0.
    void keepBothNumbersTheLocalVersion()
    {
        QFETCH(KeepBothCase, row);
        QTemporaryDir root;
        makeTree(root.path(), row.before);

        QuestionAnswerer answerer(QMessageBox::Ok);
        ConflictSolver solver;
        solver.setLocalVersionFilename(QDir(root.path()).filePath(row.localVersion));
        // Points at a name that does not exist, so the row's tree proves keeping both touches only
        // the local copy.
        solver.setRemoteVersionFilename(QDir(root.path()).filePath(QStringLiteral("unused")));
        QVERIFY(solver.exec(ConflictSolver::KeepBothVersions));
        QCOMPARE(treeOf(root.path()), row.after);
        // Keeping both asks no question.
        QCOMPARE(answerer.driver.shown(), 0);
    }

    // The copy takes the server version's name and contents, and no file with the tag remains.
    void keepLocalReplacesTheServerVersion()
    {
        QTemporaryDir root;
        const QString base = TestUtils::writeFile(root.path(), QStringLiteral("plan.odt"), "server");
        const QString copy = TestUtils::writeFile(root.path(), QStringLiteral("plan") + copyTag + QStringLiteral(".odt"), "mine");

        ConflictSolver solver;
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(base);
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(treeOf(root.path()), (QMap<QString, QByteArray>{{QStringLiteral("plan.odt"), "mine"}}));
    }

    // Keeping the server version deletes the local one only after the user said yes; any other
    // answer leaves both. A bulk solution offers "Yes to All", which later deletions take as
    // their answer.
    void keepServerAsksFirst_data()
    {
        // The answer is stored as an int and cast back to a StandardButton at its use.
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removed");

        QTest::newRow("yes") << false << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << false << int(QMessageBox::No) << false;
        // Cancel is not offered, so the answerer rejects the box, which must count as a refusal.
        QTest::newRow("box closed") << false << int(QMessageBox::Cancel) << false;
        QTest::newRow("bulk, yes to all") << true << int(QMessageBox::YesToAll) << true;
        QTest::newRow("bulk, no") << true << int(QMessageBox::No) << false;
    }

    void keepServerAsksFirst()
    {
        QFETCH(bool, bulk);
        QFETCH(int, answer);
        QFETCH(bool, removed);

        QTemporaryDir root;
        const QString base = TestUtils::writeFile(root.path(), QStringLiteral("a.txt"), "server");
        // The "<b>" in the name checks that the question escapes it.
        const QString copy = TestUtils::writeFile(root.path(), QStringLiteral("a <b>") + copyTag + QStringLiteral(".txt"), "mine");

        QuestionAnswerer answerer{QMessageBox::StandardButton(answer)};
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(base);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        // exec reports success only when the copy was deleted.
        QCOMPARE(solver.exec(ConflictSolver::KeepRemoteVersion), removed);

        QCOMPARE(QFileInfo::exists(copy), !removed);
        QCOMPARE(TestUtils::readFile(base), QByteArray("server"));
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Confirm deletion")});
        // The name is shown escaped: it is a file name, not markup.
        QCOMPARE(answerer.texts.constFirst(),
            QStringLiteral("Do you want to delete the file <i>a &lt;b&gt;%1.txt</i> permanently?").arg(copyTag));
        QMessageBox::StandardButtons expectedButtons = QMessageBox::Yes | QMessageBox::No;
        if (bulk) {
            expectedButtons |= QMessageBox::YesToAll;
        }
        // Yes and No are always offered, and Yes to All only for a bulk solution. QFlags are
        // compared through toInt.
        QCOMPARE(answerer.buttons.constFirst().toInt(), expectedButtons.toInt());
        QVERIFY(answerer.yesStyle.isValid());
        // The Yes button must carry the Primary button style.
        QCOMPARE(answerer.yesStyle.value<ButtonStyleName>(), Primary);

        // The flag and its change signal appear exactly once, and only on Yes to All.
        const bool all = answer == QMessageBox::YesToAll;
        QCOMPARE(solver.yesToAllRequested(), all);
        QCOMPARE(yesToAll.count(), all ? 1 : 0);
        if (all) {
            // The next conflict of the same run is deleted without a question.
            const QString next = TestUtils::writeFile(root.path(), QStringLiteral("b") + copyTag, "mine too");
            // The same solver is reused, so the flag from the first answer still holds. The server
            // path is left as before.
            solver.setLocalVersionFilename(next);
            QVERIFY(solver.exec(ConflictSolver::KeepRemoteVersion));
            QVERIFY(!QFileInfo::exists(next));
            // Still one box: the second deletion asked nothing.
            QCOMPARE(answerer.driver.shown(), 1);
        }
    }

    // A folder in a read-only parent is deleted with all its contents; the parent is read-only
    // again afterwards.
    void keepServerRemovesAFolderInAReadOnlyParent()
    {
        // Root ignores the permission bits that make the parent read-only.
        TWC_SKIP_IF_ROOT();
        QTemporaryDir root;
        const QString parent = TestUtils::makeDir(root.path(), QStringLiteral("shared"));
        // The file sits two levels deep, so the folder has to be removed with everything below it.
        TestUtils::writeFile(parent, QStringLiteral("Docs") + copyTag + QStringLiteral("/deep/x.txt"), "mine");
        TestUtils::writeFile(parent, QStringLiteral("Docs/x.txt"), "server");
        // Without write access on the parent, the folder cannot be removed until the solver lifts
        // the restriction.
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);

        QuestionAnswerer answerer(QMessageBox::Yes);
        ConflictSolver solver;
        // No server path is set: deleting the local version needs only that path.
        solver.setLocalVersionFilename(QDir(parent).filePath(QStringLiteral("Docs") + copyTag));
        // The result and the parent's permissions are read before write access is restored for
        // cleanup, because the checks come later.
        const bool done = solver.exec(ConflictSolver::KeepRemoteVersion);
        const auto permissions = QFileInfo(parent).permissions();
        TestUtils::makeWritable(root.path());

        QVERIFY(done);
        QCOMPARE(answerer.texts,
            QStringList{QStringLiteral("Do you want to delete the directory <i>Docs%1</i> and all its contents permanently?")
                            .arg(copyTag)});
        // Only the tagged folder is gone, and the server's Docs is left intact.
        QCOMPARE(treeOf(parent), (QMap<QString, QByteArray>{{QStringLiteral("Docs/"), {}}, {QStringLiteral("Docs/x.txt"), "server"}}));
        QVERIFY(!(permissions & QFile::WriteOwner));
    }

    // A step that cannot be carried out says why and leaves both versions as they were.
    void failedStepKeepsBothVersions_data()
    {
        // Cast back to ConflictSolver::Solution at its use. Both rows must move a file inside the
        // read-only folder.
        QTest::addColumn<int>("solution");
        QTest::newRow("keep local") << int(ConflictSolver::KeepLocalVersion);
        QTest::newRow("keep both") << int(ConflictSolver::KeepBothVersions);
    }

    void failedStepKeepsBothVersions()
    {
        TWC_SKIP_IF_ROOT();
        QFETCH(int, solution);
        QTemporaryDir root;
        const QString parent = TestUtils::makeDir(root.path(), QStringLiteral("readonly"));
        const QString base = TestUtils::writeFile(parent, QStringLiteral("a.txt"), "server");
        const QString copy = TestUtils::writeFile(parent, QStringLiteral("a") + copyTag + QStringLiteral(".txt"), "mine");
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);

        QStringList errors;
        // Here every window must be a message box. It is accepted, and "title|text" is recorded so
        // both parts can be checked in one string.
        TestUtils::ModalDriver driver([&errors](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            QVERIFY(box);
            errors.append(box->windowTitle() + QLatin1Char('|') + box->text());
            box->accept();
        });
        ConflictSolver solver;
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(base);
        const bool done = solver.exec(ConflictSolver::Solution(solution));
        // Write access comes back before the checks, so a failing check cannot leave the folder
        // read-only.
        TestUtils::makeWritable(root.path());

        QVERIFY(!done);
        QCOMPARE(errors.size(), 1);
        // Only the prefix is fixed. The reason that follows is not known in advance, so the next
        // check only requires it to be non-empty.
        QVERIFY2(errors.constFirst().startsWith(QStringLiteral("Error|Moving file failed:\n\n")), qPrintable(errors.constFirst()));
        QVERIFY(errors.constFirst().size() > QStringLiteral("Error|Moving file failed:\n\n").size());
        // Neither the server version nor the copy was changed.
        QCOMPARE(treeOf(parent), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "server"},
                                     {QStringLiteral("a") + copyTag + QStringLiteral(".txt"), "mine"}}));
    }

    // Without a local version there is nothing to do and nothing to ask.
    void missingPathsDoNothing_data()
    {
        // Names are relative to the root, and an empty name means no path is set.
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("solution");
        QTest::newRow("keep local, no server path") << QStringLiteral("copy") << QString() << int(ConflictSolver::KeepLocalVersion);
        // "gone" never exists; "copy" and "base" are always written.
        QTest::newRow("keep local, copy gone") << QStringLiteral("gone") << QStringLiteral("base") << int(ConflictSolver::KeepLocalVersion);
        QTest::newRow("keep server, no path") << QString() << QStringLiteral("base") << int(ConflictSolver::KeepRemoteVersion);
        QTest::newRow("keep server, copy gone") << QStringLiteral("gone") << QStringLiteral("base") << int(ConflictSolver::KeepRemoteVersion);
        QTest::newRow("keep both, copy gone") << QStringLiteral("gone") << QStringLiteral("base") << int(ConflictSolver::KeepBothVersions);
    }

    void missingPathsDoNothing()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, solution);
        QTemporaryDir root;
        TestUtils::writeFile(root.path(), QStringLiteral("copy"), "mine");
        TestUtils::writeFile(root.path(), QStringLiteral("base"), "server");
        // Snapshot taken before the solver runs, to show that nothing changed.
        const auto before = treeOf(root.path());

        QuestionAnswerer answerer(QMessageBox::Yes);
        ConflictSolver solver;
        // An empty name stays an empty QString. QDir::filePath("") would return the root folder
        // itself, which is a path.
        solver.setLocalVersionFilename(local.isEmpty() ? QString() : QDir(root.path()).filePath(local));
        solver.setRemoteVersionFilename(remote.isEmpty() ? QString() : QDir(root.path()).filePath(remote));
        QVERIFY(!solver.exec(ConflictSolver::Solution(solution)));
        QCOMPARE(treeOf(root.path()), before);
        QCOMPARE(answerer.driver.shown(), 0);
    }

    // With nothing chosen, Ok is disabled and shows the generic text. Each other combination names
    // its solution.
    void dialogButtonFollowsTheChoice_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << false << false << false << QStringLiteral("Keep selected version");
        QTest::newRow("local") << true << false << true << QStringLiteral("Keep local version");
        QTest::newRow("server") << false << true << true << QStringLiteral("Keep server version");
        QTest::newRow("both") << true << true << true << QStringLiteral("Keep both versions");
    }

    void dialogButtonFollowsTheChoice()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(bool, enabled);
        QFETCH(QString, text);

        ConflictDialog dialog;
        // The Ok button is reached through the child named "buttonBox". It starts disabled with
        // the generic text.
        auto *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->text(), QStringLiteral("Keep selected version"));
        auto *localBox = dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
        auto *remoteBox = dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"));
        // Through a checked state and back, so that unchecking is seen too.
        localBox->setChecked(true);
        remoteBox->setChecked(true);
        localBox->setChecked(local);
        remoteBox->setChecked(remote);
        QCOMPARE(ok->isEnabled(), enabled);
        QCOMPARE(ok->text(), text);
        // The Ok button has the Primary style in every row.
        QCOMPARE(ok->property("buttonStyle").toInt(), int(Primary));
    }

    // The dialog closes only when the choice was carried out: a refused question keeps it open
    // with both files in place.
    void dialogStaysOpenUntilTheChoiceIsDone()
    {
        QTemporaryDir root;
        const QString base = TestUtils::writeFile(root.path(), QStringLiteral("a.txt"), "server");
        const QString copy = TestUtils::writeFile(root.path(), QStringLiteral("a") + copyTag + QStringLiteral(".txt"), "mine");

        ConflictDialog dialog;
        dialog.setBaseFilename(QStringLiteral("a.txt"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);
        QSignalSpy finished(&dialog, &QDialog::finished);
        auto *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);

        // Accepting with nothing chosen must not finish the dialog.
        dialog.accept(); // nothing chosen
        QCOMPARE(finished.count(), 0);

        dialog.findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"))->setChecked(true);
        {
            // The refusal answers only inside this block. Keeping the server version asks once,
            // and No keeps the copy and the open dialog.
            QuestionAnswerer no(QMessageBox::No);
            ok->click();
            QCOMPARE(no.driver.shown(), 1);
        }
        QCOMPARE(finished.count(), 0);
        QVERIFY(QFileInfo::exists(copy));

        // Remote is still checked, so both are now chosen. Keeping both asks nothing, finishes the
        // dialog, and renames the copy to a_1.txt.
        dialog.findChild<QCheckBox *>(QStringLiteral("localVersionRadio"))->setChecked(true);
        ok->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(treeOf(root.path()),
            (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "server"}, {QStringLiteral("a_1.txt"), "mine"}}));
    }

    void dialogShowsBothVersions_data()
    {
        // A positive age makes the local copy older. -60 puts it a minute after the server
        // version, so only its time is bold. Equal times bold neither.
        QTest::addColumn<int>("localAge"); // seconds before the server version's time
        QTest::addColumn<bool>("localBold");
        QTest::addColumn<bool>("remoteBold");
        QTest::newRow("local newer") << -60 << true << false;
        QTest::newRow("server newer") << 60 << false << true;
        QTest::newRow("same time") << 0 << false << false;
    }

    void dialogShowsBothVersions()
    {
        QFETCH(int, localAge);
        QFETCH(bool, localBold);
        QFETCH(bool, remoteBold);

        QTemporaryDir root;
        // 2048 bytes, so the size label must read "2.00 KiB".
        const QString base = TestUtils::writeFile(root.path(), QStringLiteral("a.txt"), QByteArray(2048, 'x'));
        const QString copy = TestUtils::writeFile(root.path(), QStringLiteral("a") + copyTag + QStringLiteral(".txt"), "mine");
        // A fixed time, so the expected date text does not depend on when the test runs.
        const QDateTime serverTime = QDateTime::fromSecsSinceEpoch(1767225600);
        for (const auto &[path, time] : {std::pair{base, serverTime}, std::pair{copy, serverTime.addSecs(-localAge)}}) {
            QFile file(path);
            // setFileTime needs an open file.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }

        ConflictDialog dialog;
        // Markup in the base name must appear literally. The heading is plain text, so "<b>" is
        // shown and not rendered bold.
        dialog.setBaseFilename(QStringLiteral("<b>a.txt</b>"));
        dialog.setLocalVersionFilename(copy);
        dialog.setRemoteVersionFilename(base);

        auto *heading = dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"));
        QCOMPARE(heading->text(), QStringLiteral("Conflicting versions of <b>a.txt</b>."));
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionSize"))->text(), QStringLiteral("2.00 KiB"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"))->text(), serverTime.toString(Qt::TextDate));
        // The link holds the copy's file URL, escaped for HTML.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionLink"))->text(),
            QStringLiteral("<a href=\"%1\">Open local version</a>").arg(QUrl::fromLocalFile(copy).toString().toHtmlEscaped()));
        // Fonts are read after polishing, as they would be once the dialog is shown.
        dialog.ensurePolished();
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("localVersionMtime"))->font().bold(), localBold);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("remoteVersionMtime"))->font().bold(), remoteBold);
    }

    // Opened as the program opens it, with the program's font (given in pixels), the dialog
    // logs nothing and its heading is half as large again as the text.
    void dialogOpensQuietly()
    {
        QTemporaryDir root;
        const QString base = TestUtils::writeFile(root.path(), QStringLiteral("a.txt"), "server");
        const QString copy = TestUtils::writeFile(root.path(), QStringLiteral("a") + copyTag + QStringLiteral(".txt"), "mine");
        const QFont before = QApplication::font();
        const QFont programFont = OstrivaTheme().font();
        // A font set in points has pixelSize -1, and the heading check below needs a pixel size.
        // For example, a 14-pixel font expects a 21-pixel heading.
        QVERIFY(programFont.pixelSize() > 0);
        QApplication::setFont(programFont);
        // Restores the application font even when a check returns early.
        const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
        {
            // Messages logged while this block runs are collected, including the dialog's setup
            // and painting.
            TestUtils::LogCapture log;
            ConflictDialog dialog;
            dialog.setBaseFilename(QStringLiteral("a.txt"));
            dialog.setLocalVersionFilename(copy);
            dialog.setRemoteVersionFilename(base);
            // Laid out and painted as on the screen.
            dialog.ensurePolished();
            // grab forces a full layout and paint, where style warnings would appear.
            QVERIFY(!dialog.grab().isNull());
            QStringList warnings;
            for (const auto &line : log.lines()) {
                // Debug and info messages are allowed; any warning, critical or fatal message
                // fails the test.
                if (line.type != QtDebugMsg && line.type != QtInfoMsg) {
                    warnings.append(line.message);
                }
            }
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
            QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("conflictMessage"))->font().pixelSize(), qRound(programFont.pixelSize() * 1.5));
        }
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs each private slot. The
// class is declared in this .cpp, so its moc output is included below.
QTEST_MAIN(TestConflictSolver)
#include "test_conflictsolver.moc"
