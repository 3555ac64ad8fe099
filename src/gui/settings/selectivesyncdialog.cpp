/*
 * Wraps a SelectiveSyncWidget with OK and Cancel buttons in one of two modes. Given a Folder, it
 * reads the black list from the folder's journal and loads the tree with it; on OK it writes the
 * new list back and schedules rediscovery of every path whose exclusion changed. Given a path and
 * a list, it only shows the tree and leaves the result to the caller through buildBlackList and
 * estimateSelectedSize. A set Choice overrides both of these.
 */
#include "settings/selectivesyncdialog.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/selectivesyncwidget.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace TWC {

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folder(folder)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildContents(std::move(account));
    bool ok = false;
    // The folder pointer is used without a check, so this constructor needs a live folder.
    const auto blackList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok) {
        _selectiveSync->setFolderAndBlackList(_folder->remotePath(), _folder->alias(), blackList);
    } else {
        // When the stored list can't be read, the tree is never loaded and OK stays off.
        _okButton->setEnabled(false);
    }
    // The dialog deletes itself once its folder is destroyed, so it does not outlive it.
    connect(_folder, &QObject::destroyed, this, &QObject::deleteLater);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList,
    QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildContents(std::move(account));
    // The path doubles as the root's shown name.
    _selectiveSync->setFolderAndBlackList(folderPath, folderPath, blackList);
}

void SelectiveSyncDialog::buildContents(AccountPtr account)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(std::move(account), this);
    layout->addWidget(_selectiveSync);
    auto *buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    _okButton = buttons->addButton(QDialogButtonBox::Ok);
    // Marks OK with the Primary button style, stored as an int property.
    _okButton->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::Primary)));
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    auto *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    const OstrivaTheme theme;
    cancel->setStyleSheet(cancel->styleSheet()
        + QStringLiteral("QPushButton { %1; } ")
              .arg(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor())));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    applyStyle();
}

void SelectiveSyncDialog::applyStyle()
{
    const OstrivaTheme theme;
    setStyleSheet(QStringLiteral("QWidget QTreeView{ background-color: %1; }").arg(theme.dialogBackgroundColor()));
    _okButton->setStyleSheet(_okButton->styleSheet()
        + QStringLiteral("QPushButton { %1; } ")
              .arg(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightMedium(), theme.whiteColor())));
    QPalette pal = palette();
    const QColor background(theme.dialogBackgroundColor());
    pal.setColor(QPalette::Base, background);
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Mid, background);
    setPalette(pal);
}

void SelectiveSyncDialog::accept()
{
    if (!_folder) {
        QDialog::accept();
        return;
    }
    auto &journal = _folder->journalDb();
    bool ok = false;
    const auto oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        // If the stored list can't be read, the dialog stays open and nothing is written.
        return;
    }
    const auto blackList = _selectiveSync->buildBlackList();
    journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    if (_folder->isBusy()) {
        // A running sync is stopped so that the sync scheduled below starts with the new list.
        _folder->slotTerminateSync();
    }
    const auto oldSet = QSet<QString>(oldBlackList.cbegin(), oldBlackList.cend());
    const auto newSet = QSet<QString>(blackList.cbegin(), blackList.cend());
    // Symmetric difference: old {A/, B/} and new {B/, C/} give {A/, C/}, the paths newly excluded
    // or included again. Only those are rediscovered, both locally and on the server.
    const auto changes = (oldSet - newSet) + (newSet - oldSet);
    for (const auto &path : changes) {
        journal.schedulePathForRemoteDiscovery(path);
        _folder->schedulePathForLocalDiscovery(path);
    }
    // Then the folder is queued to sync right away.
    FolderMan::instance()->scheduleFolderForImmediateSync(_folder);
    QDialog::accept();
}

QStringList SelectiveSyncDialog::buildBlackList() const
{
    // Returns the Choice's list when one is set, otherwise the list built from the tree.
    return _choice ? _choice->blackList : _selectiveSync->buildBlackList();
}

QStringList SelectiveSyncDialog::previousBlackList() const
{
    return _selectiveSync->previousBlackList();
}

qint64 SelectiveSyncDialog::estimateSelectedSize() const
{
    return _choice ? _choice->estimate : _selectiveSync->estimateSelectedSize();
}

} // namespace TWC

#include "moc_selectivesyncdialog.cpp"
