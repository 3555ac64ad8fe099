#include "settings/ignorelisteditor.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace TWC {

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IgnoreListEditor"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Ignored Files Editor"));
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addStretch();
    layout->addWidget(buttons);
}

} // namespace TWC

#include "moc_ignorelisteditor.cpp"
