#pragma once

#include <QString>
#include <QWidget>

class QInputDialog;
class QLabel;
class QPushButton;
class QTableWidget;

namespace TWC {

// A table of exclude patterns with its Add / Remove / Remove all buttons: it reads one exclude
// file into rows and writes the editable rows back. Embedded by the ignore-list editor and by the
// account page's dialog for a folder's own list; its owner's widget tree deletes it.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    void readIgnoreFile(const QString &file, bool readOnly = false);
    int appendPatternRow(const QString &pattern, bool deletionAllowed, bool readOnly);
    // What read-only rows show as their tool tip; set before they are added.
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }

    // For tests of a failed save: the number of lines this widget's writes get through before
    // they fail as on a full disk (negative: never).
    void setLinesBeforeWriteFailure(int lines) { _linesBeforeWriteFailure = lines; }

public slots:
    void slotRemoveAllItems();
    void slotWriteIgnoreFile(const QString &file);

private slots:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    void applyTableStyle();
    void styleAddPatternDialog(QInputDialog *dialog);
    [[nodiscard]] bool writeRows(const QString &file) const;

    QTableWidget *_table = nullptr;
    QPushButton *_addButton = nullptr;
    QPushButton *_removeButton = nullptr;
    QPushButton *_removeAllButton = nullptr;
    QLabel *_description = nullptr;
    QString _readOnlyTooltip;
    int _linesBeforeWriteFailure = -1;
};

} // namespace TWC
