/*
 * Drives one browser-login attempt at a time and mirrors its state in the UI. beginLogin drops any
 * previous Flow2Auth and starts a new one for the account. The flow's status changes set the label
 * text and the spinner, and its result arrives queued, is shown as an error or cleared, and is
 * re-emitted as authResult. Spinner and link buttons are coupled: while the spinner runs the
 * buttons are off, and after a copy they stay off until three countdown ticks have been skipped.
 * applyStyle may run again on each style change.
 */
#include "wizard/flow2authwidget.h"
#include "ui_flow2authwidget.h"

#include "account/account.h"
#include "config/theme.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "widgets/qprogressindicator.h"

namespace TWC {

namespace {
// Appended after translation, so that translators never see the ellipsis.
const QString ellipsis = QStringLiteral("\u2026");
}

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::Flow2AuthWidget>())
    , _progressIndicator(new QProgressIndicator(this))
{
    _ui->setupUi(this);
    _ui->errorSnackbar->hide();
    connect(_ui->openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_ui->copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    auto policy = _progressIndicator->sizePolicy();
    // Keeping the size when hidden stops the layout from shifting each time the indicator appears
    // or disappears.
    policy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(policy);
    _ui->progressLayout->addWidget(_progressIndicator);
    // The widget starts with the indicator hidden and no status text.
    stopSpinner(false);
    applyStyle();
}

Flow2AuthWidget::~Flow2AuthWidget() = default;

void Flow2AuthWidget::beginLogin(Account *account)
{
    if (_login) {
        // The old flow is detached from _login before deleteLater, so nothing that tests _login
        // sees it again; its deletion waits for the event loop.
        auto old = _login.data();
        _login.clear();
        old->deleteLater();
    }
    _statusUpdateSkipCount = 0;
    _ui->errorLabel->hide();
    _ui->errorLabel->clear();
    // With no account, the old flow is gone and none is started; _account keeps its previous
    // value.
    if (!account) {
        return;
    }

    _account = account;
    _login = new Flow2Auth(account, this);
    // Queued, so slotAuthResult runs from the event loop after the flow's emitting call has
    // returned.
    connect(_login, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_login, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _login, &Flow2Auth::slotPollNow);
    _login->start();
}

void Flow2AuthWidget::restartLogin(Account *account)
{
    beginLogin(account);
}

void Flow2AuthWidget::slotOpenBrowser()
{
    _ui->errorSnackbar->hide();
    if (_login) {
        _login->openBrowser();
    }
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _ui->errorSnackbar->hide();
    if (_login) {
        _login->copyLinkToClipboard();
    }
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::PollCountdown:
        // After a copy, the next three countdown ticks are swallowed so "Link copied to
        // clipboard." stays readable. With the count set to 3, ticks one to three bring it to 0,
        // and the fourth tick shows the countdown again.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _ui->statusLabel->setText(tr("Waiting for authorization") + ellipsis + QStringLiteral(" (%1)").arg(secondsLeft));
        // The buttons come back here, on the first tick that is not skipped, because stopSpinner
        // enables them only at a zero skip count.
        stopSpinner(true);
        break;
    case Flow2Auth::PollingNow:
        // Polling or fetching ends any skipping, so the copy message is replaced at once.
        _statusUpdateSkipCount = 0;
        _ui->statusLabel->setText(tr("Polling for authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _ui->statusLabel->setText(tr("Starting authorization") + ellipsis);
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        _ui->statusLabel->setText(tr("Link copied to clipboard."));
        // Set before stopSpinner, so the link buttons stay disabled while the message shows.
        _statusUpdateSkipCount = 3;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::startSpinner()
{
    _ui->progressLayout->setEnabled(true);
    _ui->statusLabel->setVisible(true);
    _progressIndicator->setVisible(true);
    _progressIndicator->startAnimation();
    _ui->openLinkButton->setEnabled(false);
    _ui->copyLinkButton->setEnabled(false);
}

void Flow2AuthWidget::stopSpinner(bool showStatus)
{
    _ui->progressLayout->setEnabled(false);
    _ui->statusLabel->setVisible(showStatus);
    _progressIndicator->setVisible(false);
    _progressIndicator->stopAnimation();
    _ui->openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _ui->copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void Flow2AuthWidget::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user,
    const QString &appPassword)
{
    // Also hides the status label and, with a zero skip count, enables the buttons again.
    stopSpinner(false);
    switch (result) {
    case Flow2Auth::NotSupported:
        showError(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        _ui->errorSnackbar->hide();
        break;
    case Flow2Auth::Error:
        showError(errorString);
        break;
    }
    // Emitted for every result, after the widget has shown or hidden its own error.
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::showError(const QString &message)
{
    // An empty message hides the snackbar rather than showing a blank one; an Error with an empty
    // errorString lands here.
    if (message.isEmpty()) {
        _ui->errorSnackbar->hide();
        return;
    }
    _ui->errorSnackbar->setError(message);
    _ui->errorSnackbar->show();
}

void Flow2AuthWidget::useCompactLayout()
{
    // Only the first item of the main layout is changed, and only when it is a spacer.
    if (auto spacer = _ui->mainLayoutVBox->itemAt(0)->spacerItem()) {
        spacer->changeSize(20, 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
        spacer->invalidate();
    }
    setMinimumHeight(340);
    setMaximumHeight(400);
}

void Flow2AuthWidget::applyLogo()
{
    _ui->logoLabel->setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/wyn/wyn-external.svg"))));
}

void Flow2AuthWidget::applyStyle()
{
    applyLogo();
    // The indicator colour follows the window background: white on dark, black otherwise.
    _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);

    _ui->openLinkButton->setText(tr("Open Browser"));
    _ui->openLinkButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _ui->openLinkButton->setMinimumSize(180, 40);
    _ui->copyLinkButton->setText(tr("Copy Link"));

    _ui->mainLayoutVBox->setContentsMargins(32, 0, 32, 0);
    _ui->innerLayoutVBox->setSpacing(16);

    const OstrivaTheme theme;
    const auto fontStyle = theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightNormal(), theme.fontColor());
    _ui->statusLabel->setStyleSheet(fontStyle);
    _ui->label->setStyleSheet(fontStyle);
    _ui->label->setText(tr("Switch to your browser to connect your account"));
}

void Flow2AuthWidget::slotStyleChanged()
{
    applyStyle();
}

} // namespace TWC

#include "moc_flow2authwidget.cpp"
