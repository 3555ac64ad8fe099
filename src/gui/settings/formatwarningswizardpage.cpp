#include "settings/formatwarningswizardpage.h"

#include "utility.h"

namespace TWC {

QString FormatWarningsWizardPage::formatWarningList(const QStringList &warnings) const
{
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        return Utility::escape(warnings.first());
    }
    QString list = QStringLiteral(" <ul>");
    for (const auto &warning : warnings) {
        list += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    return list + QStringLiteral("</ul>");
}

} // namespace TWC

#include "moc_formatwarningswizardpage.cpp"
