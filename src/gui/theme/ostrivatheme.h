#pragma once

#include "theme/basetheme.h"

namespace TWC {

// The brand's theme: the header logo and the few colours the brand sets apart from the defaults.
// Each GUI source file keeps its own instance (see BaseTheme); QML sees the properties of
// BaseTheme, so this class declares no meta-object of its own.
class OstrivaTheme : public BaseTheme
{
public:
    OstrivaTheme() = default;

    [[nodiscard]] QString iconSubfolder() const override;
    [[nodiscard]] QString wynHeaderLogoIcon() const override;
    [[nodiscard]] QString wynHeaderLogoIconThemed() const override;
    [[nodiscard]] QString progressBarColor() const override;
    [[nodiscard]] QString iconDarkColor() const override;
    [[nodiscard]] QString headerBannerColor() const override;
    [[nodiscard]] QString buttonIconColor() const override;

    // The maker's privacy policy, linked from the consent page of the account wizard. The
    // brand has not named one yet: an address under the reserved example domain.
    [[nodiscard]] static QString privacyPolicyUrl();
    // The product family's sign-up page and its guide to installing a server of one's own.
    [[nodiscard]] static QString signUpUrl();
    [[nodiscard]] static QString serverInstallationGuideUrl();
};

} // namespace TWC
