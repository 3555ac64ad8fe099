#pragma once

#include <QDialog>

#include <memory>

namespace TWC {

namespace Ui {
    class MnemonicDialogForm;
}

// Shows a newly generated mnemonic once, on one read-only line the user can select and copy.
// The account page makes it without a parent and runs it modally on the stack; nothing keeps
// the words after it closes.
class MnemonicDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MnemonicDialog(const QString &mnemonic, QWidget *parent = nullptr);
    ~MnemonicDialog() override;

private:
    std::unique_ptr<Ui::MnemonicDialogForm> _ui;
};

} // namespace TWC
