#pragma once

#include <QWebEnginePage>

namespace TWC {

// The page of the embedded login: once it was given an https address it follows no link but
// https and "vy" ones, hands new windows to the system browser, and asks the user about
// certificates the system does not trust. Owned by the web view, which deletes it before the
// profile.
class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setUrl(const QUrl &url);
    [[nodiscard]] bool enforcesHttps() const { return _enforceHttps; }

    // The refusal of a plain-http address on an https login page, shown to the user.
    static void showSecurityWarning();

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;

private:
    void handleCertificateError(const QWebEngineCertificateError &certificateError);

    bool _enforceHttps = false;
};

} // namespace TWC
