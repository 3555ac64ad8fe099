/*
 * A web page that never loads a navigation itself: each requested URL goes to the external browser
 * instead.
 */
#include "wizard/externalwebenginepage.h"

#include "widgets/guiutility.h"

namespace TWC {

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url);
    // Returning false refuses the navigation inside this page, whatever its type or frame.
    return false;
}

} // namespace TWC

#include "moc_externalwebenginepage.cpp"
