#pragma once

#include <QDialog>

namespace TWC {

namespace Ui {
class LegalNotice;
}

// The product's legal notice: copyright, licence and the program's build details. Opened by the
// general settings page; its links follow a switch between light and dark.
class LegalNotice : public QDialog
{
    Q_OBJECT

public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    Ui::LegalNotice *_ui;
};

} // namespace TWC
