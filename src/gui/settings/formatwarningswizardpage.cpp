/*
 * Holds the helpers shared by the add-folder wizard's pages. formatWarningList turns warnings into
 * text for the message bar. changeEvent sends palette, style and theme changes to the subclass
 * hook changeStyle. applyPageBackground sets the dialog colour on the page itself.
 */
#include "settings/formatwarningswizardpage.h"

#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QEvent>

namespace TWC {

QString FormatWarningsWizardPage::formatWarningList(const QStringList &warnings) const
{
    if (warnings.isEmpty()) {
        return {};
    }
    if (warnings.size() == 1) {
        return Utility::escape(warnings.first());
    }
    // Example: ["a","b"] becomes " <ul><li>a</li><li>b</li></ul>", ["a"] becomes just "a", and []
    // becomes "". Each entry is escaped first.
    QString list = QStringLiteral(" <ul>");
    for (const auto &warning : warnings) {
        list += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    }
    return list + QStringLiteral("</ul>");
}

void FormatWarningsWizardPage::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        changeStyle();
        break;
    default:
        break;
    }
    // The base class still handles every event after the restyle.
    QWizardPage::changeEvent(event);
}

void FormatWarningsWizardPage::applyPageBackground()
{
    setAttribute(Qt::WA_StyledBackground);
    const QString sheet = QStringLiteral("QWidget#%1 { background-color: %2; }").arg(objectName(), OstrivaTheme().dialogBackgroundColor());
    // Setting a sheet sends the widget a StyleChange, which returns through changeEvent to
    // changeStyle. Skipping an unchanged sheet keeps a changeStyle that calls this from repeating.
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
}

} // namespace TWC

#include "moc_formatwarningswizardpage.cpp"
