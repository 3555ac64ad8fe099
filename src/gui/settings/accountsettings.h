#pragma once

#include <QWidget>

namespace TWC {

class AccountState;
class FolderStatusDelegate;
class FolderStatusModel;
class FolderStatusView;

// The settings window's page of one account. This least form hosts the account's folder list;
// the page's buttons and notices come with the account page proper. The window owns it.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TWC::AccountState *accountState MEMBER _accountState)

public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] FolderStatusView *folderList() const { return _folderList; }

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(TWC::AccountState *account);
    void styleChanged();

public slots:
    void slotStyleChanged();

private:
    AccountState *_accountState;
    FolderStatusModel *_model;
    FolderStatusDelegate *_delegate;
    FolderStatusView *_folderList;
};

} // namespace TWC
