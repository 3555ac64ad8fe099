#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace TWC {

class IgnoreListTableWidget;

// The dialog in which the user edits the personal exclude list and the global "Sync hidden
// files" switch; the system list's journal patterns show read-only. The General page opens it
// and deletes it when closed; OK writes the list and applies the switch to every folder.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT

public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    [[nodiscard]] bool hiddenFilesIgnored() const;
    void addBuiltInRows();

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    QCheckBox *_syncHiddenFiles = nullptr;
    IgnoreListTableWidget *_table = nullptr;
    QDialogButtonBox *_buttons = nullptr;
};

} // namespace TWC
