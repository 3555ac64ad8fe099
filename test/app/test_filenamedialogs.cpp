// The dialogs that rename a file the sync could not take: the name checks both share, the
// server's answers to the permission, destination and source checks, and the rename on the
// server or on the local disk.

#include "folderfixture.h"
#include "qmltestloader.h"
#include "waiting.h"

#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/invalidfilenamedialog.h"
#include "theme/buttonstyle.h"
#include "testfiles.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace TWC;

namespace {

// Text the error label shows while the dialog is still waiting for the server's permission answer;
// permissionCheck waits until the label shows something else.
const QString checking = QStringLiteral("Checking rename permissions \u2026");
// Message expected for every row of rename whose server step fails, whether by an injected status
// or by a dropped connection, on the destination check, the source check or the move.
const QString connectionMessage = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");

// One row of nameChecks; each row uses designated initializers to set only what differs from a
// root-level report.txt that gives no error, leaves OK disabled and offers no "Use invalid name"
// button.
struct NameRow
{
    QString fileName = QStringLiteral("report.txt"); // the refused file
    // When true, the file is written to sub/report.txt instead of report.txt, which changes what
    // typing the unchanged name does.
    bool inSubfolder = false;
    // Text set into the name edit of each dialog; nameChecks always sets "something else" before
    // it, so typing the file's own name is still a change.
    QString typed{};
    // Expected enabled state of the OK button after the text is set.
    bool okEnabled = false;
    // Expected exact text of the error label; empty means no message at all.
    QString error{};
    // Whether a No button labelled "Use invalid name" must exist after the text is set.
    bool useInvalidName = false;
};

// Setup and expected outcome of one rename row; the defaults describe a successful rename of
// bad.txt that exists locally and on the server, with good.txt free on both sides.
struct RenameRow
{
    bool serverHasSource = true;
    bool serverHasDestination = false;
    bool localHasDestination = false;
    // Chooses the one server request that is made to fail; rename injects it only after the
    // permission check has been answered.
    enum Fault { None, DestinationStatus, DestinationDrop, SourceStatus, SourceDrop, MoveStatus } fault = None;
    // True when OK must close the dialog as accepted; false when the dialog must stay open with an
    // error.
    bool accepted = true;
    QString error{}; // shown when not accepted; "*" stands for "starts with" the local rename message
    QStringList serverFiles{}; // afterwards, below the folder
    QStringList localFiles{};
};

// Looks up the dialog's child widgets by object name; nameChecks relies on both dialog classes
// using the same three names.
QLabel *errorLabel(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("errorLabel"));
}

QLineEdit *nameEdit(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
}

QDialogButtonBox *buttons(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
}

// Collects every file below root as a path relative to root, recursing into subfolders; folders
// themselves are not listed.
QStringList localFilesIn(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        // Drops entries whose relative path starts with a dot, such as ".db" at the root; "sub/.x"
        // is kept because its relative path starts with "sub".
        if (!relative.startsWith(QLatin1Char('.'))) {
            files.append(relative);
        }
    }
    // Sorted so the comparison with a row's expected list does not depend on the iterator's order.
    files.sort();
    return files;
}

} // namespace

// Registers both structs as metatypes so QTest::addColumn and QFETCH can carry them as single row
// values.
Q_DECLARE_METATYPE(NameRow)
Q_DECLARE_METATYPE(RenameRow)

class TestFilenameDialogs : public QObject
{
    Q_OBJECT

private:
    // Recreated for each test function and each data row by init and cleanup, so no server state
    // or local file leaks between rows.
    std::unique_ptr<FolderFixture::Fixture> _fixture;
    Folder *_folder = nullptr;

