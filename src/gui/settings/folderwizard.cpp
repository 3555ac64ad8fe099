/*
 * Runs the add-folder wizard: a local path page, a remote path page unless the theme allows a
 * single sync folder, and a selective sync page. The page objects are built here and share the
 * account; the local page's cancelled first chooser rejects the wizard. An event filter on the
 * first two pages and resizeEvent both force a new layout when a page needs more height, and
 * changeStyle repaints the wizard and the page frame in the dialog background colour whenever the
 * palette or theme changes.
 */
#include "settings/folderwizard.h"

#include "config/theme.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QTimer>

namespace TWC {

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(0, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // Without the remote page the page ids are 0 and 2, so the ids are not contiguous.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(1, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(2, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    // No Back button: a page once left is not shown again.
    setButtonLayout({ QWizard::Stretch, QWizard::CancelButton, QWizard::NextButton, QWizard::FinishButton });
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
    // The Next button is given the primary button style through a dynamic property.
    button(QWizard::NextButton)->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));

    const OstrivaTheme theme;
    setFixedSize(theme.folderWizardWidth(), theme.folderWizardHeight());
    setWizardStyle(QWizard::ModernStyle);
    changeStyle();

    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

FolderWizard::~FolderWizard() = default;

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Only the source and target pages have this filter. The relayout is queued with a zero timer
    // so it runs after the page has handled its own layout request.
    if (event->type() == QEvent::LayoutRequest) {
        // Setting the title format again makes the wizard lay itself out anew, after the page.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (auto *page = currentPage()) {
        // When the page needs more height for its current width than it has, its minimum height is
        // raised and the wizard is made to lay itself out again.
        const int neededHeight = page->heightForWidth(page->width());
        if (page->height() < neededHeight) {
            page->setMinimumSize(page->minimumSizeHint().width(), neededHeight);
            setTitleFormat(titleFormat());
        }
    }
}

void FolderWizard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) {
        changeStyle();
    }
    QWizard::changeEvent(event);
}

void FolderWizard::changeStyle()
{
    const QColor background(OstrivaTheme().dialogBackgroundColor());
    QPalette pal = palette();
    for (const auto role : { QPalette::Base, QPalette::Window, QPalette::Mid }) {
        pal.setColor(role, background);
    }
    setPalette(pal);

    // The frame around the pages is found as the source page's parent; its style sheet is set only
    // when it differs, so an unchanged theme does not repolish it.
    if (auto *frame = qobject_cast<QFrame *>(_folderWizardSourcePage->parent())) {
        frame->setObjectName(QStringLiteral("FolderWizardPageFrame"));
        const QString sheet = QStringLiteral("QFrame#%1 { background-color: %2; }").arg(frame->objectName(), background.name());
        if (frame->styleSheet() != sheet) {
            frame->setStyleSheet(sheet);
        }
    }
}

} // namespace TWC

#include "moc_folderwizard.cpp"
