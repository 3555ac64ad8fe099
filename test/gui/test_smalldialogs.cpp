/*
 * Checks the small dialogs: their object names, named children and exact classes, and the
 * translation context of their texts, then the behaviour of several of them. formsAndTexts builds
 * each dialog from its row's factory while a recording translator notes every lookup, so each text
 * can be matched to the context it was asked under. Other tests drive single dialogs by clicks,
 * key presses and setters and check labels, echo modes, button boxes and signals; the certificate
 * browse test answers the file dialog through a modal driver. The last test checks that
 * ToolTipUpdater refreshes an open tool tip over a tree view when the model reports a change.
 */
#include "dialogs/addcertificatedialog.h"
#include "dialogs/authenticationdialog.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/foldercreationdialog.h"
#include "dialogs/legalnotice.h"
#include "dialogs/passwordinputdialog.h"
#include "dialogs/proxyauthdialog.h"
#include "widgets/tooltipupdater.h"
#include "dialogs/vfsdownloaderrordialog.h"

#include "modaldriver.h"
#include "recordingtranslator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include <functional>
#include <memory>

using namespace TWC;

namespace {

using DialogFactory = std::function<std::unique_ptr<QDialog>()>;

// One dialog to inspect: the expected object name, the named children each with its exact
// meta-object class, and texts that must be looked up only under the given context.
struct FormCase
{
    // A factory rather than an instance, so each run builds a fresh dialog while its translator is
    // already recording.
    DialogFactory make;
    QString objectName; // of the dialog
    QList<QPair<QString, QByteArray>> children; // object name, class
    QString context; // of the user texts
    QStringList texts; // some user texts of the dialog
};

// Finds a descendant of type T by object name; on a miss it logs the name it looked for and
// returns null.
template <typename T>
T *child(QObject *parent, const char *name)
{
    auto *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found) {
        qWarning("no child %s", name);
    }
    return found;
}

// QToolTip::hideText() fades out: the tip counts as visible for a while.
void closeToolTipNow()
{
    // Hides every top-level widget whose class is QTipLabel, matched by class name, so
    // QToolTip::isVisible reports false at once instead of after the fade.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->inherits("QTipLabel")) {
            window->hide();
        }
    }
}

// Shortcut for child<QLabel>, with the same warning on a miss.
QLabel *label(QObject *parent, const char *name)
{
    return child<QLabel>(parent, name);
}

// One change of the model while a tool tip may be open over cell (0, 0).
struct ToolTipCase
{
    // Whether an "old tip" is open over cell (0, 0) before the change; a row with false expects no
    // tip afterwards.
    bool toolTipShown = true;
    bool positionRemembered = true; // the view got a tool-tip request before
    int firstRow = 0; // the changed cells, rows firstRow..lastRow of column 0
    int lastRow = 0;
    // The roles sent with dataChanged; the default holds only the tool-tip role.
    QList<int> roles{Qt::ToolTipRole};
    QString expected; // the tool tip text afterwards; empty: no tool tip
};

} // namespace

// Lets the structs travel through QTest::addColumn and QFETCH as QVariants.
Q_DECLARE_METATYPE(FormCase)
Q_DECLARE_METATYPE(ToolTipCase)

class TestSmallDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Texts are listed with their placeholders, such as %1, because the translator sees them
    // before arg() fills them in; each children list gives the names the form must have and the
    // class each one must be.
    void formsAndTexts_data()
    {
        QTest::addColumn<FormCase>("form");

        QTest::newRow("download error") << FormCase{
            .make = [] { return std::make_unique<VfsDownloadErrorDialog>(QStringLiteral("a.txt"), QStringLiteral("gone")); },
            .objectName = QStringLiteral("TWC__VfsDownloadErrorDialog"),
            .children = {{QStringLiteral("verticalLayout"), "QVBoxLayout"}, {QStringLiteral("descriptionLabel"), "QLabel"},
                {QStringLiteral("explanationLabel"), "QLabel"}, {QStringLiteral("moreDetailsButton"), "QPushButton"},
                {QStringLiteral("moreDetailsLabel"), "QLabel"}, {QStringLiteral("buttonBox"), "QDialogButtonBox"},
                {QStringLiteral("errorLabel"), "QLabel"}},
            .context = QStringLiteral("TWC::VfsDownloadErrorDialog"),
            .texts = {QStringLiteral("Download error"), QStringLiteral("> More details"),
                QStringLiteral("Error downloading %1"), QStringLiteral("%1 could not be downloaded.")},
        };
        QTest::newRow("client certificate") << FormCase{
            .make = [] { return std::make_unique<AddCertificateDialog>(); },
            .objectName = QStringLiteral("TWC__AddCertificateDialog"),
            .children = {{QStringLiteral("verticalLayout"), "QVBoxLayout"}, {QStringLiteral("labelErrorMessage"), "QLabel"},
                {QStringLiteral("formLayout"), "QFormLayout"}, {QStringLiteral("labelCertificateFile"), "QLabel"},
                {QStringLiteral("horizontalLayout"), "QHBoxLayout"}, {QStringLiteral("lineEditCertificatePath"), "QLineEdit"},
                {QStringLiteral("pushButtonBrowseCertificate"), "QPushButton"},
                {QStringLiteral("labelPWDCertificate"), "QLabel"}, {QStringLiteral("lineEditPWDCertificate"), "QLineEdit"},
                {QStringLiteral("label"), "QLabel"}, {QStringLiteral("labelErrorCertif"), "QLabel"},
                {QStringLiteral("buttonBox"), "QDialogButtonBox"}},
            .context = QStringLiteral("TWC::AddCertificateDialog"),
            .texts = {QStringLiteral("SSL client certificate authentication"), QStringLiteral("Certificate & Key (pkcs12):"),
                QStringLiteral("Browse \u2026"), QStringLiteral("Certificate password:"),
                QStringLiteral("This server probably requires a SSL client certificate.")},
        };
        QTest::newRow("proxy") << FormCase{
            .make = [] { return std::make_unique<ProxyAuthDialog>(); },
            .objectName = QStringLiteral("TWC__ProxyAuthDialog"),
            .children = {{QStringLiteral("gridLayout"), "QGridLayout"}, {QStringLiteral("label"), "QLabel"},
                {QStringLiteral("label_4"), "QLabel"}, {QStringLiteral("proxyAddress"), "QLabel"},
                {QStringLiteral("label_2"), "QLabel"}, {QStringLiteral("usernameEdit"), "QLineEdit"},
                {QStringLiteral("label_3"), "QLabel"}, {QStringLiteral("passwordEdit"), "QLineEdit"},
                {QStringLiteral("buttonBox"), "QDialogButtonBox"}},
            .context = QStringLiteral("TWC::ProxyAuthDialog"),
            .texts = {QStringLiteral("Proxy authentication required"),
                QStringLiteral("The proxy server needs a username and password."), QStringLiteral("Proxy:"),
                QStringLiteral("Username:"), QStringLiteral("Password:")},
        };
        QTest::newRow("conflict") << FormCase{
            .make = [] { return std::make_unique<ConflictDialog>(); },
            .objectName = QStringLiteral("TWC__ConflictDialog"),
            .children = {{QStringLiteral("conflictMessage"), "QLabel"}, {QStringLiteral("label"), "QLabel"},
                {QStringLiteral("localVersionRadio"), "QCheckBox"}, {QStringLiteral("localVersionButton"), "QToolButton"},
                {QStringLiteral("localVersionMtime"), "QLabel"}, {QStringLiteral("localVersionSize"), "QLabel"},
                {QStringLiteral("localVersionLink"), "QLabel"}, {QStringLiteral("remoteVersionRadio"), "QCheckBox"},
                {QStringLiteral("remoteVersionButton"), "QToolButton"}, {QStringLiteral("remoteVersionMtime"), "QLabel"},
                {QStringLiteral("remoteVersionSize"), "QLabel"}, {QStringLiteral("remoteVersionLink"), "QLabel"},
                {QStringLiteral("buttonBox"), "QDialogButtonBox"}},
            .context = QStringLiteral("TWC::ConflictDialog"),
            .texts = {QStringLiteral("Sync Conflict"), QStringLiteral("Local version"), QStringLiteral("Server version"),
                QStringLiteral("Click to open the file"), QStringLiteral("Keep selected version")},
        };
        // The snackbar's class is written with its namespace, as the meta-object reports it.
        QTest::newRow("folder creation") << FormCase{
            .make = [] { return std::make_unique<FolderCreationDialog>(QDir::tempPath()); },
            .objectName = QStringLiteral("TWC__FolderCreationDialog"),
            .children = {{QStringLiteral("vboxLayout"), "QVBoxLayout"}, {QStringLiteral("newFolderNameEdit"), "QLineEdit"},
                {QStringLiteral("errorSnackbar"), "TWC::wynSnackBar"}, {QStringLiteral("hboxLayout"), "QHBoxLayout"},
                {QStringLiteral("buttonBox"), "QDialogButtonBox"}},
            .context = QStringLiteral("TWC::FolderCreationDialog"),
            .texts = {QStringLiteral("Enter folder name"), QStringLiteral("Folder already exists"),
                QStringLiteral("%1 Create new folder")},
        };
        QTest::newRow("legal notice") << FormCase{
            .make = [] { return std::make_unique<LegalNotice>(); },
            .objectName = QStringLiteral("TWC__LegalNotice"),
            .children = {{QStringLiteral("verticalLayout"), "QVBoxLayout"}, {QStringLiteral("header"), "QLabel"},
                {QStringLiteral("notice"), "QLabel"}, {QStringLiteral("horizontalLayout"), "QHBoxLayout"},
                {QStringLiteral("closeButton"), "QPushButton"}},
            .context = QStringLiteral("TWC::LegalNotice"),
            .texts = {QStringLiteral("Legal notice"), QStringLiteral("Close")},
        };
        QTest::newRow("share password") << FormCase{
            .make = [] { return std::make_unique<PasswordInputDialog>(QStringLiteral("d"), QStringLiteral("e")); },
            .objectName = QStringLiteral("TWC__PasswordInputDialog"),
            .children = {{QStringLiteral("verticalLayout"), "QVBoxLayout"}, {QStringLiteral("passwordLineEditLabel"), "QLabel"},
                {QStringLiteral("passwordLineEdit"), "QLineEdit"}, {QStringLiteral("labelErrorMessage"), "QLabel"},
                {QStringLiteral("buttonBox"), "QDialogButtonBox"}},
            .context = QStringLiteral("TWC::PasswordInputDialog"),
            .texts = {QStringLiteral("Password for share required")},
        };
        // An empty object name and no children: only the name and the text contexts are checked
        // for this dialog.
        QTest::newRow("authentication") << FormCase{
            .make = [] { return std::make_unique<AuthenticationDialog>(QStringLiteral("realm"), QStringLiteral("host")); },
            .objectName = QString(),
            .children = {},
            .context = QStringLiteral("TWC::AuthenticationDialog"),
            .texts = {QStringLiteral("Authentication Required"), QStringLiteral("Enter username and password for \"%1\" at %2."),
                QStringLiteral("&Username:"), QStringLiteral("&Password:")},
        };
    }

    // The forms carry the object names style sheets and slot connections rely on, no dialog
    // offers context help, and every user text is looked up under the qualified class name.
    void formsAndTexts()
    {
        QFETCH(FormCase, form);

        // Created before the dialog, so every lookup made while building it is recorded.
        TestUtils::RecordingTranslator translator;
        const auto dialog = form.make();
        QCOMPARE(dialog->objectName(), form.objectName);
        // The context-help button in the title bar must be off.
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        for (const auto &[name, className] : std::as_const(form.children)) {
            const QObject *found = dialog->findChild<QObject *>(name);
            QVERIFY2(found, qPrintable(name));
            // Compared exactly, so a subclass in place of the listed class fails.
            QCOMPARE(QByteArray(found->metaObject()->className()), className);
        }
        for (const auto &text : std::as_const(form.texts)) {
            // Every context the text was looked up under; an empty list means it was never
            // translated, and any context other than the row's fails.
            const QStringList contexts = translator.contextsOf(text);
            QVERIFY2(!contexts.isEmpty(), qPrintable(text));
            for (const auto &context : contexts) {
                QCOMPARE(context, form.context);
            }
        }
        // The proxy address is a value, not a text to translate.
        QVERIFY(translator.contextsOf(QStringLiteral("TextLabel")).isEmpty());
    }

    void downloadErrorShowsDetailsOnce()
    {
        // Tags, a link and an entity, to show that none of them is rendered.
        const QString error = QStringLiteral("<b>Server</b> said: <a href=\"http://evil\">no</a> &amp; 500");
        VfsDownloadErrorDialog dialog(QStringLiteral("<i>report</i>.odt"), error);

        // The file name fills %1 unchanged, tags and all.
        QCOMPARE(label(&dialog, "descriptionLabel")->text(), QStringLiteral("Error downloading <i>report</i>.odt"));
        QCOMPARE(label(&dialog, "explanationLabel")->text(), QStringLiteral("<i>report</i>.odt could not be downloaded."));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download error"));
        // Texts from the file name and the error are shown as they are, never as markup.
        for (const char *name : {"descriptionLabel", "explanationLabel", "moreDetailsLabel", "errorLabel"}) {
            QCOMPARE(label(&dialog, name)->textFormat(), Qt::PlainText);
        }
        // The full error is kept as given, entity included.
        QCOMPARE(label(&dialog, "moreDetailsLabel")->text(), error);
        QVERIFY(label(&dialog, "moreDetailsLabel")->wordWrap());
        QCOMPARE(label(&dialog, "errorLabel")->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0, 200));

        // Visibility can only be judged on a shown window; before the click the button shows and
        // the details are hidden.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *details = label(&dialog, "moreDetailsLabel");
        auto *button = child<QPushButton>(&dialog, "moreDetailsButton");
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());

        // One click swaps them, so the details can be opened only once and the button is gone
        // afterwards.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible());

        const auto buttons = child<QDialogButtonBox>(&dialog, "buttonBox");
        // Only Ok is offered; clicking it must emit accepted exactly once and hide the dialog.
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!dialog.isVisible());
    }

    void certificateDialogFieldsAndErrors()
    {
        AddCertificateDialog dialog;
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        // A fresh dialog shows no error.
        QVERIFY(label(&dialog, "labelErrorCertif")->text().isEmpty());
        QCOMPARE(child<QLineEdit>(&dialog, "lineEditPWDCertificate")->echoMode(), QLineEdit::Password);
        // The bundle is kept in the keychain, and the note says so.
        const QString note = label(&dialog, "label")->text();
        // QVERIFY2 prints the note when the word is missing.
        QVERIFY2(note.contains(QStringLiteral("keychain")), qPrintable(note));
        QVERIFY(!note.contains(QStringLiteral("configuration file")));

        // The getters are expected to return the edits' text exactly as typed.
        child<QLineEdit>(&dialog, "lineEditCertificatePath")->setText(QStringLiteral("/tmp/me.p12"));
        child<QLineEdit>(&dialog, "lineEditPWDCertificate")->setText(QStringLiteral("secret"));
        QCOMPARE(dialog.certificatePath(), QStringLiteral("/tmp/me.p12"));
        QCOMPARE(dialog.certificatePassword(), QStringLiteral("secret"));

        // A failed import leaves its error until the next reinit, which empties everything.
        dialog.showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(label(&dialog, "labelErrorCertif")->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        dialog.reinit();
        QVERIFY(label(&dialog, "labelErrorCertif")->text().isEmpty());
        QVERIFY(dialog.certificatePath().isEmpty());
        QVERIFY(dialog.certificatePassword().isEmpty());
    }

    void certificateBrowse_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    // The browse button asks for a bundle file; cancelling keeps the path already typed.
    void certificateBrowse()
    {
        // Chosen rows pick an existing bundle; cancelled rows reject the file dialog.
        QFETCH(bool, choose);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty bundle file is made so the file dialog can select a file that exists.
        const QString bundle = dir.filePath(QStringLiteral("client.p12"));
        QFile file(bundle);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QString title;
        QStringList filters;
        // The driver runs this lambda for each modal window that appears; it records the file
        // dialog's title and filters before answering.
        TestUtils::ModalDriver chooser([&](QWidget *window) {
            auto *fileDialog = qobject_cast<QFileDialog *>(window);
            QVERIFY(fileDialog);
            title = fileDialog->windowTitle();
            filters = fileDialog->nameFilters();
            if (choose) {
                fileDialog->selectFile(bundle);
                static_cast<QDialog *>(fileDialog)->accept();
            } else {
                fileDialog->reject();
            }
        });

        AddCertificateDialog dialog;
        child<QLineEdit>(&dialog, "lineEditCertificatePath")->setText(QStringLiteral("typed.p12"));
        // Clicking runs the file dialog modally; the driver answers it, so the click returns.
        child<QPushButton>(&dialog, "pushButtonBrowseCertificate")->click();

        // Exactly one file dialog per click.
        QCOMPARE(chooser.shown(), 1);
        QCOMPARE(title, QStringLiteral("Select a certificate"));
        QCOMPARE(filters, QStringList{QStringLiteral("Certificate files (*.p12 *.pfx)")});
        // A cancelled dialog must leave the typed path untouched.
        QCOMPARE(dialog.certificatePath(), choose ? bundle : QStringLiteral("typed.p12"));
    }

    // Reset before every question: the previous answer, not even the name, is shown again.
    void proxyDialogResetForgetsTheLastAnswer()
    {
        ProxyAuthDialog dialog;
        // The address is shown as plain text, never as markup.
        QCOMPARE(label(&dialog, "proxyAddress")->textFormat(), Qt::PlainText);
        QCOMPARE(child<QLineEdit>(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

        // The address is shown exactly as set.
        dialog.setProxyAddress(QStringLiteral("proxy.example.org:3128"));
        QCOMPARE(label(&dialog, "proxyAddress")->text(), QStringLiteral("proxy.example.org:3128"));

        // Focus goes to the password field first, so the focus check after reset proves reset
        // moves it.
        child<QLineEdit>(&dialog, "passwordEdit")->setFocus();
        // keyClicks sends keys to the given widget, wherever focus is.
        QTest::keyClicks(child<QLineEdit>(&dialog, "usernameEdit"), QStringLiteral("bob"));
        QTest::keyClicks(child<QLineEdit>(&dialog, "passwordEdit"), QStringLiteral("pw"));
        QCOMPARE(dialog.username(), QStringLiteral("bob"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));

        // Reset must empty both fields and put focus back on the user name.
        dialog.reset();
        QVERIFY(dialog.username().isEmpty());
        QVERIFY(dialog.password().isEmpty());
        QCOMPARE(dialog.focusWidget(), child<QLineEdit>(&dialog, "usernameEdit"));

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        auto *buttons = child<QDialogButtonBox>(&dialog, "buttonBox");
        // The dialog is not shown, so no modal loop runs; Ok and Cancel must each emit their
        // signal once.
        buttons->button(QDialogButtonBox::Ok)->click();
        buttons->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(rejected.count(), 1);
    }

    void authenticationDialogAsksForRealmAndHost()
    {
        // The realm holds markup to show it stays literal in the prompt.
        AuthenticationDialog dialog(QStringLiteral("<b>Files</b>"), QStringLiteral("cloud.example.org"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Authentication Required"));
        const auto labels = dialog.findChildren<QLabel *>();
        // The prompt label is found by the start of its text among all labels.
        const auto prompt = std::find_if(labels.cbegin(), labels.cend(), [](const QLabel *l) {
            return l->text().startsWith(QStringLiteral("Enter username"));
        });
        QVERIFY(prompt != labels.cend());
        QCOMPARE((*prompt)->text(), QStringLiteral("Enter username and password for \"<b>Files</b>\" at cloud.example.org."));
        QCOMPARE((*prompt)->textFormat(), Qt::PlainText);

        const auto edits = dialog.findChildren<QLineEdit *>();
        // Exactly two line edits, one per form row.
        QCOMPARE(edits.size(), 2);
        auto *form = dialog.findChild<QFormLayout *>();
        QVERIFY(form);
        QCOMPARE(form->rowCount(), 2);
        // Fields are taken by form row: row 0 is the user, row 1 the password.
        auto *userEdit = qobject_cast<QLineEdit *>(form->itemAt(0, QFormLayout::FieldRole)->widget());
        auto *passwordEdit = qobject_cast<QLineEdit *>(form->itemAt(1, QFormLayout::FieldRole)->widget());
        QVERIFY(userEdit && passwordEdit);
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
        // The first label's buddy is the user field, so its mnemonic moves focus there.
        QCOMPARE(qobject_cast<QLabel *>(form->itemAt(0, QFormLayout::LabelRole)->widget())->buddy(), userEdit);

        userEdit->setText(QStringLiteral("alice"));
        passwordEdit->setText(QStringLiteral("pw"));
        // The getters return the fields' text as typed.
        QCOMPARE(dialog.user(), QStringLiteral("alice"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        // Ok and Cancel are offered; clicking Ok emits accepted once.
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 1);
    }

    // Only changes that include row 0 and list the tool-tip role, while a position is remembered
    // and a tip is open, expect the fresh text; the others keep the old tip or, with none open,
    // show none.
    void toolTipFollowsTheCellUnderTheCursor_data()
    {
        QTest::addColumn<ToolTipCase>("change");
        const QString old = QStringLiteral("old tip");
        const QString fresh = QStringLiteral("fresh tip of the first row");
        QTest::newRow("cell under the cursor") << ToolTipCase{.expected = fresh};
        // Row 1 alone leaves row 0's tip as it was.
        QTest::newRow("another cell") << ToolTipCase{.firstRow = 1, .lastRow = 1, .expected = old};
        // Rows 1..2 exclude row 0, yet the fresh text is still expected.
        QTest::newRow("a range, also without the cursor's cell")
            << ToolTipCase{.firstRow = 1, .lastRow = 2, .expected = fresh};
        QTest::newRow("display role only") << ToolTipCase{.roles = {Qt::DisplayRole}, .expected = old};
        QTest::newRow("tool-tip role among others")
            << ToolTipCase{.roles = {Qt::DisplayRole, Qt::ToolTipRole}, .expected = fresh};
        // An empty roles list is expected to keep the old tip.
        QTest::newRow("empty role list") << ToolTipCase{.roles = {}, .expected = old};
        // Without an earlier tool-tip request the updater has no cursor position, so the old tip
        // stays.
        QTest::newRow("no position yet") << ToolTipCase{.positionRemembered = false, .expected = old};
        // Nothing is open, so nothing may appear.
        QTest::newRow("no tool tip open") << ToolTipCase{.toolTipShown = false, .expected = QString()};
    }

    void toolTipFollowsTheCellUnderTheCursor()
    {
        QFETCH(ToolTipCase, change);

        // Three rows with tips "tip 0" to "tip 2"; row 0's tip is replaced later.
        QStandardItemModel model;
        for (int row = 0; row < 3; ++row) {
            auto *item = new QStandardItem(QStringLiteral("folder %1").arg(row));
            item->setToolTip(QStringLiteral("tip %1").arg(row));
            model.appendRow(item);
        }
        QTreeView view;
        view.setHeaderHidden(true);
        view.setModel(&model);
        // Not kept in a variable; it acts only through the view it is given.
        new ToolTipUpdater(&view);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Center of cell (0, 0) in viewport coordinates, mapped to screen coordinates for the
        // cursor and the tip.
        const QPoint local = view.visualRect(model.index(0, 0)).center();
        const QPoint global = view.viewport()->mapToGlobal(local);
        QCursor::setPos(global);
        if (change.positionRemembered) {
            // A ToolTip help event at that point is how the view gets a tool-tip request with the
            // cursor position; the "no position yet" row skips it.
            QHelpEvent request(QEvent::ToolTip, local, global);
            QApplication::sendEvent(view.viewport(), &request);
        }
        // Removes any tip the help event may have opened, so only the one shown next counts.
        closeToolTipNow();
        if (change.toolTipShown) {
            QToolTip::showText(global, QStringLiteral("old tip"));
            QVERIFY(QToolTip::isVisible());
        }

        // The data changes quietly; the signal says which cells and roles.
        {
            // Blocking the model keeps the item's own dataChanged away, so only the hand-made
            // signal below, with the row's range and roles, is seen.
            const QSignalBlocker quiet(&model);
            model.item(0)->setToolTip(QStringLiteral("fresh tip of the first row"));
        }
        emit model.dataChanged(model.index(change.firstRow, 0), model.index(change.lastRow, 0), change.roles);

        if (change.expected.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
        } else {
            QVERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), change.expected);
        }
        // Hidden again so the next row starts without a tip.
        closeToolTipNow();
    }
};

QTEST_MAIN(TestSmallDialogs)
#include "test_smalldialogs.moc"