    // Server-side path of a file in the synced folder, e.g. "Team/bad.txt", in the form putFile
    // and setPermissions take.
    QString serverFolderPath(const QString &name) const { return QStringLiteral("Team/") + name; }
    // Full URL path of a file, the dav URL's path followed by "Team/bad.txt", which the request
    // injections match against.
    QString davPath(const QString &name) const { return _fixture->server->davUrl().path() + serverFolderPath(name); }
    // Lists every non-folder entry below Team at any depth and strips the "Team/" prefix, e.g.
    // "Team/good.txt" becomes "good.txt"; sorted like localFilesIn so the two compare the same
    // way.
    QStringList serverFiles()
    {
        QStringList names;
        const auto entries = _fixture->server->listEntries(_fixture->server->user(), QStringLiteral("Team"), "infinity");
        for (const auto &entry : entries) {
            if (!entry.isDirectory) {
                names.append(entry.path.mid(QStringLiteral("Team/").size()));
            }
        }
        names.sort();
        return names;
    }

    // Builds an InvalidFilenameDialog in SystemInvalid mode for a file given relative to the
    // folder; the caller's location decides whether the dialog asks the server before the name can
    // be edited.
    std::unique_ptr<InvalidFilenameDialog> invalidDialog(const QString &relativePath, InvalidFilenameDialog::FileLocation location)
    {
        return std::make_unique<InvalidFilenameDialog>(_fixture->account, _folder, _folder->path() + relativePath, location,
            InvalidFilenameDialog::InvalidMode::SystemInvalid);
    }

private Q_SLOTS:
    // Runs before each test function and each data row: a new fixture, plus a folder "team" synced
    // with the server's /Team; QVERIFY aborts the row when either step fails.
    void init()
    {
        _fixture = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fixture->isValid());
        _folder = _fixture->addFolder(QStringLiteral("team"), QStringLiteral("/Team"));
        QVERIFY(_folder);
    }

    // Drops the folder pointer before the fixture it came from is destroyed, so no stale pointer
    // survives into the next row.
    void cleanup()
    {
        _folder = nullptr;
        _fixture.reset();
    }

    // What both dialogs say about a typed name, and whether OK takes it.
    void nameChecks_data()
    {
        // Single column holding a whole NameRow.
        QTest::addColumn<NameRow>("row");
        // Builds the illegal-characters message; an empty list gives the bare prefix, which the
        // trailing-dot and unchanged-name rows expect.
        const auto illegal = [](const QString &list) { return QStringLiteral("Filename contains illegal characters: ") + list; };
        QTest::newRow("new name") << NameRow{.typed = QStringLiteral("summary.txt"), .okEnabled = true};
        // ":a*b:" holds ':' twice and '*' once; the message lists ": *", each character once in
        // order of first appearance, separated by blanks.
        QTest::newRow("each illegal character once, in order") << NameRow{.typed = QStringLiteral(":a*b:"), .error = illegal(QStringLiteral(": *"))};
        QTest::newRow("all nine") << NameRow{.typed = QStringLiteral("\\/:?*\"<>|"),
            .error = illegal(QStringLiteral("\\ / : ? * \" < > |"))};
        // A trailing dot yields the illegal-characters prefix with no characters after it, and OK
        // stays disabled.
        QTest::newRow("trailing dot") << NameRow{.typed = QStringLiteral("summary."), .error = illegal(QString())};
        // At the root, typing the file's own name keeps OK disabled and shows the bare prefix.
        QTest::newRow("unchanged at the root") << NameRow{.typed = QStringLiteral("report.txt"), .error = illegal(QString())};
        // Below the root the name is compared with the folder-relative path: it counts as changed.
        QTest::newRow("unchanged in a subfolder") << NameRow{.inSubfolder = true, .typed = QStringLiteral("report.txt"), .okEnabled = true};
        // Blank warnings differ from the illegal-character errors: OK stays enabled and the dialog
        // also offers "Use invalid name".
        QTest::newRow("leading blank") << NameRow{.typed = QStringLiteral(" summary.txt"), .okEnabled = true,
            .error = QStringLiteral("Filename contains leading spaces."), .useInvalidName = true};
        QTest::newRow("trailing blank") << NameRow{.typed = QStringLiteral("summary.txt "), .okEnabled = true,
            .error = QStringLiteral("Filename contains trailing spaces."), .useInvalidName = true};
        QTest::newRow("both blanks") << NameRow{.typed = QStringLiteral(" summary.txt "), .okEnabled = true,
            .error = QStringLiteral("Filename contains leading and trailing spaces."), .useInvalidName = true};
        // The blank is reported; the illegal character still keeps OK off.
        QTest::newRow("blank and illegal") << NameRow{.typed = QStringLiteral(" a:b"),
            .error = QStringLiteral("Filename contains leading spaces."), .useInvalidName = true};
        // Only a space counts as a blank: a leading tab gives no message and no extra button, and
        // OK is enabled.
        QTest::newRow("a tab is no blank") << NameRow{.typed = QStringLiteral("\tsummary.txt"), .okEnabled = true};
    }

    // Writes the refused file, then builds both dialog types on it and feeds each the same text;
    // every row must hold for both classes.
    void nameChecks()
    {
        QFETCH(NameRow, row);
        // E.g. "sub/report.txt" when inSubfolder, else "report.txt".
        const QString relative = (row.inSubfolder ? QStringLiteral("sub/") : QString()) + row.fileName;
        TestUtils::writeFile(_folder->path(), relative, "content");

        // A file only this side has: editable at once.
        auto invalid = invalidDialog(relative, InvalidFilenameDialog::FileLocation::NewLocalFile);
        // The case-clash dialog asks the server first; the name is free there, so it may rename.
        const QString copy = TestUtils::writeFile(_folder->path(), QStringLiteral("Report (case clash from 2026-01-01 101010).txt"), "x");
        // The path given is the file's own path; copy is the stored copy the dialog shows on its
        // right side.
        CaseClashFilenameDialog clash(_fixture->account, _folder, _folder->path() + relative, copy);
        // Waits for the server's answer, since the name edit stays disabled until it comes.
        TWC_TRY_VERIFY(nameEdit(&clash)->isEnabled());

        // Both dialogs get the same checks; the class name goes into each failure message so a
        // failure names the dialog.
        for (QDialog *dialog : {static_cast<QDialog *>(invalid.get()), static_cast<QDialog *>(&clash)}) {
            const QString which = QString::fromLatin1(dialog->metaObject()->className());
            nameEdit(dialog)->setText(QStringLiteral("something else"));
            nameEdit(dialog)->setText(row.typed);
            QVERIFY2(errorLabel(dialog)->text() == row.error, qPrintable(which + QLatin1Char(' ') + errorLabel(dialog)->text()));
            QVERIFY2(buttons(dialog)->button(QDialogButtonBox::Ok)->isEnabled() == row.okEnabled, qPrintable(which));
            // The No button exists only while a blank warning is offered.
            auto *no = buttons(dialog)->button(QDialogButtonBox::No);
            QVERIFY2((no != nullptr) == row.useInvalidName, qPrintable(which));
            if (no) {
                QCOMPARE(no->text(), QStringLiteral("Use invalid name"));
            }
        }
    }

    // "Use invalid name" hands the path to the caller and closes the dialog as rejected.
    void useInvalidNameTellsTheCaller()
    {
        // writeFile returns the file's full path, which the signal argument must equal.
        const QString path = TestUtils::writeFile(_folder->path(), QStringLiteral(" padded.txt"), "content");
        auto dialog = invalidDialog(QStringLiteral(" padded.txt"), InvalidFilenameDialog::FileLocation::NewLocalFile);
        // Spied before any click so the single emission is caught.
        QSignalSpy accepted(dialog.get(), &InvalidFilenameDialog::acceptedInvalidName);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QCOMPARE(errorLabel(dialog.get())->text(), QStringLiteral("Filename contains leading spaces."));
        auto *ok = buttons(dialog.get())->button(QDialogButtonBox::Ok);
        // A leading blank is only a warning, so OK stays usable.
        QVERIFY(ok->isEnabled());
        // Offering "Use invalid name" made the buttons anew; OK stays the primary one.
        QCOMPARE(buttonStyleProperty(ok), ButtonStyleName::Primary);
        buttons(dialog.get())->button(QDialogButtonBox::No)->click();
        QCOMPARE(accepted.count(), 1);
        // The signal carries the full local path, not the relative one.
        QCOMPARE(accepted.constFirst().constFirst().toString(), path);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Rejected));
        // Using the invalid name leaves the file where it was, under its old name.
        QVERIFY(QFileInfo::exists(path));
    }

    // In ServerInvalid mode the explanation comes from the account's capabilities: forbidden
    // characters and forbidden extensions, each list joined by blanks, on two lines.
    void serverRefusalIsExplained()
    {
        QJsonObject caps;
        caps.insert(QStringLiteral("files"),
            QJsonObject{{QStringLiteral("forbidden_filename_characters"), QJsonArray{QStringLiteral("<"), QStringLiteral(">")}},
                {QStringLiteral("forbidden_filename_extensions"), QJsonArray{QStringLiteral(".part"), QStringLiteral(".filepart")}}});
        // Set before the dialog is built; the second dialog is built only after the capabilities
        // are cleared.
        _fixture->account->setCapabilities(caps.toVariantMap());
        TestUtils::writeFile(_folder->path(), QStringLiteral("a.part"), "x");
        InvalidFilenameDialog dialog(_fixture->account, _folder, _folder->path() + QStringLiteral("a.part"),
            InvalidFilenameDialog::FileLocation::NewLocalFile, InvalidFilenameDialog::InvalidMode::ServerInvalid);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(),
            QStringLiteral("The following characters are not allowed: < >\nThe following file extensions are not allowed: .part .filepart"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("descriptionLabel"))->text(),
            QStringLiteral("The file \"a.part\" could not be synced because the name contains characters which are not allowed on the server."));

        // With no capabilities the explanation is empty, while the dialog is still built in the
        // same mode.
        _fixture->account->setCapabilities({});
        InvalidFilenameDialog plain(_fixture->account, _folder, _folder->path() + QStringLiteral("a.part"),
            InvalidFilenameDialog::FileLocation::NewLocalFile, InvalidFilenameDialog::InvalidMode::ServerInvalid);
        QCOMPARE(plain.findChild<QLabel *>(QStringLiteral("explanationLabel"))->text(), QString());
    }

    // The answer to the permission request decides whether the name can be edited.
    void permissionCheck_data()
    {
        QTest::addColumn<QString>("permissions"); // empty: not on the server; "500", "drop": a failed request
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("error");
        const QString refused =
            QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // With no copy on the server there is nothing to ask permission for, so the name becomes
        // editable with no message.
        QTest::newRow("not on the server") << QString() << true << QString();
        QTest::newRow("rename and move") << QStringLiteral("RGDNVW") << true << QString();
        QTest::newRow("no rename") << QStringLiteral("RGDVW") << false << refused;
        QTest::newRow("no move") << QStringLiteral("RGDNW") << false << refused;
        // A failed request reports its HTTP status; a dropped connection has none and reports 0.
        QTest::newRow("server error") << QStringLiteral("500") << false << QStringLiteral("Failed to fetch permissions with error 500");
        QTest::newRow("dropped connection") << QStringLiteral("drop") << false << QStringLiteral("Failed to fetch permissions with error 0");
    }

    // Puts a server copy of bad.txt for each row but "not on the server", then makes its
    // permission request succeed, fail or drop, and checks the dialog before and after the answer.
    void permissionCheck()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, editable);
        QFETCH(QString, error);
        auto &server = *_fixture->server;
        TestUtils::writeFile(_folder->path(), QStringLiteral("bad.txt"), "local");
        // A dropped connection is dropped again however often the request is sent.
        if (!permissions.isEmpty()) {
            // Put for "500" and "drop" too, so the failure comes from the injection and not from a
            // missing file.
            QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("bad.txt")), "server"));
        }
        if (permissions == QLatin1String("500")) {
            server.injectStatus("PROPFIND", davPath(QStringLiteral("bad.txt")), 500);
        } else if (permissions == QLatin1String("drop")) {
            server.injectDrop("PROPFIND", davPath(QStringLiteral("bad.txt")), -1);
        } else if (!permissions.isEmpty()) {
            QVERIFY(server.setPermissions(server.user(), serverFolderPath(QStringLiteral("bad.txt")), permissions));
        }

        // Default location, unlike NewLocalFile, makes the dialog ask the server before the name
        // can be edited.
        auto dialog = invalidDialog(QStringLiteral("bad.txt"), InvalidFilenameDialog::FileLocation::Default);
        auto *ok = buttons(dialog.get())->button(QDialogButtonBox::Ok);
        // Checked right after construction, before the event loop runs, so the reply cannot have
        // arrived yet.
        QCOMPARE(errorLabel(dialog.get())->text(), checking);
        QCOMPARE(ok->text(), QStringLiteral("Rename file"));
        QVERIFY(!ok->isEnabled());
        QVERIFY(!nameEdit(dialog.get())->isEnabled());

        // Polls until the reply has replaced the checking text.
        TWC_TRY_VERIFY(errorLabel(dialog.get())->text() != checking);
        // Making the name editable sets the buttons anew: the OK button is a new one.
        ok = buttons(dialog.get())->button(QDialogButtonBox::Ok);
        QCOMPARE(errorLabel(dialog.get())->text(), error);
        QCOMPARE(nameEdit(dialog.get())->isEnabled(), editable);
        QCOMPARE(ok->isEnabled(), editable);
        if (editable) {
            // Editable: the standard OK text, the whole name selected.
            QVERIFY(ok->text() != QStringLiteral("Rename file"));
            // The whole name is selected, so typing replaces it.
            QCOMPARE(nameEdit(dialog.get())->selectedText(), QStringLiteral("bad.txt"));
        }
    }

    // OK renames on the server when it holds the file, else the local file; the name must be
    // free on the server, which only a 404 tells; any other failure stops with nothing renamed.
    void rename_data()
    {
        QTest::addColumn<RenameRow>("row");
        const QString taken = QStringLiteral(
            "Cannot rename file because a file with the same name does already exist on the server. Please pick another name.");
        // The rename is done on the server only; the local bad.txt keeps its name because no sync
        // runs afterwards.
        QTest::newRow("on the server") << RenameRow{
            .serverFiles = {QStringLiteral("good.txt")}, .localFiles = {QStringLiteral("bad.txt")}};
        // With no server copy, the local file itself is renamed on disk.
        QTest::newRow("only local") << RenameRow{.serverHasSource = false, .localFiles = {QStringLiteral("good.txt")}};
        // A 200 for the destination means taken: nothing is moved on either side.
        QTest::newRow("name taken on the server") << RenameRow{.serverHasDestination = true, .accepted = false, .error = taken,
            .serverFiles = {QStringLiteral("bad.txt"), QStringLiteral("good.txt")}, .localFiles = {QStringLiteral("bad.txt")}};
        // Every failed server step leaves both sides as they were.
        QTest::newRow("destination check fails") << RenameRow{.fault = RenameRow::DestinationStatus, .accepted = false,
            .error = connectionMessage, .serverFiles = {QStringLiteral("bad.txt")}, .localFiles = {QStringLiteral("bad.txt")}};
        QTest::newRow("destination check dropped") << RenameRow{.fault = RenameRow::DestinationDrop, .accepted = false,
            .error = connectionMessage, .serverFiles = {QStringLiteral("bad.txt")}, .localFiles = {QStringLiteral("bad.txt")}};
        QTest::newRow("source check fails") << RenameRow{.serverHasSource = false, .fault = RenameRow::SourceStatus,
            .accepted = false, .error = connectionMessage, .localFiles = {QStringLiteral("bad.txt")}};
        QTest::newRow("source check dropped") << RenameRow{.serverHasSource = false, .fault = RenameRow::SourceDrop,
            .accepted = false, .error = connectionMessage, .localFiles = {QStringLiteral("bad.txt")}};
        QTest::newRow("move fails") << RenameRow{.fault = RenameRow::MoveStatus, .accepted = false, .error = connectionMessage,
            .serverFiles = {QStringLiteral("bad.txt")}, .localFiles = {QStringLiteral("bad.txt")}};
        // A local file of the new name is never replaced.
        QTest::newRow("local name taken") << RenameRow{.serverHasSource = false, .localHasDestination = true,
            .accepted = false, .error = QStringLiteral("*"), .localFiles = {QStringLiteral("bad.txt"), QStringLiteral("good.txt")}};
    }

    // Builds the files of the row, waits for the permission check, injects the row's fault, types
    // "  good.txt" and clicks OK, then checks the dialog's answer and both file lists.
    void rename()
    {
        QFETCH(RenameRow, row);
        auto &server = *_fixture->server;
        TestUtils::writeFile(_folder->path(), QStringLiteral("bad.txt"), "local");
        if (row.localHasDestination) {
            TestUtils::writeFile(_folder->path(), QStringLiteral("good.txt"), "other");
        }
        if (row.serverHasSource) {
            QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("bad.txt")), "server"));
        }
        if (row.serverHasDestination) {
            QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("good.txt")), "server 2"));
        }

        auto dialog = invalidDialog(QStringLiteral("bad.txt"), InvalidFilenameDialog::FileLocation::Default);
        // Waiting first keeps the injected PROPFIND faults on bad.txt from hitting the permission
        // request itself.
        TWC_TRY_VERIFY(nameEdit(dialog.get())->isEnabled());
        QSignalSpy finished(dialog.get(), &QDialog::finished);

        switch (row.fault) {
        case RenameRow::None:
            break;
        case RenameRow::DestinationStatus:
            server.injectStatus("PROPFIND", davPath(QStringLiteral("good.txt")), 500);
            break;
        case RenameRow::DestinationDrop:
            server.injectDrop("PROPFIND", davPath(QStringLiteral("good.txt")), -1);
            break;
        case RenameRow::SourceStatus:
            server.injectStatus("PROPFIND", davPath(QStringLiteral("bad.txt")), 500);
            break;
        case RenameRow::SourceDrop:
            server.injectDrop("PROPFIND", davPath(QStringLiteral("bad.txt")), -1);
            break;
        case RenameRow::MoveStatus:
            server.injectStatus("MOVE", davPath(QStringLiteral("bad.txt")), 500);
            break;
        }
        // Requests with an id above this mark were sent after this point, i.e. by the click.
        const int mark = server.requestMark();
        // The two leading blanks raise the leading-spaces warning before OK is clicked; the
        // expected lists show the rename ends as "good.txt", without them.
        nameEdit(dialog.get())->setText(QStringLiteral("  good.txt"));
        // Screenshot name taken from the row tag with blanks turned into dashes, e.g.
        // "renamedialog-local-name-taken".
        const QString shot = QStringLiteral("renamedialog-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        // An empty result means no screenshot was written.
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(dialog.get(), shot + QStringLiteral("-1-typed")).isEmpty());
        buttons(dialog.get())->button(QDialogButtonBox::Ok)->click();

        if (row.accepted) {
            TWC_TRY_COMPARE(finished.count(), 1);
            QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Accepted));
        } else {
            // Waits for the answer to the click: the label must hold neither nothing nor the
            // leading-spaces warning left from typing.
            TWC_TRY_VERIFY(!errorLabel(dialog.get())->text().startsWith(QStringLiteral("Filename")) && !errorLabel(dialog.get())->text().isEmpty());
            // Only the start of the local rename message is fixed; its end depends on the file
            // system's own error text.
            if (row.error == QLatin1String("*")) {
                QVERIFY2(errorLabel(dialog.get())->text().startsWith(QStringLiteral("Could not rename local file. ")),
                    qPrintable(errorLabel(dialog.get())->text()));
            } else {
                QCOMPARE(errorLabel(dialog.get())->text(), row.error);
            }
            // A refused or failed rename keeps the dialog open.
            QCOMPARE(finished.count(), 0);
        }
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(dialog.get(), shot + QStringLiteral("-2-answered")).isEmpty());
        QCOMPARE(serverFiles(), row.serverFiles);
        QCOMPARE(localFilesIn(_folder->path()), row.localFiles);
        // Nothing was replaced: the contents went with their names.
        if (row.localHasDestination) {
            QCOMPARE(TestUtils::readFile(_folder->path() + QStringLiteral("good.txt")), QByteArray("other"));
        }
        // Every MOVE sent after the mark must carry the WebDAV header "Overwrite: F", which tells
        // the server not to replace an existing destination.
        const auto moves = server.recordedRequests("MOVE", _fixture->server->davUrl().path());
        for (const auto &move : moves) {
            if (move.id > mark) {
                QCOMPARE(move.header("Overwrite"), QByteArray("F"));
            }
        }
    }

    // The two columns: the existing file on the left; the server's name over the stored copy's
    // details on the right; both with the icon of the clashing file's type.
    void caseClashShowsBothFiles()
    {
        // The existing file differs only in case from the server's name "Notes.txt".
        const QString existing = TestUtils::writeFile(_folder->path(), QStringLiteral("sub/notes.txt"), "existing");
        const QString copy = TestUtils::writeFile(_folder->path(), QStringLiteral("sub/Notes (case clash from 2026-01-01 101010).txt"),
            QByteArray(3072, 'c'));
        // The path given is the server's name sub/Notes.txt, which has no file on disk; the dialog
        // finds the existing sub/notes.txt itself.
        CaseClashFilenameDialog dialog(_fixture->account, _folder, _folder->path() + QStringLiteral("sub/Notes.txt"), copy);

        const auto text = [&dialog](const char *name) { return dialog.findChild<QLabel *>(QString::fromLatin1(name))->text(); };
        QCOMPARE(text("localVersionFilename"), QStringLiteral("notes.txt"));
        QCOMPARE(text("localVersionSize"), QStringLiteral("8 bytes"));
        // The link text embeds the existing file's URL, HTML-escaped.
        QVERIFY(text("localVersionLink").contains(QUrl::fromLocalFile(existing).toString().toHtmlEscaped()));
        QCOMPARE(text("remoteVersionFilename"), QStringLiteral("Notes.txt"));
        QCOMPARE(text("remoteVersionSize"), QStringLiteral("3.00 KiB"));
        QCOMPARE(text("remoteVersionLink"),
            QStringLiteral("<a href=\"%1\">Open clashing file</a>").arg(QUrl::fromLocalFile(copy).toString().toHtmlEscaped()));
        QCOMPARE(text("descriptionLabel"),
            QStringLiteral("The file \"sub/Notes.txt\" could not be synced because of a case clash conflict with an existing file on this system."));
        QVERIFY(!dialog.findChild<QToolButton *>(QStringLiteral("localVersionButton"))->icon().isNull());
        // The lookup matches case-insensitively within the same folder only.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(_folder->path() + QStringLiteral("sub/Notes.txt")), existing);
        // The edit is prefilled with the file name alone, without "sub/".
        QCOMPARE(nameEdit(&dialog)->text(), QStringLiteral("Notes.txt"));
    }

    // The clash is with an entry of the same folder whose name differs only in case; a folder
    // never clashes with a file, and a file never with itself.
    void caseClashConflictFileFindsTheOtherCase()
    {
        const QString root = _folder->path();
        // Same name in a deeper folder: not a candidate, since only the given path's own folder is
        // searched.
        TestUtils::writeFile(root, QStringLiteral("a/deeper/README.md"), "deep");
        // A folder whose name differs only in case is skipped.
        TestUtils::makeDir(root, QStringLiteral("a/readme.MD"));
        const QString sibling = TestUtils::writeFile(root, QStringLiteral("a/README.MD"), "sibling");
        // ReadMe.md itself does not exist; the lookup still finds its sibling README.MD.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(root + QStringLiteral("a/ReadMe.md")), sibling);

        const QString alone = TestUtils::writeFile(root, QStringLiteral("b/only.txt"), "x");
        // A file whose only match is itself yields an empty string.
        QCOMPARE(CaseClashFilenameDialog::caseClashConflictFile(alone), QString());
    }

    // The clashing file is renamed on the server, its stored copy goes, the caller learns the
    // new server path.
    void caseClashRename()
    {
        auto &server = *_fixture->server;
        QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("Notes.txt")), "server"));
        TestUtils::writeFile(_folder->path(), QStringLiteral("notes.txt"), "existing");
        // The stored copy's content matches the server file; after the rename it must be gone.
        const QString copy = TestUtils::writeFile(_folder->path(), QStringLiteral("Notes (case clash from 2026-01-01 101010).txt"), "server");
        CaseClashFilenameDialog dialog(_fixture->account, _folder, _folder->path() + QStringLiteral("Notes.txt"), copy);
        QSignalSpy renamed(&dialog, &CaseClashFilenameDialog::successfulRename);
        QSignalSpy finished(&dialog, &QDialog::finished);
        TWC_TRY_VERIFY(nameEdit(&dialog)->isEnabled());

        nameEdit(&dialog)->setText(QStringLiteral("Notes from server.txt"));
        buttons(&dialog)->button(QDialogButtonBox::Ok)->click();
        TWC_TRY_COMPARE(renamed.count(), 1);
        // The caller gets the new server path with a leading slash and the folder's remote root.
        QCOMPARE(renamed.constFirst().constFirst().toString(), QStringLiteral("/Team/Notes from server.txt"));
        QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Accepted));
        QCOMPARE(serverFiles(), QStringList{QStringLiteral("Notes from server.txt")});
        // Locally only the existing file remains: the stored copy was deleted and nothing else
        // changed.
        QCOMPARE(localFilesIn(_folder->path()), QStringList{QStringLiteral("notes.txt")});
    }

    // Refusals of the case-clash solver: the dialog shows its message and offers No.
    void caseClashRefused_data()
    {
        // True: the server copy gets a permission string the dialog refuses, and the error shows
        // without a click; false: the user renames onto Other.txt, which already exists on the
        // server.
        QTest::addColumn<bool>("noPermission");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("nameEditable");
        QTest::newRow("no rename permission") << true
            << QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.")
            << false;
        QTest::newRow("new name taken on the server") << false
            << QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name.")
            << true;
    }

    void caseClashRefused()
    {
        QFETCH(bool, noPermission);
        QFETCH(QString, error);
        QFETCH(bool, nameEditable);
        auto &server = *_fixture->server;
        QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("Notes.txt")), "server"));
        QVERIFY(server.putFile(server.user(), serverFolderPath(QStringLiteral("Other.txt")), "other"));
        if (noPermission) {
            // Set before the dialog is built, since the dialog asks for permissions when it is
            // created.
            QVERIFY(server.setPermissions(server.user(), serverFolderPath(QStringLiteral("Notes.txt")), QStringLiteral("RGDW")));
        }
        TestUtils::writeFile(_folder->path(), QStringLiteral("notes.txt"), "existing");
        const QString copy = TestUtils::writeFile(_folder->path(), QStringLiteral("Notes (case clash from 2026-01-01 101010).txt"), "server");
        CaseClashFilenameDialog dialog(_fixture->account, _folder, _folder->path() + QStringLiteral("Notes.txt"), copy);
        QSignalSpy finished(&dialog, &QDialog::finished);
        // Only the name-taken row clicks OK; the permission row is refused by the check alone.
        if (!noPermission) {
            TWC_TRY_VERIFY(nameEdit(&dialog)->isEnabled());
            nameEdit(&dialog)->setText(QStringLiteral("Other.txt"));
            buttons(&dialog)->button(QDialogButtonBox::Ok)->click();
        }
        TWC_TRY_COMPARE(errorLabel(&dialog)->text(), error);
        // Both refusals offer No and leave OK enabled; only the permission refusal also locks the
        // name edit.
        QVERIFY(buttons(&dialog)->button(QDialogButtonBox::No));
        QVERIFY(buttons(&dialog)->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(nameEdit(&dialog)->isEnabled(), nameEditable);
        QCOMPARE(finished.count(), 0);
        // Neither refusal changed the server, and the stored copy was kept.
        QCOMPARE(serverFiles(), (QStringList{QStringLiteral("Notes.txt"), QStringLiteral("Other.txt")}));
        QVERIFY(QFileInfo::exists(copy));
    }
};

// QTEST_MAIN supplies main() and the application object; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFilenameDialogs)
#include "test_filenamedialogs.moc"
