/*
 * Builds the welcome page and decides where the wizard goes from it. The constructor wires the
 * slide show and the buttons, and keeps the chosen target in _nextPage, which nextId hands back to
 * the wizard. initializePage fixes the wizard's size and adds the slide each time the page is
 * entered.
 */
#include "wizard/welcomepage.h"

#include "config/theme.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "wizard/tallowinwizard.h"

#include "ui_welcomepage.h"

namespace TWC {

WelcomePage::WelcomePage(TallowinWizard *wizard)
    : _ui(std::make_unique<Ui::WelcomePage>())
    , _wizard(wizard)
    , _nextPage(TallowinWizard::PageServerAddress)
{
    _ui->setupUi(this);

    // The navigation buttons stay hidden, and a click on the slide show only stops its cycling.
    _ui->slideShowNextButton->hide();
    _ui->slideShowPreviousButton->hide();
    connect(_ui->slideShow, &SlideShow::clicked, _ui->slideShow, &SlideShow::stopShow);
    connect(_ui->slideShowNextButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::nextSlide);
    connect(_ui->slideShowPreviousButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::prevSlide);

    _ui->loginButton->setProperty("buttonStyle", int(ButtonStyleName::Primary));
    connect(_ui->loginButton, &QPushButton::clicked, this, [this] {
        // The target is reset here because the sign-up button may already have switched it to the
        // web view page.
        _nextPage = TallowinWizard::PageServerAddress;
        _wizard->next();
    });

    _ui->createAccountButton->hide();
    connect(_ui->createAccountButton, &QPushButton::clicked, this, [this] {
        // This handler only records the registration flow, the target and the auth type; it does
        // not call next().
        _wizard->setRegistrationFlow(true);
        _nextPage = TallowinWizard::PageWebView;
        _wizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
    });

    _ui->hostYourOwnServerLabel->hide();
    _ui->hostYourOwnServerLabel->setText(tr("Host your own server"));
    _ui->hostYourOwnServerLabel->setAlignment(Qt::AlignCenter);
    _ui->hostYourOwnServerLabel->setUrl(QUrl(OstrivaTheme::serverInstallationGuideUrl()));
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::initializePage()
{
    // This runs on every entry to the page, so both the fixed size and the addSlide call are
    // repeated each time.
    _wizard->setFixedSize(626, 460);
    _ui->mainHbox->setContentsMargins(0, 0, 0, 0);
    _ui->slideShow->addSlide(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/OSTRIVA_logo_w_suffix_frontend.png"))),
        tr("Keep your data secure and under your control"));
}

int WelcomePage::nextId() const
{
    return _nextPage;
}

void WelcomePage::focusLoginButton()
{
    _ui->loginButton->setFocus();
}

} // namespace TWC

#include "moc_welcomepage.cpp"
