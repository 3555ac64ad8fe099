/*
 * Builds the side-by-side conflict view and turns the user's ticks into a ConflictSolver solution.
 * The file names live only in the solver. The dialog's setters forward to it, and the solver's
 * change signals drive refreshVersions, which fills in the link, time, size and icon of each
 * version. Two independent check boxes give three outcomes, and refreshAcceptButton keeps the OK
 * button's text and enabled state in line with them. accept hands the choice to the solver and
 * closes only when the solver reports success.
 */
#include "dialogs/conflictdialog.h"
#include "ui_conflictdialog.h"

#include "theme/buttonstyle.h"
#include "dialogs/conflictsolver.h"
#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

namespace TWC {

// The solver is created with the dialog as its QObject parent, so Qt deletes it together with the
// dialog.
ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::ConflictDialog)
    , _solver(new ConflictSolver(this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);

    // The program's font may be given in pixels, and then has no point size to scale.
    auto font = _ui->conflictMessage->font();
    QString headingSize;
    // Example: a 10 pt font becomes 15 pt and the sheet reads "15pt"; a 13 px font becomes
    // qRound(19.5) = 20 px and the sheet reads "20px".
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 1.5);
        headingSize = QString::number(font.pointSizeF()) + QStringLiteral("pt");
    } else {
        font.setPixelSize(qRound(font.pixelSize() * 1.5));
        headingSize = QString::number(font.pixelSize()) + QStringLiteral("px");
    }
    _ui->conflictMessage->setFont(font);
    // The dialog's style sheet gives every label the text size; the heading's own sheet wins.
    _ui->conflictMessage->setStyleSheet(QStringLiteral("font-size: %1;").arg(headingSize));

    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    // Nothing is ticked at first, so there is no solution to run until refreshAcceptButton enables
    // the button.
    okButton->setEnabled(false);
    okButton->setText(tr("Keep selected version"));
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));

    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The two boxes are not exclusive, and ticking both means keeping both versions.
    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::refreshAcceptButton);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::refreshAcceptButton);
    // Each click reads the solver's current name, so a later setter call is picked up without
    // reconnecting.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    // These signals fire only on a real change, because the solver's setters ignore an equal
    // value.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::refreshVersions);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::refreshVersions);

    applyDialogStyle();
}

ConflictDialog::~ConflictDialog()
{
    // Only the generated UI object needs a manual delete; the solver goes with the dialog as its
    // child.
    delete _ui;
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    // An unchanged name skips translating and setting the heading again.
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    // With nothing ticked there is no solution to run, and the dialog stays open as it is.
    if (!keepLocal && !keepRemote) {
        return;
    }
    // Both ticked gives KeepBothVersions, local only gives KeepLocalVersion, and otherwise only
    // remote is ticked, which gives KeepRemoteVersion.
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
        : keepLocal                               ? ConflictSolver::KeepLocalVersion
                                                  : ConflictSolver::KeepRemoteVersion;
    // A refused question or a failed rename keeps the dialog open for another choice.
    if (_solver->exec(solution)) {
        QDialog::accept();
    }
}

void ConflictDialog::refreshAcceptButton()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(keepLocal || keepRemote);
    if (keepLocal && keepRemote) {
        okButton->setText(tr("Keep both versions"));
    } else if (keepLocal) {
        okButton->setText(tr("Keep local version"));
    } else if (keepRemote) {
        okButton->setText(tr("Keep server version"));
    } else {
        okButton->setText(tr("Keep selected version"));
    }
    okButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

void ConflictDialog::updateVersionWidgets(const QString &path, const QString &linkText, QLabel *linkLabel,
    QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button)
{
    // The callers set one version after the other; the one not given yet has nothing to show.
    if (path.isEmpty()) {
        return;
    }
    // Time and size are read from disk when this runs, so a later change to the file shows only
    // after the next refresh.
    const QFileInfo info(path);
    const QString url = QUrl::fromLocalFile(path).toString();
    linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url), linkText));
    mtimeLabel->setText(info.lastModified().toString(Qt::TextDate));
    // Uses IEC units with two decimals, so 1536 bytes shows as 1.50 KiB.
    sizeLabel->setText(locale().formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat));

    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    const QIcon themed = QIcon::fromTheme(mime.iconName());
    // Falls back to the style's generic file icon when the icon theme has nothing for this MIME
    // type.
    button->setIcon(themed.isNull() ? style()->standardIcon(QStyle::SP_FileIcon) : themed);
}

void ConflictDialog::refreshVersions()
{
    const QString local = _solver->localVersionFilename();
    const QString remote = _solver->remoteVersionFilename();
    updateVersionWidgets(local, tr("Open local version"), _ui->localVersionLink, _ui->localVersionMtime,
        _ui->localVersionSize, _ui->localVersionButton);
    updateVersionWidgets(remote, tr("Open server version"), _ui->remoteVersionLink, _ui->remoteVersionMtime,
        _ui->remoteVersionSize, _ui->remoteVersionButton);

    const QDateTime localMtime = QFileInfo(local).lastModified();
    const QDateTime remoteMtime = QFileInfo(remote).lastModified();
    // The dialog's style sheet sets the labels' font weight; a label's own sheet wins over it.
    const auto setBold = [](QLabel *label, bool bold) {
        label->setStyleSheet(bold ? QStringLiteral("font-weight: bold;") : QString());
        auto font = label->font();
        font.setBold(bold);
        label->setFont(font);
    };
    // Only the strictly newer version is bold, and equal times leave both labels plain.
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::applyDialogStyle()
{
    const OstrivaTheme theme;
    // One sheet covers the whole dialog: the theme's background and text colour on the QDialog,
    // and the theme's font on every QLabel.
    setStyleSheet(QStringLiteral("QDialog {background-color: %1; color: %2;} QLabel{ %3;}")
                      .arg(theme.dialogBackgroundColor(), theme.fontColor(),
                          theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                              theme.fontColor())));
}

} // namespace TWC

#include "moc_conflictdialog.cpp"
