#include "settings/accountsettings.h"

#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace TWC {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
    // Made without a parent: the model lists the account's folders before the page owns it.
    , _model(new FolderStatusModel)
    , _delegate(new FolderStatusDelegate)
    , _folderList(new FolderStatusView(this))
{
    _model->setAccountState(_accountState);
    _model->setParent(this);
    _delegate->setParent(this);
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    _folderList->setObjectName(QStringLiteral("_folderList"));
    _folderList->header()->hide();
    _folderList->setItemDelegate(_delegate);
    _folderList->setModel(_model);
    _folderList->setMinimumWidth(300);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_folderList);

    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);
    connect(_model, &FolderStatusModel::suggestExpand, _folderList, &QTreeView::expand);
}

AccountSettings::~AccountSettings() = default;

void AccountSettings::slotStyleChanged()
{
    emit styleChanged();
}

} // namespace TWC

#include "moc_accountsettings.cpp"
