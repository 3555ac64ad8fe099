/*
 * Builds the consent page: a logo, a rich-text description with a privacy policy link, and two
 * buttons. Each button sets _nextPage and then calls the wizard's next(), which reads nextId(), so
 * the value must be set before that call. initializePage runs on entering the page. It resets the
 * sendData setting to false, fills the texts and applies the sizes and styles.
 */
#include "wizard/dataprotectionpage.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "wizard/tallowinwizard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

DataProtectionPage::DataProtectionPage(TallowinWizard *wizard)
    : QWizardPage()
    , _wizard(wizard)
{
    setObjectName(QStringLiteral("TWC__DataProtectionPage"));
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _ui.mainVBox = new QVBoxLayout(this);
    _ui.mainVBox->setObjectName(QStringLiteral("mainVBox"));
    _ui.logoLabel = new QLabel(this);
    _ui.logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _ui.descriptionLabel = new QLabel(this);
    _ui.descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    _ui.descriptionLabel->setWordWrap(true);
    _ui.buttonLayout = new QHBoxLayout;
    _ui.buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    _ui.settingsButton = new QPushButton(tr("Settings"), this);
    _ui.settingsButton->setObjectName(QStringLiteral("settingsButton"));
    _ui.agreeButton = new QPushButton(tr("Agree"), this);
    _ui.agreeButton->setObjectName(QStringLiteral("agreeButton"));
    _ui.buttonLayout->addWidget(_ui.settingsButton);
    _ui.buttonLayout->addWidget(_ui.agreeButton);
    _ui.mainVBox->addWidget(_ui.logoLabel);
    _ui.mainVBox->addWidget(_ui.descriptionLabel);
    _ui.mainVBox->addLayout(_ui.buttonLayout);

    // Only Agree writes consent; the setting is written before the page moves on.
    connect(_ui.agreeButton, &QPushButton::clicked, this, [this] {
        ConfigFile().setSendData(true);
        _nextPage = TallowinWizard::PageAdvancedSetup;
        _wizard->next();
    });
    // Settings writes nothing here; the choice is left to the settings page.
    connect(_ui.settingsButton, &QPushButton::clicked, this, [this] {
        _nextPage = TallowinWizard::PageDataProtectionSettings;
        _wizard->next();
    });
}

void DataProtectionPage::initializePage()
{
    // Each entry withdraws any earlier consent, so leaving the page through the Settings button
    // keeps sendData false until that page saves.
    ConfigFile().setSendData(false);
    _ui.logoLabel->setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/ostriva-data-protection-logo.png"))));
    _ui.descriptionLabel->setTextFormat(Qt::RichText);
    // Links in the description open in the system browser instead of inside the label.
    _ui.descriptionLabel->setOpenExternalLinks(true);
    _ui.descriptionLabel->setText(
        tr("This application uses tracking technologies. By clicking on Agree, you accept the processing of your "
           "anonymized data. You can adjust your choices at any time via the settings. <br/> <br/>Information on data "
           "processing and more can be found in our ")
        + QStringLiteral("<a href=\"%1\">%2</a>.").arg(OstrivaTheme::privacyPolicyUrl(), tr("privacy policy")));

    // The wizard is resized to a fixed size each time this page is entered; other pages set their
    // own.
    _wizard->setFixedSize(626, 470);
    _ui.mainVBox->setContentsMargins(24, 0, 24, 24);
    _ui.logoLabel->setAlignment(Qt::AlignHCenter);
    _ui.logoLabel->setMargin(8);
    const OstrivaTheme theme;
    // The theme's font rules fill %1, and "32" fills each %2, giving the same left, right and
    // bottom margin.
    _ui.descriptionLabel->setStyleSheet(QStringLiteral("QLabel { %1; margin-left: %2; margin-right: %2; margin-bottom: %2; }")
                                            .arg(theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(),
                                                     theme.fontWeightNormal(), theme.fontColor()),
                                                QStringLiteral("32")));
    _ui.agreeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The dynamic buttonStyle property marks Agree as the primary button for the styling code.
    _ui.agreeButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _ui.settingsButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _ui.buttonLayout->setAlignment(Qt::AlignCenter);
    _ui.buttonLayout->setSpacing(16);
}

} // namespace TWC

#include "moc_dataprotectionpage.cpp"
