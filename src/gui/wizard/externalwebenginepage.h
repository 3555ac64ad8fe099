#pragma once

#include <QWebEnginePage>

namespace TWC {

// A page for a window the login page asked to open: it shows nothing and sends the address
// to the system browser. Made on the login's profile and owned by it.
class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

} // namespace TWC
