/*
 * Overrides a few of the base theme's values: the header logo, some colours and three static link
 * addresses. Values that differ by the theme's mode go through chooseThemeColor, which picks one
 * of two alternatives.
 */
#include "theme/ostrivatheme.h"

namespace TWC {

QString OstrivaTheme::iconSubfolder() const
{
    // The main icon set; a variant set would be named here with a trailing slash.
    return {};
}

QString OstrivaTheme::wynHeaderLogoIcon() const
{
    return QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo.svg");
}

QString OstrivaTheme::wynHeaderLogoIconThemed() const
{
    // The plain logo is reused as the first alternative, so its path is written only once.
    return chooseThemeColor(wynHeaderLogoIcon(), QStringLiteral("qrc:///client/theme/wyn/wyn-OSTRIVA-logo-dark.svg"));
}

QString OstrivaTheme::progressBarColor() const
{
    return QStringLiteral("#009850");
}

QString OstrivaTheme::iconDarkColor() const
{
    return chooseThemeColor(QStringLiteral("#003D8F"), QStringLiteral("#5FA8E0"));
}

QString OstrivaTheme::headerBannerColor() const
{
    // Follows the tray background, so changing that colour changes the banner too.
    return trayBackgroundColor();
}

QString OstrivaTheme::buttonIconColor() const
{
    // The same pair of colours as iconDarkColor.
    return chooseThemeColor(QStringLiteral("#003D8F"), QStringLiteral("#5FA8E0"));
}

QString OstrivaTheme::privacyPolicyUrl()
{
    return QStringLiteral("https://www.example.com/privacy-policy");
}

QString OstrivaTheme::signUpUrl()
{
    return QStringLiteral("https://www.example.com/register");
}

QString OstrivaTheme::serverInstallationGuideUrl()
{
    return QStringLiteral("https://docs.example.com/server/installation.html");
}

} // namespace TWC
