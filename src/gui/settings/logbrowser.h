#pragma once

#include <QDialog>

namespace TWC {

// The small "Log Output" window: it switches logging into the temporary log folder on or off
// and opens that folder; it shows no log text itself. The GUI hub creates it on first use,
// keeps it and deletes it at shut-down; closing only hides it.
class LogBrowser : public QDialog
{
    Q_OBJECT

public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

protected:
    void closeEvent(QCloseEvent *event) override;

protected slots:
    void togglePermanentLogging(bool enabled);

private:
    void openTemporaryLogFolder();
};

} // namespace TWC
