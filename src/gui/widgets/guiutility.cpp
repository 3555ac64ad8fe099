/*
 * Implements the desktop helpers. openBrowser and openEmailComposer hand a URL to
 * QDesktopServices; on failure they log it and, when a parent widget is given, warn in a message
 * box. hasScreen decides from the platform plugin's name, using a file-wide flag that
 * setOffscreenAnswered sets for the offscreen platform. The remaining functions return translated
 * virtual-file texts in the "utility" context.
 */
#include "widgets/guiutility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcUtility, "vantory.gui.utility", QtInfoMsg)

namespace {
    // Starts false, so the offscreen platform counts as having no screen until
    // setOffscreenAnswered(true) is called.
    bool offscreenAnswered = false;
}

bool Utility::hasScreen()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen")) {
        return offscreenAnswered;
    }
    // Every other platform name, unknown ones included, counts as having a screen.
    return platform != QLatin1String("minimal");
}

void Utility::setOffscreenAnswered(bool answered)
{
    offscreenAnswered = answered;
}

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    // Rejected before the scheme check, so an invalid URL never reaches the desktop.
    if (!url.isValid()) {
        qCWarning(lcUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }

    const QStringList allowedSchemes{QStringLiteral("http"), QStringLiteral("https")};
    // The scheme is lower-cased before the comparison, so "HTTPS" passes as well.
    if (!allowedSchemes.contains(url.scheme().toLower())) {
        qCWarning(lcUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }

    if (QDesktopServices::openUrl(url)) {
        return true;
    }

    if (parent) {
        QMessageBox::warning(parent, QCoreApplication::translate("utility", "Could not open browser"),
            QCoreApplication::translate("utility", "There was an error when launching the browser to go to URL %1. Maybe no default browser is "
                      "configured?")
                .arg(url.toString()),
            QMessageBox::Ok);
    }
    // Logged whether or not a box was shown.
    qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    // The mailto URL has no recipient. The subject and body go in as query items, so QUrlQuery
    // handles their encoding.
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("subject"), subject}, {QStringLiteral("body"), body}});
    url.setQuery(query);

    if (QDesktopServices::openUrl(url)) {
        return true;
    }

    if (parent) {
        QMessageBox::warning(parent, QCoreApplication::translate("utility", "Could not open email client"),
            QCoreApplication::translate("utility", "There was an error when launching the email client to create a new message. Maybe no default "
                      "email client is configured?"),
            QMessageBox::Ok);
    }
    qCWarning(lcUtility) << "QDesktopServices::openUrl failed for" << url;
    return false;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return QCoreApplication::translate("utility", "Always available locally");
    case VfsItemAvailability::AllHydrated:
        return QCoreApplication::translate("utility", "Currently available locally");
    case VfsItemAvailability::Mixed:
        return QCoreApplication::translate("utility", "Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return QCoreApplication::translate("utility", "Available online only");
    }
    // Each enum value returns above, so the end is reached only by a value outside the enum.
    Q_UNREACHABLE();
}

QString Utility::vfsPinActionText()
{
    return QCoreApplication::translate("utility", "Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return QCoreApplication::translate("utility", "Free up local space");
}

} // namespace TWC
