/*
 * Builds the last step of the add-folder wizard: a SelectiveSyncWidget rooted at the server folder
 * that an earlier page stored in the wizard's "targetPath" property, and, when branding and the
 * platform allow it, a checkbox row for virtual files. initializePage re-roots the widget and
 * resets the checkbox each time the page is entered, with a default blacklist chosen by the theme.
 * cleanupPage re-roots it with an empty blacklist when the user steps back. validatePage checks
 * whether virtual files work at the local "sourceFolder", then writes either the blacklist or an
 * empty value, together with the virtual-files flag, to the wizard's properties.
 */
#include "settings/folderwizardselectivesync.h"
#include "ui_folderwizardselectivesync.h"

#include "config/theme.h"
#include "settings/clickablelabel.h"
#include "settings/selectivesyncwidget.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "vfs.h"
#include "wizard/tallowinwizard.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>

namespace TWC {

namespace {
    // The "(experimental)" suffix is added for every mode except WindowsCfApi; for that mode %1 is
    // filled with an empty string.
    QString virtualFilesLabelText()
    {
        return FolderWizardSelectiveSync::tr("Use virtual files instead of downloading content immediately %1")
            .arg(bestAvailableVfsMode() == Vfs::WindowsCfApi ? QString() : FolderWizardSelectiveSync::tr("(experimental)"));
    }
}

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
    : _ui(new Ui::FolderWizardSelectiveSync)
{
    _ui->setupUi(this);
    const OstrivaTheme theme;
    // WA_StyledBackground lets the style sheet paint this widget's background. The selector names
    // this object only, so child widgets do not inherit the colour.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; }").arg(objectName(), theme.dialogBackgroundColor()));

    // The widget is parented to the page and created in every case, so the other methods use
    // _selectiveSync without a null check.
    _selectiveSync = new SelectiveSyncWidget(account, this);
    _ui->verticalLayout->addWidget(_selectiveSync);

    const auto *branding = Theme::instance();
    // The row exists only when all three conditions hold. Otherwise _virtualFilesCheckBox stays
    // nullptr, and initializePage and validatePage test for that.
    if (!branding->disableVirtualFilesSyncFolder() && branding->showVirtualFilesOption() && bestAvailableVfsMode() != Vfs::Off) {
        setupVirtualFilesOption();
        _ui->verticalLayout->addLayout(_virtualFilesRow);
    }

    // Binds the theme's font family so that each call below gives only the size, weight and
    // colour.
    const auto font = [&](const QString &size, const QString &weight, const QString &color) {
        return theme.fontStyleSheet(theme.fontFamily(), size, weight, color);
    };
    _selectiveSync->setStyleSheet(QStringLiteral(" %1; background: %2; ")
                                      .arg(font(theme.fontSize(), theme.fontWeightNormal(), theme.fontColor()), theme.dialogBackgroundColor()));
    _ui->title->setStyleSheet(font(theme.titleFontSize(), theme.fontWeightSemiBold(), theme.fontColor()));
    _ui->title->setText(tr("Add Folder Sync"));
    _ui->subTitle->setStyleSheet(font(theme.fontSize(), theme.fontWeightSemiBold(), theme.headingFontColor()));
    _ui->subTitle->setText(tr("Step 3 of 3: Selective synchronization"));
}

FolderWizardSelectiveSync::~FolderWizardSelectiveSync()
{
    delete _ui;
}

void FolderWizardSelectiveSync::setupVirtualFilesOption()
{
    // The layout has no parent here; addLayout in the constructor hands it to verticalLayout.
    _virtualFilesRow = new QHBoxLayout;
    _virtualFilesRow->setSpacing(5);
    _virtualFilesRow->setAlignment(Qt::AlignLeft);

    _virtualFilesCheckBox = new QCheckBox;
    _virtualFilesCheckBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
    // Virtual files and selective sync exclude each other: the tree is disabled while the box is
    // checked. This matches validatePage, which stores no blacklist when virtual files are used.
    connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        _selectiveSync->setEnabled(state == Qt::Unchecked);
    });
    _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);

    _virtualFilesLabel = new ClickableLabel(virtualFilesLabelText());
    _virtualFilesLabel->setWordWrap(true);
    _virtualFilesLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both label connections fire in the order they were made. The box is toggled first, so
    // virtualFilesCheckboxClicked sees the new state and a label click acts like a click on the
    // box.
    connect(_virtualFilesLabel, &ClickableLabel::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked);
    connect(_virtualFilesLabel, &ClickableLabel::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);

    _virtualFilesRow->addWidget(_virtualFilesCheckBox, 0);
    _virtualFilesRow->addWidget(_virtualFilesLabel, 1);
    _virtualFilesRow->setAlignment(_virtualFilesCheckBox, Qt::AlignVCenter);

    const OstrivaTheme theme;
    _virtualFilesLabel->setStyleSheet(QStringLiteral("QLabel { %1; }")
                                          .arg(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor())));
}

