/*
 * Sets up the embedded login browser. A profile owned by the widget carries the client's user
 * agent, a header interceptor, the vy scheme handler and an Accept-Language taken from the system
 * locale. A result caught by the scheme handler passes through catchResult, which drops it when an
 * https login page reports a non-https host. The first contents size reported becomes the widget's
 * minimum size hint.
 */
#include "wizard/webview.h"

#include "utility.h"
#include "wizard/webenginepage.h"
#include "wizard/webviewpageurlrequestinterceptor.h"
#include "wizard/webviewpageurlschemehandler.h"

#include "ui_webview.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizardWebView, "vantory.gui.wizard.webview", QtInfoMsg)

namespace {
const QByteArray resultScheme = QByteArrayLiteral("vy");
}

void WebView::registerScheme()
{
    // Registers only once; a scheme that is not yet known comes back with an empty name.
    if (QWebEngineUrlScheme::schemeByName(resultScheme).name().isEmpty()) {
        QWebEngineUrlScheme::registerScheme(QWebEngineUrlScheme(resultScheme));
    }
}

QByteArray WebView::acceptLanguage(const QString &localeName)
{
    QString name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    // "C" gives "en,*", "en_GB" gives "en-GB,*" and "de_DE" gives "de-DE,en,*", so English stays
    // the fallback for other languages.
    if (name == QLatin1String("C")) {
        return QByteArrayLiteral("en,*");
    }
    if (name.startsWith(QLatin1String("en-"))) {
        return (name + QLatin1String(",*")).toUtf8();
    }
    return (name + QLatin1String(",en,*")).toUtf8();
}

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::WebView>())
{
    _ui->setupUi(this);

    _webview = new QWebEngineView(this);
    _profile = new QWebEngineProfile(this);
    // The page has no Qt parent; the destructor deletes it explicitly.
    _page = new WebEnginePage(_profile);
    _interceptor = new WebViewPageUrlRequestInterceptor(this);
    _schemeHandler = new WebViewPageUrlSchemeHandler(this);

    const QString userAgent = QString::fromUtf8(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(resultScheme, _schemeHandler);
    _profile->setHttpAcceptLanguage(QString::fromUtf8(acceptLanguage(QLocale::system().name())));

    _webview->setPage(_page);
    _ui->verticalLayout->addWidget(_webview, 1);

    connect(_webview, &QWebEngineView::loadProgress, _ui->progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::catchResult);
    connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

WebView::~WebView()
{
    // The page must end before the profile it was made on.
    delete _page;
}

void WebView::setUrl(const QUrl &url)
{
    _page->setUrl(url);
}

QSize WebView::minimumSizeHint() const
{
    return _contentsSize;
}

void WebView::catchResult(const QString &user, const QString &pass, const QString &host)
{
    // A login page that came over https must not send the app password anywhere in clear.
    if (_page->enforcesHttps() && !host.startsWith(QLatin1String("https://"))) {
        qCWarning(lcWizardWebView) << "Refusing a login result for a server without https:" << host;
        WebEnginePage::showSecurityWarning();
        return;
    }
    emit urlCatched(user, pass, host);
}

void WebView::slotResizeToContents(const QSizeF &size)
{
    // The progress bar's height is added, so both the bar and the page content fit.
    _contentsSize = QSize(qRound(size.width()), qRound(size.height()) + _ui->progressBar->height());
    updateGeometry();
    // Only the first size report counts; later content changes leave the hint as it is.
    disconnect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

} // namespace TWC

#include "moc_webview.cpp"
