#include "settings/generalsettings.h"

namespace TWC {

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("generalSettings"));
}

void GeneralSettings::loadUpdateChannelsList()
{
}

void GeneralSettings::slotStyleChanged()
{
}

} // namespace TWC

#include "moc_generalsettings.cpp"
