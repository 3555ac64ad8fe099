#include "creds/webflowcredentialsdialog.h"

#include "theme/ostrivatheme.h"
#include "tray/tallowingui.h"
#include "wizard/flow2authwidget.h"
#include "wizard/webview.h"
#include "wizard/wizardhelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace TWC {

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const OstrivaTheme theme;
    setStyleSheet(QStringLiteral("QDialog { background-color: %1; }").arg(theme.dialogBackgroundColor()));
    setFixedWidth(646);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    _layout = new QVBoxLayout(this);
    const int spacing = _layout->spacing();
    const QMargins margins = _layout->contentsMargins();
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);

    _containerLayout = new QVBoxLayout;
    _containerLayout->setSpacing(spacing);
    _containerLayout->setContentsMargins(margins);

    _infoLabel = new QLabel;
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _infoLabel->setTextFormat(Qt::RichText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _infoLabel->setWordWrap(true);
    _infoLabel->setContentsMargins(0, 32, 0, 0);
    _infoLabel->setStyleSheet(
        theme.fontStyleSheet(theme.fontFamily(), theme.fontSize(), theme.fontWeightSemiBold(), theme.fontColor()));
    _containerLayout->addWidget(_infoLabel);
    _layout->setSizeConstraint(QLayout::SetFixedSize);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget;
        _flow2AuthWidget->useCompactLayout();
        _containerLayout->addWidget(_flow2AuthWidget);
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        _flow2AuthWidget->beginLogin(account);
    } else {
        _webView = new WebView;
        // The dialog takes its size from its content, and a login page reports its size only
        // once it is laid out: without a floor the view starts as a sliver.
        _webView->setMinimumSize(580, 480);
        _containerLayout->addWidget(_webView, 1);
        connect(_webView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
    }

    // The program's application says when its settings window comes up; a re-login that
    // waits must not be lost behind it. The application class lives above this folder, so
    // it is found by its signal.
    if (qApp && qApp->metaObject()->indexOfSignal("isShowingSettingsDialog()") >= 0) {
        connect(qApp, SIGNAL(isShowingSettingsDialog()), this, SLOT(slotShowSettingsDialog()));
    }

    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _containerLayout->addWidget(_errorLabel);
    WizardHelpers::styleErrorLabel(_errorLabel);

    _layout->addLayout(_containerLayout);
    setLayout(_layout);
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
    if (_webView) {
        _webView->setUrl(url);
    }
}

void WebFlowCredentialsDialog::setInfo(const QString &text)
{
    _infoLabel->setText(text);
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *event)
{
    Q_UNUSED(event)
    if (_webView) {
        _webView->deleteLater();
        _webView = nullptr;
    }
    if (_flow2AuthWidget) {
        _flow2AuthWidget->restartLogin();
        _flow2AuthWidget->deleteLater();
        _flow2AuthWidget = nullptr;
    }
    emit onClose();
}

void WebFlowCredentialsDialog::reject()
{
    // QDialog hides a rejected dialog without a close event: the hosted login would go on
    // polling in a hidden window and the credentials would never hear that asking ended.
    close();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow()) {
            emit onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    // Once the window that asked for the front has settled.
    QTimer::singleShot(100, this, [this] { tallowinGui::raiseDialog(this); });
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(Flow2Auth::Result result, const QString &errorString,
    const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result == Flow2Auth::LoggedIn) {
        emit urlCatched(user, appPassword, QString());
    } else {
        // The widget shows the error itself; the user must see it.
        slotShowSettingsDialog();
    }
}

} // namespace TWC

#include "moc_webflowcredentialsdialog.cpp"