QString FolderWizardSelectiveSync::targetPath() const
{
    QString path = wizard()->property("targetPath").toString();
    // Strips one leading slash. For example, "/Docs/Work" becomes "Docs/Work" and "/" becomes the
    // empty string.
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    return path;
}

QString FolderWizardSelectiveSync::rootName(const QString &targetPath) const
{
    // "Docs/Work" gives "Work". An empty path has no file name, so the application name is used
    // instead.
    const QString name = QFileInfo(targetPath).fileName();
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    const QString target = targetPath();
    // When the theme asks for nothing by default, the blacklist holds only "/", the root;
    // otherwise it starts empty.
    const QStringList initialBlackList = Theme::instance()->wizardSelectiveSyncDefaultNothing() ? QStringList { QStringLiteral("/") } : QStringList();
    _selectiveSync->setFolderAndBlackList(target, rootName(target), initialBlackList);

    if (_virtualFilesCheckBox) {
        // A local folder at a drive partition root forces the option off and locks it, and the
        // label explains why. Any other folder resets the box to its default, because a previous
        // visit may have left it locked.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesLabel->setText(tr("Virtual files are not supported for Windows partition roots as local folder. "
                                           "Please choose a valid subfolder under drive letter."));
        } else {
            _virtualFilesCheckBox->setChecked(bestAvailableVfsMode() == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesLabel->setText(virtualFilesLabelText());
            // Enforcement is applied after the reset, so it wins over the default and keeps the
            // box checked and locked.
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setEnabled(false);
            }
        }
    }
    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString target = targetPath();
    _selectiveSync->setFolderAndBlackList(target, rootName(target), {});
    QWizardPage::cleanupPage();
}

bool FolderWizardSelectiveSync::validatePage()
{
    const auto mode = bestAvailableVfsMode();
    // The box counts only in WindowsCfApi mode. In any other mode useVirtualFiles is false,
    // whatever the box shows.
    const bool useVirtualFiles = mode == Vfs::WindowsCfApi && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        const auto availability = Vfs::checkAvailability(wizard()->field(QStringLiteral("sourceFolder")).toString(), mode);
        if (!availability) {
            // The box is shown with open() and frees itself on close. Returning false keeps the
            // wizard on this page.
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                availability.error(), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
    }
    // With virtual files, the blacklist property is an empty QVariant rather than a list.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->buildBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

void FolderWizardSelectiveSync::virtualFilesCheckboxLabelClicked()
{
    // setChecked does not emit clicked. The prompt therefore comes from the label's second
    // connection, not from this call.
    _virtualFilesCheckBox->setChecked(!_virtualFilesCheckBox->isChecked());
}

void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    // Unchecking needs no confirmation.
    if (!_virtualFilesCheckBox->isChecked()) {
        return;
    }
    // The QPointer becomes null if the checkbox is destroyed before the answer arrives, and the
    // callback then does nothing. Declining unchecks the box, which also re-enables the tree
    // through stateChanged.
    QPointer<QCheckBox> box = _virtualFilesCheckBox;
    TallowinWizard::askExperimentalVirtualFilesFeature(this, [box](bool enable) {
        if (!enable && box) {
            box->setChecked(false);
        }
    });
}

} // namespace TWC

#include "moc_folderwizardselectivesync.cpp"
