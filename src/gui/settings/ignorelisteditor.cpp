/*
 * Builds the ignore-list dialog in code: a hidden-files switch above an IgnoreListTableWidget, and
 * an OK / Cancel / Restore Defaults box. The table first gets the three journal patterns as
 * read-only rows, then the rows of the user-scope exclude file. On OK the table writes its
 * editable rows back to that same file, and the switch goes to FolderMan. Restore Defaults only
 * resets the rows on screen, which reach disk on a later OK.
 */
#include "settings/ignorelisteditor.h"

#include "config/configfile.h"
#include "folders/folderman.h"
#include "settings/ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

namespace TWC {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("TWC__IgnoreListEditor"));
    }
    resize(555, 609);
    setWindowTitle(tr("Ignored Files Editor"));
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));

    auto *global = new QGroupBox(tr("Global Ignore Settings"), this);
    global->setObjectName(QStringLiteral("groupBox"));
    auto *globalGrid = new QGridLayout(global);
    globalGrid->setObjectName(QStringLiteral("gridLayout_2"));
    _syncHiddenFiles = new QCheckBox(tr("Sync hidden files"), global);
    _syncHiddenFiles->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    globalGrid->addWidget(_syncHiddenFiles, 0, 0);
    grid->addWidget(global, 0, 0);

    auto *patterns = new QGroupBox(tr("Files Ignored by Patterns"), this);
    patterns->setObjectName(QStringLiteral("groupBox_2"));
    auto *patternsGrid = new QGridLayout(patterns);
    patternsGrid->setObjectName(QStringLiteral("gridLayout"));
    _table = new IgnoreListTableWidget(patterns);
    _table->setObjectName(QStringLiteral("ignoreTableWidget"));
    patternsGrid->addWidget(_table, 0, 0);
    grid->addWidget(patterns, 1, 0);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    _buttons->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(_buttons, 4, 0);
    connect(_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The tooltip is set before any row is added, since appendPatternRow copies it into each
    // read-only row when that row is made.
    const ConfigFile cfg;
    _table->setReadOnlyTooltip(tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                                   .arg(QDir::toNativeSeparators(cfg.excludeFile(ConfigFile::SystemScope))));
    addBuiltInRows();
    const QString userList = cfg.excludeFile(ConfigFile::UserScope);
    _table->readIgnoreFile(userList, false);

    // The path is captured by value, so OK writes back to the file the rows came from. With no
    // FolderMan the list is still written and only the switch is dropped.
    connect(this, &QDialog::accepted, this, [this, userList] {
        _table->slotWriteIgnoreFile(userList);
        if (auto *folderMan = FolderMan::instance()) {
            folderMan->setIgnoreHiddenFiles(hiddenFilesIgnored());
        }
    });
    connect(_buttons, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    auto *folderMan = FolderMan::instance();
    // Checked means hidden files are synced; without a FolderMan the box starts checked.
    _syncHiddenFiles->setChecked(!(folderMan && folderMan->ignoreHiddenFiles()));
}

IgnoreListEditor::~IgnoreListEditor() = default;

bool IgnoreListEditor::hiddenFilesIgnored() const
{
    return !_syncHiddenFiles->isChecked();
}

void IgnoreListEditor::addBuiltInRows()
{
    // The journal's own files, in their current and older names: never synced, never editable.
    for (const auto &pattern : { QStringLiteral(".tundro_journal.db*"), QStringLiteral("._sync_*.db*"), QStringLiteral(".sync_*.db*") }) {
        _table->appendPatternRow(pattern, false, true);
    }
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    // clicked fires for OK and Cancel too; only Restore Defaults has ResetRole, so the other
    // buttons stop here.
    if (_buttons->buttonRole(button) != QDialogButtonBox::ResetRole) {
        return;
    }
    _table->slotRemoveAllItems();
    addBuiltInRows();
    // The system list's rows come in editable, unlike the built-in ones, so an OK after a reset
    // copies them into the user file.
    _table->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace TWC

#include "moc_ignorelisteditor.cpp"
