#pragma once

#include <QDialog>

namespace TWC {

namespace Ui {
class VfsDownloadErrorDialog;
}

// Tells the user that a placeholder file could not be downloaded; the technical reason waits
// behind a details button. Shown without a parent and deleted when closed.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT

public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

private:
    Ui::VfsDownloadErrorDialog *_ui;
};

} // namespace TWC
