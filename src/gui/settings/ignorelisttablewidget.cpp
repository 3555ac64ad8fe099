/*
 * Implements the pattern table, where each row holds a pattern text and an "Allow Deletion" check
 * box, and read-only rows are marked by clearing ItemIsEnabled on both items. readIgnoreFile turns
 * the lines of one exclude file into rows, and a leading ']' becomes a ticked box. writeRows turns
 * the enabled rows back into lines through fileLine and a QSaveFile. slotWriteIgnoreFile writes
 * and then queues every folder for a sync. The enabled flag alone separates rows to write from
 * rows to skip, so both the Remove button's state and the writer test it.
 */
#include "settings/ignorelisttablewidget.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "syncjournaldb.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace TWC {

namespace {
    // Column indices of the two items in each row; the table is created with exactly these two
    // columns.
    constexpr int patternCol = 0;
    constexpr int deletableCol = 1;
    // The line that older versions wrote to mark the list; it is not a pattern.
    const QString legacyMarker = QStringLiteral("\\#*#");

    // Builds one stylesheet fragment from the theme's font family, size, normal weight and colour,
    // shared by the table, its header, the description and the add dialog.
    QString themeFontDeclarations()
    {
        const OstrivaTheme theme;
        return theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    }

    void setButtonStyle(QPushButton *button, ButtonStyleName style)
    {
        // The style is stored as an int dynamic property named buttonStyle rather than as a
        // stylesheet.
        button->setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(style)));
    }

    // One line of the file. A pattern that would read back as something else gets a backslash:
    // "#" would start a comment, and "]" would allow deleting its matches.
    QByteArray fileLine(const QString &pattern, bool deletable)
    {
        // For example, a deletable "*.tmp" becomes "]*.tmp", a kept "#draft" becomes "\#draft",
        // and a kept "*.log" is written unchanged. A deletable pattern takes only the ']', which
        // readIgnoreFile strips before it looks at the rest.
        QByteArray prefix;
        if (deletable) {
            prefix = "]";
        } else if (pattern.startsWith(QLatin1Char('#')) || pattern.startsWith(QLatin1Char(']'))) {
            prefix = "\\";
        }
        return prefix + pattern.toUtf8() + '\n';
    }
}

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalBoxLayout"));
    auto margins = vertical->contentsMargins();
    margins.setBottom(40);
    vertical->setContentsMargins(margins);
    auto *horizontal = new QHBoxLayout;
    horizontal->setObjectName(QStringLiteral("horizontalBoxLayout"));
    horizontal->setSpacing(24);
    margins = horizontal->contentsMargins();
    margins.setBottom(15);
    horizontal->setContentsMargins(margins);

    // Starts with no rows; rows are made only by appendPatternRow, which fills both columns.
    _table = new QTableWidget(0, 2, this);
    _table->setObjectName(QStringLiteral("tableWidget"));
    _table->setHorizontalHeaderItem(patternCol, new QTableWidgetItem(tr("Pattern")));
    _table->setHorizontalHeaderItem(deletableCol, new QTableWidgetItem(tr("Allow Deletion")));
    // One whole row is selected at a time, so currentRow names the row that Remove deletes.
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    horizontal->addWidget(_table);

    auto *buttons = new QVBoxLayout;
    buttons->setObjectName(QStringLiteral("verticalButtonLayout"));
    buttons->setSpacing(15);
    buttons->setAlignment(Qt::AlignTop);
    const auto makeButton = [this, buttons](const char *name, const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    _addButton = makeButton("addPushButton", tr("Add"));
    _removeButton = makeButton("removePushButton", tr("Remove"));
    _removeAllButton = makeButton("removeAllPushButton", tr("Remove all"));
    horizontal->addLayout(buttons);
    vertical->addLayout(horizontal);

    _description = new QLabel(this);
    _description->setObjectName(QStringLiteral("descriptionLabel"));
    _description->setTextFormat(Qt::PlainText);
    _description->setWordWrap(true);
    _description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    vertical->addWidget(_description);

    applyTableStyle();
    _description->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                             "Items where deletion is allowed will be deleted if they prevent a directory from "
                             "being removed. This is useful for meta data."));
    // Remove stays off until a row is selected; slotItemSelectionChanged then decides.
    _removeButton->setEnabled(false);

    connect(_table, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_removeButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_addButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeAllButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    setButtonStyle(_removeButton, ButtonStyleName::Secondary);
    setButtonStyle(_addButton, ButtonStyleName::Primary);
    setButtonStyle(_removeAllButton, ButtonStyleName::Primary);
    for (auto *button : { _addButton, _removeButton, _removeAllButton }) {
        button->setMinimumSize(114, 40);
    }

    // Column widths are first sized to the header texts, then the pattern column takes the spare
    // width.
    _table->resizeColumnsToContents();
    _table->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);
    _table->verticalHeader()->setVisible(false);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

void IgnoreListTableWidget::applyTableStyle()
{
    const OstrivaTheme theme;
    const QString font = themeFontDeclarations();
    _table->setStyleSheet(QStringLiteral("QTableWidget { background-color: %1; color: %2; } ")
                              .arg(theme.dialogBackgroundColor(), theme.fontColor())
        + font);
    _description->setStyleSheet(font);
    _table->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border-bottom: none; %3; }")
                                                  .arg(theme.dialogBackgroundColor(), theme.fontColor(), font));
    _table->setMinimumSize(374, 424);
}

