/*
 * Keeps the embedded login page to its navigation rules. setUrl records whether the start address
 * was https, and acceptNavigationRequest then refuses any scheme but https or vy with a warning.
 * New windows become ExternalWebEnginePage objects. Certificate errors are deferred and answered
 * through a modal yes/no question.
 */
#include "wizard/webenginepage.h"

#include "wizard/externalwebenginepage.h"

#include <QMessageBox>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>

namespace TWC {

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebEnginePage::handleCertificateError);
}

void WebEnginePage::setUrl(const QUrl &url)
{
    QWebEnginePage::setUrl(url);
    // The flag is recomputed on each setUrl, so a later plain-http start address turns enforcement
    // off again.
    _enforceHttps = url.scheme() == QLatin1String("https");
}

void WebEnginePage::showSecurityWarning()
{
    QMessageBox::warning(nullptr, QStringLiteral("Security warning"),
        QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"));
}

QWebEnginePage *WebEnginePage::createWindow(QWebEnginePage::WebWindowType type)
{
    Q_UNUSED(type)
    // The profile outlives every page made on it; pages for new windows end with it.
    return new ExternalWebEnginePage(profile(), profile());
}

bool WebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    if (_enforceHttps && url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("vy")) {
        showSecurityWarning();
        return false;
    }
    return true;
}

void WebEnginePage::handleCertificateError(const QWebEngineCertificateError &certificateError)
{
    auto error = certificateError;
    // Deferring keeps the request open while the dialog's own event loop runs; No is the default
    // button, so Enter rejects the certificate.
    error.defer();
    QMessageBox messageBox;
    messageBox.setIcon(QMessageBox::Warning);
    messageBox.setText(tr("Invalid certificate detected"));
    messageBox.setInformativeText(
        tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host(QUrl::FullyDecoded)));
    messageBox.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    messageBox.setDefaultButton(QMessageBox::No);
    if (messageBox.exec() == QMessageBox::Yes) {
        error.acceptCertificate();
    } else {
        error.rejectCertificate();
    }
}

} // namespace TWC

#include "moc_webenginepage.cpp"
