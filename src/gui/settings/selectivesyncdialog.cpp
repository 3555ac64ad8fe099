#include "settings/selectivesyncdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

namespace {
    std::optional<SelectiveSyncDialog::Choice> &testChoice()
    {
        static std::optional<SelectiveSyncDialog::Choice> choice;
        return choice;
    }
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList,
    QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _account(std::move(account))
    , _folderPath(folderPath)
    , _previousBlackList(blackList)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("Unchecked folders will be <b>removed</b> from your local file system and will not be "
                                "synchronized to this computer anymore"),
        this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList SelectiveSyncDialog::buildBlackList() const
{
    return testChoice() ? testChoice()->blackList : _previousBlackList;
}

qint64 SelectiveSyncDialog::estimateSelectedSize() const
{
    return testChoice() ? testChoice()->estimate : -1;
}

void SelectiveSyncDialog::setTestChoice(std::optional<Choice> choice)
{
    testChoice() = std::move(choice);
}

} // namespace TWC

#include "moc_selectivesyncdialog.cpp"