void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    // A missing or unreadable file adds no rows and reports nothing.
    if (!ignores.open(QIODevice::ReadOnly)) {
        return;
    }
    while (!ignores.atEnd()) {
        QString line = QString::fromUtf8(ignores.readLine());
        // Only the '\n' is cut, and a last line may have none.
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
        // Blank lines, '#' comments and the legacy marker make no row, so rewriting the file drops
        // them.
        if (line == legacyMarker || line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const bool deletable = line.startsWith(QLatin1Char(']'));
        if (deletable) {
            line.remove(0, 1);
        }
        // The line "]*.bak" becomes a row "*.bak" with Allow Deletion ticked, while "*.log"
        // becomes a row with it cleared.
        appendPatternRow(line, deletable, readOnly);
    }
}

int IgnoreListTableWidget::appendPatternRow(const QString &pattern, bool deletionAllowed, bool readOnly)
{
    // Appends at the end and returns the new row's index, e.g. 5 when five rows exist.
    const int row = _table->rowCount();
    _table->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    _table->setItem(row, patternCol, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // The check-box item gets only these two flags, so it can be ticked but not selected or edited
    // as text.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletionAllowed ? Qt::Checked : Qt::Unchecked);
    _table->setItem(row, deletableCol, deletableItem);

    if (readOnly) {
        // A new item's default flags include ItemIsEnabled, and the check-box item was just given
        // it, so XOR clears it in both. Read-only rows then show disabled and are skipped by
        // writeRows and by the Remove button's state.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }

    // Any added row, read-only or not, turns Remove all on.
    _removeAllButton->setEnabled(true);
    return row;
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const auto *item = _table->currentItem();
    // Remove turns on only for a selected item that is enabled, so read-only rows cannot be
    // removed one by one.
    _removeButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _table->removeRow(_table->currentRow());
    if (_table->rowCount() == 3) {
        _removeAllButton->setEnabled(false);
    }
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Drops every row, read-only ones included; the editor's Restore Defaults adds its built-in
    // rows again right after.
    _table->setRowCount(0);
}

bool IgnoreListTableWidget::writeRows(const QString &file) const
{
    // Written beside the old list and renamed over it at the end: a write that fails half-way
    // leaves the previous list in place, not a truncated one.
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly)) {
        return false;
    }
    int written = 0;
    for (int row = 0; row < _table->rowCount(); ++row) {
        const auto *patternItem = _table->item(row, patternCol);
        const auto *deletableItem = _table->item(row, deletableCol);
        // Read-only rows are skipped, so the built-in and read-only patterns never land in the
        // written file.
        if (!(patternItem->flags() & Qt::ItemIsEnabled)) {
            continue;
        }
        const QByteArray line = fileLine(patternItem->text(), deletableItem->checkState() == Qt::Checked);
        // With the limit set to 2, the third editable row fails here just as a short write would;
        // -1 never equals the count, which starts at 0. Either failure discards the temporary
        // file, so the old list stays.
        if (written == _linesBeforeWriteFailure || save.write(line) != line.size()) {
            save.cancelWriting();
            return false;
        }
        ++written;
    }
    // commit renames the temporary file over the old one and returns false if that fails.
    return save.commit();
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    if (!writeRows(file)) {
        QMessageBox::warning(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file), QMessageBox::Ok);
    }
    // Every run reloads the exclude lists; the full remote discovery makes the new patterns
    // reach the whole tree, also when the file could not be written.
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            folder->journalDb().forceRemoteDiscoveryDevaZuru();
            folderMan->scheduleFolder(folder);
        }
    }
}

void IgnoreListTableWidget::slotAddPattern()
{
    // The dialog lives on the stack, so it is destroyed when this slot returns.
    QInputDialog dialog(this);
    styleAddPatternDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString pattern = dialog.textValue();
    // Cancel or an empty text adds nothing. Any other text, spaces included, is added unchanged as
    // an editable row with deletion not allowed.
    if (pattern.isEmpty()) {
        return;
    }
    appendPatternRow(pattern, false, false);
    // The new row is last, so scrolling to the bottom brings it into view.
    _table->scrollToBottom();
}

void IgnoreListTableWidget::styleAddPatternDialog(QInputDialog *dialog)
{
    const OstrivaTheme theme;
    const QString font = themeFontDeclarations();
    dialog->setWindowTitle(tr("Ignore Pattern"));
    dialog->setLabelText(tr("Add a new ignore pattern:"));
    dialog->setTextValue(QString());
    dialog->resize(626, 196);
    // Shown first, so that the dialog has made the label, line edit and buttons styled below.
    dialog->setVisible(true);
    dialog->setContentsMargins(12, 0, 12, 12);
    dialog->setStyleSheet(QStringLiteral("QDialog { %1; background: %2; }").arg(font, theme.dialogBackgroundColor()));
    // Each child is looked up by type and styled only if found.
    if (auto *label = dialog->findChild<QLabel *>()) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        label->setStyleSheet(font);
    }
    if (auto *edit = dialog->findChild<QLineEdit *>()) {
        edit->setStyleSheet(QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; "
                                           "border: 1px solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; "
                                           "height: 40px; background: %7; ")
                                .arg(theme.fontColor(), theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(),
                                    theme.borderRadius(), theme.borderColor(), theme.dialogBackgroundColor()));
    }
    if (auto *box = dialog->findChild<QDialogButtonBox *>()) {
        // Right-to-left layout reverses the order of the OK and Cancel buttons within the box.
        box->setLayoutDirection(Qt::RightToLeft);
        if (box->layout()) {
            box->layout()->setSpacing(16);
        }
        // Maximum width keeps the box no wider than its buttons.
        box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        if (auto *ok = box->button(QDialogButtonBox::Ok)) {
            setButtonStyle(ok, ButtonStyleName::Primary);
        }
    }
}

} // namespace TWC

#include "moc_ignorelisttablewidget.cpp"
