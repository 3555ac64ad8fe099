#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QWidgetAction>

class QAction;
class QActionGroup;
class QToolBar;

namespace TWC {

class Account;
class AccountState;
class CurrentPageSizeStackedWidget;
class tallowinGui;

// A navigation entry of the settings window that makes its own tool button in the bar.
class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT

public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);

    QWidget *createWidget(QWidget *parent) override;
};

// The settings window: a navigation bar with "General" and one entry per account, and a stack
// of their pages. It follows the account list while open, restyles with the palette and keeps its
// geometry. The GUI hub creates it on demand; it deletes itself when closed.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    explicit SettingsDialog(tallowinGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    [[nodiscard]] QWidget *currentPage() const;
    [[nodiscard]] QToolBar *toolBar() const { return _toolBar; }

    // The two lines of an account's entry: user, then host (and port unless 80 or 443), each
    // elided in the middle to `width` pixels when it is above 0.
    static QString settingsAccountLabel(const Account &account, int width);

public slots:
    void showFirstPage();
    void showAccount(TWC::AccountState *account);
    void setInitialAccount(TWC::AccountState *account);
    void showIssuesList(TWC::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

signals:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

protected:
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;
    void showEvent(QShowEvent *event) override;

private slots:
    void accountAdded(TWC::AccountState *account);
    void accountRemoved(TWC::AccountState *account);

private:
    void buildWindowLayout();
    void applyStyle();
    void applyAccountAvatar(Account *account);
    [[nodiscard]] int iconSize() const;
    [[nodiscard]] QIcon tintedIcon(const QString &path) const;
    [[nodiscard]] QIcon avatarPlaceholderIcon(const QString &path) const;
    [[nodiscard]] QImage addAvatarRing(const QImage &image) const;
    QAction *createToolBarAction(const QIcon &icon, const QString &text, const QString &iconPath);
    QAction *createThemedAction(const QString &iconPath, const QString &text);
    [[nodiscard]] int accountLabelWidth() const;
    void growToShowPage(QWidget *page);

    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar = nullptr;
    CurrentPageSizeStackedWidget *_stack = nullptr;
    tallowinGui *_gui;
    bool _updatingStyle = false;
    AccountState *_initialAccount = nullptr;
    bool _firstPageShown = false;
};

} // namespace TWC
