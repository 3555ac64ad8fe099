#pragma once

#include <QDialog>
#include <QString>

namespace TWC {

namespace Ui {
class FolderCreationDialog;
}

// Asks for the name of a new folder below a local folder, proposes a free name, warns while the
// typed name is taken or is no single entry of that folder, and creates the folder. The account
// page opens it window-modal without waiting; it deletes itself when closed.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void slotNewFolderNameEditTextEdited();

private:
    void customizeStyle();
    void updateDialogSize();
    void proposeName();
    [[nodiscard]] bool isTaken(const QString &name) const;
    // Why the name cannot be created in the destination; empty when it can.
    [[nodiscard]] QString nameError(const QString &name) const;
    void showNameError(const QString &error);

    Ui::FolderCreationDialog *_ui;
    QString _destination;
};

} // namespace TWC
