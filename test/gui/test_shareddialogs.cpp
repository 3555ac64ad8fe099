/*
 * Checks the shared dialogs: FolderCreationDialog's proposed name, live name checking, creation
 * and failure paths, LegalNotice's link colour across a look switch, and PasswordInputDialog's
 * labels. Folder dialogs are made with new and watched through a QPointer because they delete
 * themselves on close: tests that leave one open delete it at the end, and tests that close it
 * wait for the pointer to clear. The helpers reach a dialog's parts by object name. Each folder
 * test works in a fresh temporary directory filled through TestUtils.
 */
#include "dialogs/foldercreationdialog.h"
#include "dialogs/legalnotice.h"
#include "dialogs/passwordinputdialog.h"
#include "widgets/wynsnackbar.h"

#include "colorscheme.h"
#include "config/theme.h"
#include "modaldriver.h"
#include "testfiles.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

QLineEdit *nameEdit(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"));
}

// Assumes the dialog has a child box named "buttonBox"; only its OK button is used.
QPushButton *okButton(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

wynSnackBar *snackbar(QWidget *dialog)
{
    return dialog->findChild<wynSnackBar *>(QStringLiteral("errorSnackbar"));
}

} // namespace

class TestSharedDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The proposal is the first free "New folder" name; only folders take a name.
    void proposesAFreeName_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("empty") << QStringList{} << QStringList{} << QStringLiteral("New folder");
        QTest::newRow("taken once") << QStringList{QStringLiteral("New folder")} << QStringList{}
                                    << QStringLiteral("New folder (2)");
        QTest::newRow("taken twice") << QStringList{QStringLiteral("New folder"), QStringLiteral("New folder (2)")}
                                     << QStringList{} << QStringLiteral("New folder (3)");
        // With "New folder" and "New folder (3)" taken, the lowest free number, 2, wins over one
        // past the highest.
        QTest::newRow("gap") << QStringList{QStringLiteral("New folder"), QStringLiteral("New folder (3)")} << QStringList{}
                             << QStringLiteral("New folder (2)");
        QTest::newRow("a file of that name") << QStringList{} << QStringList{QStringLiteral("New folder")}
                                             << QStringLiteral("New folder");
    }

    void proposesAFreeName()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(QString, proposal);
        QTemporaryDir destination;
        for (const auto &folder : std::as_const(folders)) {
            TestUtils::makeDir(destination.path(), folder);
        }
        for (const auto &file : std::as_const(files)) {
            TestUtils::writeFile(destination.path(), file, "x");
        }

        // Never shown, so it is never closed and never deletes itself; the explicit delete at the
        // end frees it.
        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination.path());
        QCOMPARE(nameEdit(dialog)->text(), proposal);
        // The whole proposal is selected, so typing replaces it.
        QCOMPARE(nameEdit(dialog)->selectedText(), proposal);
        // The dialog is never shown, so isVisible would be false for every child; isVisibleTo
        // tells whether the snack bar would show.
        QVERIFY(!snackbar(dialog)->isVisibleTo(dialog));
        QVERIFY(okButton(dialog)->isEnabled());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("%1 Create new folder").arg(Theme::instance()->appNameGUI()));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->width(), 626);
        delete dialog;
    }

    // While the typed name is taken the snack bar says so and OK is off.
    void typedNameIsChecked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("existing folder") << QStringLiteral("Photos") << true;
        QTest::newRow("free") << QStringLiteral("Photos 2") << false;
        QTest::newRow("existing file") << QStringLiteral("notes.txt") << false;
        // An empty name is not flagged while typing; on OK it is treated as taken.
        QTest::newRow("empty") << QString() << false;
    }

    void typedNameIsChecked()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QTemporaryDir destination;
        TestUtils::makeDir(destination.path(), QStringLiteral("Photos"));
        TestUtils::writeFile(destination.path(), QStringLiteral("notes.txt"), "x");

        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination.path());
        // Starting from a taken name shows the snack bar first, so the free rows prove that it
        // hides again.
        nameEdit(dialog)->setText(QStringLiteral("Photos"));
        nameEdit(dialog)->setText(name);
        QCOMPARE(snackbar(dialog)->isVisibleTo(dialog), taken);
        // The message stays set while the snack bar is hidden.
        QCOMPARE(snackbar(dialog)->message(), QStringLiteral("Folder already exists"));
        QCOMPARE(okButton(dialog)->isEnabled(), !taken);
        delete dialog;
    }

    // A name must be one entry of the destination: anything that leads elsewhere is refused
    // while typing and again on OK, and nothing is made anywhere.
    void namesLeadingElsewhereAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("../outside");
        QTest::newRow("subfolder") << QStringLiteral("a/b");
        QTest::newRow("absolute") << QStringLiteral("/tmp/outside");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    void namesLeadingElsewhereAreRefused()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        // "dest/a" exists so that "a/b" would land in a real folder if let through.
        TestUtils::makeDir(base.path(), QStringLiteral("dest/a"));
        const QString destination = base.filePath(QStringLiteral("dest"));
        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination);
        QSignalSpy created(dialog.data(), &FolderCreationDialog::folderCreated);
        nameEdit(dialog)->setText(name);
        QVERIFY(snackbar(dialog)->isVisibleTo(dialog));
        QCOMPARE(snackbar(dialog)->message(), QStringLiteral("A folder name cannot contain \"/\" nor be \".\" or \"..\""));
        QVERIFY(!okButton(dialog)->isEnabled());

        // accept() is called directly to get past the disabled OK button.
        dialog->accept();
        QCOMPARE(created.count(), 0);
        // 0 is QDialog::Rejected: the dialog did not accept.
        QCOMPARE(dialog->result(), 0);
        // Neither the place "../outside" leads to nor the one "a/b" leads to gets a folder.
        QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("outside"))));
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/a/b")));
        // Back to a name that is taken: the snack bar says so again.
        nameEdit(dialog)->setText(QStringLiteral("a"));
        QCOMPARE(snackbar(dialog)->message(), QStringLiteral("Folder already exists"));
        delete dialog;
    }

    void okCreatesTheFolder()
    {
        QTemporaryDir destination;
        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination.path());
        QSignalSpy created(dialog.data(), &FolderCreationDialog::folderCreated);
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        nameEdit(dialog)->setText(QStringLiteral("Reports"));
        // The name is free, so one click creates the folder and closes the dialog.
        okButton(dialog)->click();

        QCOMPARE(created.count(), 1);
        // The signal carries the full path of the new folder, destination plus name.
        QCOMPARE(created.constFirst().constFirst().toString(), destination.path() + QStringLiteral("/Reports"));
        QVERIFY(QFileInfo(destination.filePath(QStringLiteral("Reports"))).isDir());
        QCOMPARE(finished.constFirst().constFirst().toInt(), int(QDialog::Accepted));
        // Delete-on-close goes through a deferred delete, so QTRY_VERIFY spins the event loop
        // until the QPointer clears.
        QTRY_VERIFY(dialog.isNull());
    }

    // A name taken by now (or no name at all) keeps the dialog open with the snack bar.
    void okWithATakenNameStaysOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("appeared meanwhile") << QStringLiteral("Reports");
        // An empty name resolves to the destination itself, which exists, so it counts as taken on
        // OK.
        QTest::newRow("empty: the destination itself") << QString();
    }

    void okWithATakenNameStaysOpen()
    {
        QFETCH(QString, name);
        QTemporaryDir destination;
        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination.path());
        QSignalSpy created(dialog.data(), &FolderCreationDialog::folderCreated);
        nameEdit(dialog)->setText(name);
        // Made after typing, so the live check still left OK enabled and only the check on OK can
        // catch it.
        TestUtils::makeDir(destination.path(), QStringLiteral("Reports"));
        QVERIFY(okButton(dialog)->isEnabled());
        okButton(dialog)->click();

        QVERIFY(snackbar(dialog)->isVisibleTo(dialog));
        QCOMPARE(created.count(), 0);
        QCOMPARE(dialog->result(), 0);
        // Flushes any pending deferred delete so the pointer check proves the dialog was not
        // closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog.isNull());
        delete dialog;
    }

    // A plain file of the chosen name: the folder cannot be made, the user is told, nothing is
    // reported as created and the file is left alone.
    void failedCreationIsReported()
    {
        QTemporaryDir destination;
        // A file blocks making the folder but not the proposal, which the check of the name below
        // relies on.
        TestUtils::writeFile(destination.path(), QStringLiteral("New folder"), "keep me");
        QStringList shown;
        TestUtils::ModalDriver driver([&shown](QWidget *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                // Title and text are joined by "|" so one string comparison checks both.
                shown.append(box->windowTitle() + QLatin1Char('|') + box->text());
                // Accepting hands control back from the modal box.
                box->accept();
            }
        });
        QPointer<FolderCreationDialog> dialog = new FolderCreationDialog(destination.path());
        QSignalSpy created(dialog.data(), &FolderCreationDialog::folderCreated);
        QCOMPARE(nameEdit(dialog)->text(), QStringLiteral("New folder"));
        okButton(dialog)->click();

        QCOMPARE(shown, QStringList{QStringLiteral("Error|Could not create a folder! Check your write permissions.")});
        QCOMPARE(created.count(), 0);
        QCOMPARE(TestUtils::readFile(destination.filePath(QStringLiteral("New folder"))), QByteArray("keep me"));
        // Even after a failed creation, the dialog closes and deletes itself.
        QTRY_VERIFY(dialog.isNull());
    }

    // The notice's links take the link colour of the current look, also after a switch.
    void legalNoticeLinksFollowTheLook()
    {
        QVERIFY(GuiTest::useDarkMode(false));
        LegalNotice notice;
        auto *label = notice.findChild<QLabel *>(QStringLiteral("notice"));
        // Expected CSS fragment for the link colour against a dark (#1e1e1e) or a white
        // background.
        const auto colourOf = [](bool dark) {
            const QColor base = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(Qt::white);
            return QStringLiteral("color:%1;").arg(Theme::getBackgroundAwareLinkColor(base).name());
        };
        // If both looks gave the same colour, the switch checks below would prove nothing.
        QVERIFY(colourOf(false) != colourOf(true));
        QVERIFY2(label->text().contains(colourOf(false)), qPrintable(label->text()));
        QVERIFY(label->text().contains(QStringLiteral("<p>&nbsp;</p>")));
        QVERIFY(label->openExternalLinks());
        QVERIFY(label->wordWrap());

        QVERIFY(GuiTest::useDarkMode(true));
        // The change reaches the dialog through the event loop.
        QTRY_VERIFY2(label->text().contains(colourOf(true)), qPrintable(label->text()));
        QVERIFY(!label->text().contains(colourOf(false)));
        // Back to light so later tests start from the light look.
        QVERIFY(GuiTest::useDarkMode(false));
    }

    void passwordDialogShowsOnlyWhatItWasGiven_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("both") << QStringLiteral("Share \"a\" needs a password") << QStringLiteral("Wrong password");
        QTest::newRow("description only") << QStringLiteral("Share \"a\" needs a password") << QString();
        QTest::newRow("neither") << QString() << QString();
    }

    void passwordDialogShowsOnlyWhatItWasGiven()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);
        PasswordInputDialog dialog(description, error);
        auto *descriptionLabel = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        auto *errorLabel = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        // Each label hides when its text is empty; the dialog is never shown, hence isVisibleTo.
        QCOMPARE(descriptionLabel->isVisibleTo(&dialog), !description.isEmpty());
        QCOMPARE(errorLabel->isVisibleTo(&dialog), !error.isEmpty());
        QCOMPARE(descriptionLabel->text(), description);
        QCOMPARE(errorLabel->text(), error);

        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        edit->setText(QStringLiteral("s3cret"));
        // password() returns what was typed in the edit.
        QCOMPARE(dialog.password(), QStringLiteral("s3cret"));
        // Window-modal: it blocks only its parent window, not the whole application.
        QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    }
};

QTEST_MAIN(TestSharedDialogs)
#include "test_shareddialogs.moc"
