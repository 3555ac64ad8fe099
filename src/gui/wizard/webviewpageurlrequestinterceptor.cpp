/*
 * Adds the OCS-APIREQUEST header to every request from the web-login profile whose initiator is
 * empty, and logs each addition.
 */
#include "wizard/webviewpageurlrequestinterceptor.h"

#include <QLoggingCategory>

namespace TWC {

// Uses the category defined in webview.cpp, so these messages share it.
Q_DECLARE_LOGGING_CATEGORY(lcWizardWebView)

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (info.initiator().isEmpty()) {
        info.setHttpHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
        qCDebug(lcWizardWebView) << info.requestMethod() << "add extra header" << "OCS-APIREQUEST";
    }
}

} // namespace TWC

#include "moc_webviewpageurlrequestinterceptor.cpp"
