#pragma once

#include <QDialog>

namespace TWC {

class tallowinGui;

// The settings window, so far without pages. The GUI hub creates it on demand; it deletes itself
// when closed.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(tallowinGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

signals:
    void onActivate();

protected:
    bool event(QEvent *e) override;

private:
    tallowinGui *_gui;
};

} // namespace TWC
