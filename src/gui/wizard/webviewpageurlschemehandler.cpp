/*
 * Turns a caught result URL into a login name, an app password and a server address, and hands
 * them on in one signal. parse splits the path into labelled parts, form-decodes the name and
 * password, and gives the server a scheme. requestStarted runs parse on each request the engine
 * routes to this handler and emits urlCatched with the result.
 */
#include "wizard/webviewpageurlschemehandler.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcWizardWebView)

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

WebViewPageUrlSchemeHandler::Result WebViewPageUrlSchemeHandler::parse(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded).mid(1);
    Result result;
    const QStringList parts = path.split(QLatin1Char('&'));
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("server:"))) {
            // The offsets 7, 5 and 9 are the lengths of "server:", "user:" and "password:". A
            // later part with the same label overwrites an earlier one, and a part that is missing
            // leaves its field empty.
            result.server = part.mid(7);
        } else if (part.startsWith(QLatin1String("user:"))) {
            result.user = part.mid(5);
        } else if (part.startsWith(QLatin1String("password:"))) {
            result.password = part.mid(9);
        }
    }
    qCDebug(lcWizardWebView) << "Got raw user from request path: " << result.user;

    // The server form-encodes both: a "+" is a space, and what it escaped stays escaped
    // inside the decoded path.
    const auto formDecoded = [](QString text) {
        // The plus signs are replaced before percent-decoding, so an escaped "%2B" still comes out
        // as a literal "+".
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(text.toUtf8());
    };
    result.user = formDecoded(result.user);
    result.password = formDecoded(result.password);

    if (!result.server.startsWith(QLatin1String("http://")) && !result.server.startsWith(QLatin1String("https://"))) {
        result.server = QLatin1String("https://") + result.server;
    }
    return result;
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const Result result = parse(request->requestUrl());
    qCInfo(lcWizardWebView) << "Got user: " << result.user << ", server: " << result.server;
    // The engine gets no answer: the page that asked is left as it is.
    emit urlCatched(result.user, result.password, result.server);
}

} // namespace TWC

#include "moc_webviewpageurlschemehandler.cpp"
