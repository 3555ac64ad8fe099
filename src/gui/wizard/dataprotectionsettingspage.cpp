/*
 * Builds the detailed consent page with two checkbox groups, each a checkbox above a word-wrapped
 * explanation, plus Back and Save Settings buttons. The necessary data box is forced to stay
 * checked, and only the anonymous use box carries a choice. Save writes that box's state to the
 * sendData setting and moves on. Back unchecks it and returns. Constructing the page already sets
 * sendData to false. initializePage only sizes and styles the page and re-checks the necessary
 * box.
 */
#include "wizard/dataprotectionsettingspage.h"

#include "config/configfile.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "wizard/tallowinwizard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

DataProtectionSettingsPage::DataProtectionSettingsPage(TallowinWizard *wizard)
    : QWizardPage()
    , _wizard(wizard)
{
    setObjectName(QStringLiteral("TWC__DataProtectionSettingsPage"));
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _ui.mainVBox = new QVBoxLayout(this);
    _ui.mainVBox->setObjectName(QStringLiteral("mainVBox"));
    // Every label made here is a word-wrapped child of the page, named for style sheets and
    // lookups.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setWordWrap(true);
        return l;
    };
    _ui.descriptionLabel = label("descriptionLabel", QString());
    auto *necessary = new QVBoxLayout;
    necessary->setObjectName(QStringLiteral("necessaryDataLayout"));
    _ui.necessaryDataCheckBox = new QCheckBox(tr("Necessary data"), this);
    _ui.necessaryDataCheckBox->setObjectName(QStringLiteral("necessaryDataCheckBox"));
    // Both boxes start checked while the layout is built; the anonymous box is unchecked again at
    // the end of the constructor.
    _ui.necessaryDataCheckBox->setChecked(true);
    _ui.necessaryDataLabel = label("necessaryDataLabel", tr("Required to ensure that the software can be used as expected"));
    necessary->addWidget(_ui.necessaryDataCheckBox);
    necessary->addWidget(_ui.necessaryDataLabel);
    auto *anonymous = new QVBoxLayout;
    anonymous->setObjectName(QStringLiteral("anonymousDataLayout"));
    _ui.anonymousDataCheckBox = new QCheckBox(tr("Send anonymous use"), this);
    _ui.anonymousDataCheckBox->setObjectName(QStringLiteral("anonymousDataCheckBox"));
    _ui.anonymousDataCheckBox->setChecked(true);
    _ui.anonymousDataLabel = label("anonymousDataLabel",
        tr("This helps us to optimize the software and to better identify system crashes and unexpected errors."));
    anonymous->addWidget(_ui.anonymousDataCheckBox);
    anonymous->addWidget(_ui.anonymousDataLabel);
    _ui.buttonLayout = new QHBoxLayout;
    _ui.buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    _ui.backButton = new QPushButton(tr("Back"), this);
    _ui.backButton->setObjectName(QStringLiteral("backButton"));
    _ui.saveButton = new QPushButton(tr("Save Settings"), this);
    _ui.saveButton->setObjectName(QStringLiteral("saveButton"));
    _ui.buttonLayout->addWidget(_ui.backButton);
    _ui.buttonLayout->addWidget(_ui.saveButton);
    _ui.mainVBox->addWidget(_ui.descriptionLabel);
    _ui.mainVBox->addLayout(necessary);
    _ui.mainVBox->addLayout(anonymous);
    _ui.mainVBox->addLayout(_ui.buttonLayout);

    // Consent is withdrawn as soon as the wizard creates this page, before the user sees it.
    ConfigFile().setSendData(false);
    connect(_ui.backButton, &QPushButton::clicked, this, [this] {
        // Unchecking before going back means a later visit starts with the anonymous box off
        // again.
        _ui.anonymousDataCheckBox->setChecked(false);
        _wizard->back();
    });
    connect(_ui.saveButton, &QPushButton::clicked, this, [this] {
        // This is the only place on the page that can store true, and only when the anonymous box
        // is checked.
        ConfigFile().setSendData(_ui.anonymousDataCheckBox->isChecked());
        _wizard->next();
    });
    // A click that unchecks the box is reversed at once, so the box always ends up checked.
    connect(_ui.necessaryDataCheckBox, &QCheckBox::clicked, this, [this] { _ui.necessaryDataCheckBox->setChecked(true); });
    _ui.descriptionLabel->setText(
        tr("We collect anonymized data to optimize our app. We use software solutions from various partners for this "
           "purpose. We want to give you full transparency and freedom of choice regarding the collection and "
           "processing of your anonymized usage. You can change your settings at any time under the menu item Data "
           "Protection."));
    // The anonymous box is off until the user chooses it.
    _ui.anonymousDataCheckBox->setChecked(false);
}

void DataProtectionSettingsPage::initializePage()
{
    // The page is 10 pixels taller than the consent page's fixed size of 626 by 470.
    _wizard->setFixedSize(626, 480);
    _ui.mainVBox->setContentsMargins(32, 0, 32, 0);
    _ui.necessaryDataCheckBox->setChecked(true);
    const OstrivaTheme theme;
    // The checkboxes get the semibold heading font, and the labels and description get the normal
    // font.
    const QString heading = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightSemiBold(), theme.headingFontColor());
    const QString normal = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    _ui.necessaryDataCheckBox->setStyleSheet(QStringLiteral("QCheckBox { %1; }").arg(heading));
    _ui.anonymousDataCheckBox->setStyleSheet(QStringLiteral("QCheckBox { %1; }").arg(heading));
    _ui.descriptionLabel->setStyleSheet(QStringLiteral("QLabel { %1; margin-top: %2; margin-bottom: %2; }").arg(normal, QStringLiteral("24")));
    // With several arguments, arg fills %1, %2 and %3 in order. Both labels get a 16 left margin;
    // the necessary label's bottom margin comes from the theme, while the anonymous label's is 48.
    const QString labelFormat = QStringLiteral("QLabel { %1; margin-left: %2; margin-bottom: %3; }");
    _ui.necessaryDataLabel->setStyleSheet(labelFormat.arg(normal, QStringLiteral("16"), theme.checkBoxMarginLeft()));
    _ui.anonymousDataLabel->setStyleSheet(labelFormat.arg(normal, QStringLiteral("16"), QStringLiteral("48")));
    _ui.buttonLayout->setAlignment(Qt::AlignCenter);
    _ui.buttonLayout->setSpacing(16);
    _ui.buttonLayout->setContentsMargins(0, 16, 0, 16);
    _ui.backButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    _ui.saveButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The dynamic buttonStyle property marks Save Settings as the primary button.
    _ui.saveButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

} // namespace TWC

#include "moc_dataprotectionsettingspage.cpp"
