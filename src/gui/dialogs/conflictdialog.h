#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QToolButton;

namespace TWC {

namespace Ui {
class ConflictDialog;
}

class ConflictSolver;

// Shows both versions of a conflicting file side by side and lets the user keep the local
// version, the server version or both. Modal; it owns its solver and stays open when the
// chosen solution could not be carried out.
class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;
    [[nodiscard]] ConflictSolver *solver() const { return _solver; }

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void refreshAcceptButton();
    void refreshVersions();
    void updateVersionWidgets(const QString &path, const QString &linkText, QLabel *linkLabel, QLabel *mtimeLabel,
        QLabel *sizeLabel, QToolButton *button);
    void applyDialogStyle();

    QString _baseFilename;
    Ui::ConflictDialog *_ui;
    ConflictSolver *_solver;
};

} // namespace TWC
