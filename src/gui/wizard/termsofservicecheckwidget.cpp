/*
 * Builds the terms-of-service waiting widget in code and runs its check cycle. start() reads the
 * poll interval, starts a one-second timer and opens the terms address in the browser. Each tick
 * counts _secondsLeft down and shows it. At zero the widget switches to the polling look, emits
 * pollNow and ignores ticks until termsStillUnsigned() restarts the countdown. _busy and
 * _statusUpdateSkipCount are shared by the timer, the status text and the button states.
 */
#include "wizard/termsofservicecheckwidget.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "widgets/qprogressindicator.h"
#include "wizard/wizardhelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "vantory.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

namespace {
    // A single ellipsis character, appended outside the translated strings.
    const QString ellipsis = QString(QChar(0x2026));
}

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
    , _progressIndicator(new QProgressIndicator(this))
{
    // The timer fires once a second to drive the visible countdown; the real poll interval is
    // counted in _secondsLeft.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);

    setWindowTitle(tr("Terms of Service"));
    resize(597, 387);
    setMinimumSize(500, 280);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    _ui.logoLabel = new QLabel(QStringLiteral("Logo"), this);
    _ui.logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _ui.logoLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(_ui.logoLabel);
    layout->addStretch();
    _ui.label = new QLabel(tr("Switch to your browser to accept the terms of service"), this);
    _ui.label->setObjectName(QStringLiteral("label"));
    QFont bold = _ui.label->font();
    bold.setPointSize(12);
    bold.setBold(true);
    _ui.label->setFont(bold);
    _ui.label->setAlignment(Qt::AlignCenter);
    _ui.label->setWordWrap(true);
    layout->addWidget(_ui.label);
    layout->addStretch();
    _ui.statusLabel = new QLabel(QStringLiteral("Status"), this);
    _ui.statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _ui.statusLabel->setAlignment(Qt::AlignCenter);
    _ui.statusLabel->setMargin(0);
    layout->addWidget(_ui.statusLabel);
    layout->addStretch();
    _ui.progressLayout = new QHBoxLayout;
    _ui.progressLayout->setObjectName(QStringLiteral("progressLayout"));
    layout->addLayout(_ui.progressLayout);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    QFont small;
    small.setPointSize(9);
    _ui.copyLinkButton = new QPushButton(this);
    _ui.copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));
    _ui.openLinkButton = new QPushButton(this);
    _ui.openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    // With auto-default off, Enter inside the wizard dialog does not press these buttons.
    for (auto *button : { _ui.copyLinkButton, _ui.openLinkButton }) {
        button->setFont(small);
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    connect(_ui.openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(_ui.copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);
    // Keeping the size while hidden stops the layout from jumping when the spinner appears or
    // disappears.
    auto policy = _progressIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _ui.progressLayout->addWidget(_progressIndicator);
    // Starts idle with the status line hidden; both buttons are enabled because the skip count is
    // still zero.
    stopSpinner(false);
    applyStyle();
}

void TermsOfServiceCheckWidget::start()
{
    // Integer division yields whole seconds: 30000 ms gives 30 ticks. Anything under 1000 ms gives
    // 0, so the first tick already polls.
    const auto interval = ConfigFile().remotePollInterval().count();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval << "msec";
    _secondsInterval = interval / 1000;
    _secondsLeft = _secondsInterval;
    // A check still marked as running stays so until an answer comes: returning to the wizard
    // window asks at once and its answer starts the countdown again.
    _pollTimer.start();
    slotOpenBrowser();
}

void TermsOfServiceCheckWidget::termsStillUnsigned()
{
    // Resetting _busy lets timer ticks count down again from the full interval.
    _secondsLeft = _secondsInterval;
    _busy = false;
    showStatus(Countdown);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    // While a poll is outstanding every tick is dropped, so no second pollNow goes out before the
    // answer.
    if (_busy) {
        return;
    }
    _busy = true;
    // With a 3-second interval, the first two ticks show 2 and 1, and the third reaches 0 and
    // polls.
    --_secondsLeft;
    if (_secondsLeft > 0) {
        showStatus(Countdown);
        _busy = false;
        return;
    }
    showStatus(Polling);
    emit pollNow();
}

void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    QDesktopServices::openUrl(_termsUrl);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    showStatus(LinkCopied);
    QApplication::clipboard()->setText(_termsUrl.toString(QUrl::FullyEncoded));
}

void TermsOfServiceCheckWidget::showStatus(TermsStatus status)
{
    switch (status) {
    case Countdown:
        // Each countdown tick after a copied link is swallowed while the counter is positive, so
        // the copied message stays for three ticks.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            return;
        }
        _ui.statusLabel->setText(tr("Waiting for terms to be accepted") + ellipsis + QStringLiteral(" (%1)").arg(_secondsLeft));
        stopSpinner(true);
        break;
    case Polling:
        _statusUpdateSkipCount = 0;
        _ui.statusLabel->setText(tr("Polling") + ellipsis);
        startSpinner();
        break;
    case LinkCopied:
        // The non-zero count also leaves both buttons disabled in stopSpinner below, until the
        // countdown shows again on the fourth tick.
        _statusUpdateSkipCount = 3;
        _ui.statusLabel->setText(tr("Link copied to clipboard."));
        stopSpinner(true);
        break;
    }
}

void TermsOfServiceCheckWidget::startSpinner()
{
    _ui.progressLayout->setEnabled(true);
    _ui.statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    _ui.openLinkButton->setEnabled(false);
    _ui.copyLinkButton->setEnabled(false);
}

void TermsOfServiceCheckWidget::stopSpinner(bool showStatus)
{
    // The buttons follow the skip counter, so they come back only once a copied-link message has
    // run out.
    _ui.progressLayout->setEnabled(false);
    _ui.statusLabel->setVisible(showStatus);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    _ui.openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _ui.copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    applyStyle();
}

void TermsOfServiceCheckWidget::applyLogo()
{
    // Branded builds pass the window colour when picking the icon file; others use the fixed
    // colored resource.
    const QString file = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("external.png"), palette().window().color())
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"));
    _ui.logoLabel->setPixmap(QPixmap(file));
}

void TermsOfServiceCheckWidget::applyStyle()
{
    applyLogo();
    // The spinner contrasts with the background: white on dark windows, black on light ones.
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    // The button texts are set here, so every style change refreshes them along with the logo and
    // colours.
    _ui.openLinkButton->setText(tr("Open Browser"));
    _ui.copyLinkButton->setText(tr("Copy Link"));
    WizardHelpers::applyHintColour(_ui.statusLabel);
}

} // namespace TWC

#include "moc_termsofservicecheckwidget.cpp"
