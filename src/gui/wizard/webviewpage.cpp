/*
 * Runs the wizard's web-login page. initializePage builds the WebView once, points it at the
 * sign-up address or the server's login flow, and enlarges the wizard window. The caught result
 * stores the user and app password, sets the pending account's URL and emits connectToTWUrl.
 * createCredentials then turns the stored pair and the wizard's client certificate into
 * WebFlowCredentials. cleanupPage restores the saved window size.
 */
#include "wizard/webviewpage.h"

#include "account/account.h"
#include "creds/webflowcredentials.h"
#include "theme/ostrivatheme.h"
#include "utility.h"
#include "wizard/tallowinwizard.h"
#include "wizard/webview.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizardWebViewPage, "vantory.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _wizard(qobject_cast<TallowinWizard *>(parent))
{
}

void WebViewPage::initializePage()
{
    initializeWebView();

    QString url;
    if (_wizard->registrationFlow()) {
        url = OstrivaTheme::signUpUrl();
    } else {
        url = Utility::trailingSlashPath(_wizard->serverUrl()) + QLatin1String("index.php/login/flow");
    }
    // A user name and password typed into the address stay out of the log.
    qCInfo(lcWizardWebViewPage) << "Url to auth at: " << QUrl(url).toString(QUrl::RemoveUserInfo);
    _webView->setUrl(QUrl(url));

    // The size before enlarging is saved so that cleanupPage can restore it when the user goes
    // back.
    _savedWizardSize = _wizard->size();
    resizeWizard();
}

void WebViewPage::initializeWebView()
{
    // A restarted wizard comes back to the page: its first view serves again.
    if (_webView) {
        return;
    }
    qCInfo(lcWizardWebViewPage) << "Time for a webview!";
    _webView = new WebView(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_webView, 1);
    connect(_webView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

void WebViewPage::resizeWizard()
{
    // Tries double the size first, then one and a half. An 800x600 wizard becomes 1600x1200 if the
    // screen is larger in both directions, otherwise 1200x900, otherwise it stays as it is and is
    // not re-centred.
    const bool resized = tryToSetWizardSize(_savedWizardSize.width() * 2, _savedWizardSize.height() * 2)
        || tryToSetWizardSize(int(_savedWizardSize.width() * 1.5), int(_savedWizardSize.height() * 1.5));
    if (resized) {
        _wizard->centreOnScreen();
    }
}

bool WebViewPage::tryToSetWizardSize(int width, int height)
{
    auto *window = _wizard->window();
    // Uses the screen under the window's top-left corner and falls back to the primary screen;
    // with no screen at all nothing is resized.
    auto *screen = QGuiApplication::screenAt(window->pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return false;
    }
    const QRect geometry = screen->geometry();
    // Both sizes must be strictly smaller than the full screen geometry.
    if (width < geometry.width() && height < geometry.height()) {
        window->resize(width, height);
        return true;
    }
    return false;
}

void WebViewPage::cleanupPage()
{
    _wizard->window()->resize(_savedWizardSize);
    _wizard->centreOnScreen();
}

AbstractCredentials *WebViewPage::createCredentials() const
{
    // Combines the user and password from the last caught result with the certificate and key
    // imported on the server address page.
    return new WebFlowCredentials(_user, _password, _wizard->clientCertificate, _wizard->clientKey);
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebViewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(QString user, QString pass, QString host)
{
    qCInfo(lcWizardWebViewPage) << "Got user: " << user << ", server: " << QUrl(host).toString(QUrl::RemoveUserInfo);
    _user = user;
    _password = pass;
    // The account URL comes from the host the result reports, which may differ from the address
    // the user typed.
    _wizard->pendingAccount()->setUrl(QUrl(host));
    qCInfo(lcWizardWebViewPage) << "URL: " << QUrl(_wizard->field(QStringLiteral("TWUrl")).toString()).toString(QUrl::RemoveUserInfo);
    // The page itself never becomes complete; moving on depends on the check that follows this
    // signal.
    emit connectToTWUrl(host);
}

} // namespace TWC

#include "moc_webviewpage.cpp"
