// The theme's images: their addresses, the icons made of them, the tray's icon flavour and the
// set-up wizard's media.

#include "config/theme.h"
#include "config/theme_p.h"

#include "utility.h"

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMetaEnum>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

#include <memory>

namespace TWC {

using namespace ThemePrivate;

namespace {

    // Qt resource root of all theme images; paths under it start with ":" and resourcePathToUrl
    // turns them into qrc URLs.
    const QString themePrefix = QStringLiteral(":/client/theme/");
    // The kind of image files the resources hold; "SVG" means one file for every size.
    const QString iconSet = QStringLiteral("SVG");

    bool useSvg()
    {
        // The comparison ignores case, so "svg" would count as well.
        return iconSet.toUpper() == QLatin1String("SVG");
    }

    QList<int> iconSizes()
    {
        if (useSvg()) {
            // Sizes rendered from one SVG; a PNG set is looked up per size in the longer list.
            return { 16, 32, 64, 128, 256 };
        }
        return { 16, 22, 32, 48, 64, 128, 256, 512, 1024 };
    }

    QUrl resourcePathToUrl(const QString &path)
    {
        // ":/client/theme/colored/ok.svg" becomes "qrc:/client/theme/colored/ok.svg". DecodedMode
        // takes the path literally, so a "%" is not read as an escape. Any other path is treated
        // as a local file.
        if (path.startsWith(QLatin1Char(':'))) {
            QUrl url;
            url.setScheme(QStringLiteral("qrc"));
            url.setPath(path.mid(1), QUrl::DecodedMode);
            return url;
        }
        return QUrl::fromLocalFile(path);
    }

} // namespace

// Image addresses

QUrl Theme::stateOnlineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    // A size only changes the path for PNG sets; with SVG the same file serves every size.
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

QUrl Theme::statusBusyImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), 16));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusError() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

QUrl Theme::folderOffline() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::offline() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("offline")));
}

QUrl Theme::ok() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("ok")));
}

QUrl Theme::error() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("error")));
}

QUrl Theme::sync() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("sync")));
}

QUrl Theme::pause() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("pause")));
}

QUrl Theme::warning() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("warning")));
}

// Paths and icons

QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    // The tray flavour applies only to unbranded builds asked for the tray; branded builds and
    // every other use get "colored".
    const QString flavor = (!isBranded() && sysTray) ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    QString base;
    // Example: "state-ok" at size 16 outside the tray gives ":/client/theme/colored/state-ok.svg"
    // with SVG. A PNG set gives "colored/state-ok-16.png" when that file exists and otherwise the
    // same base with ".svg". A size of 0 or less drops the "-16" part.
    if (useSvg() || size <= 0) {
        base = themePrefix + QStringLiteral("%1/%2").arg(flavor, name);
    } else {
        base = themePrefix + QStringLiteral("%1/%2-%3").arg(flavor, name, QString::number(size));
    }
    if (useSvg()) {
        return base + QStringLiteral(".svg");
    }
    const QString png = base + QStringLiteral(".png");
    return QFile::exists(png) ? png : base + QStringLiteral(".svg");
}

QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    // Unlike themeImagePath, the tray flavour here does not depend on isBranded.
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    // This is a reference into the cache: a first lookup inserts a null icon, which is filled in
    // place below. Keys join name and flavour, so switching to mono icons picks another entry
    // without clearing the cache.
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    // An icon for which no pixmap loaded stays null and is rebuilt on the next call.
    if (!cached.isNull()) {
        return cached;
    }

    // Tinting applies only when DESKTOP_SESSION is exactly "ubuntu".
    const bool tintWhite = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    std::unique_ptr<QSvgRenderer> renderer;
    if (useSvg()) {
        // One renderer serves every size; without SVG each size is loaded from its own PNG.
        renderer = std::make_unique<QSvgRenderer>(themePrefix + QStringLiteral("%1/%2.svg").arg(flavor, name));
    }
    for (const int size : iconSizes()) {
        QPixmap pixmap;
        if (renderer) {
            // Each size gets a fresh square transparent image, and the painter ends before the
            // image is converted.
            QImage image(size, size, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                renderer->render(&painter);
            }
            pixmap = QPixmap::fromImage(image);
        } else {
            pixmap = QPixmap(themePrefix + QStringLiteral("%1/%2-%3.png").arg(flavor, name, QString::number(size)));
        }
        // Sizes whose file is missing are skipped, so the icon may hold fewer sizes than the list.
        if (pixmap.isNull()) {
            continue;
        }
        if (tintWhite) {
            // Ubuntu's panel shows pure white as glaring; only fully opaque white changes.
            const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter painter(&pixmap);
            painter.setPen(QColor(0xdf, 0xdb, 0xd2));
            // Drawing a QBitmap paints its set bits in the pen colour. MaskOutColor sets exactly
            // the white pixels, so only those pixels are repainted.
            painter.drawPixmap(pixmap.rect(), mask, mask.rect());
        }
        // Only Normal/Off pixmaps are added; QIcon derives the other modes and states from them.
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("Vantory-icon"));
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    // SyncPrepare shows as ok and SyncAbortRequested as paused; any value not listed falls to the
    // error icon.
    QString name;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        name = QStringLiteral("state-warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        name = QStringLiteral("state-sync");
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        name = QStringLiteral("state-ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        name = QStringLiteral("state-pause");
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
    default:
        name = QStringLiteral("state-error");
        break;
    }
    return themeIcon(name, sysTray);
}

QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    // Same grouping as syncStateIcon but with the unprefixed names, and SetupError shown as
    // offline instead of error.
    QString name;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        name = QStringLiteral("warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        name = QStringLiteral("sync");
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        name = QStringLiteral("ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        name = QStringLiteral("pause");
        break;
    case SyncResult::SetupError:
        name = QStringLiteral("offline");
        break;
    case SyncResult::Error:
    default:
        name = QStringLiteral("error");
        break;
    }
    return themeIcon(name);
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    // Dark backgrounds take the white set and light ones the black set; a file that does not load
    // leaves the icon null.
    const QString path = themePrefix + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    QIcon icon;
    icon.addPixmap(QPixmap(path));
    return icon;
}

bool Theme::isHidpi(QPaintDevice *device)
{
    // The given device's ratio wins, then the primary screen's. With neither, the ratio stays 1.0
    // and the answer is false. A ratio of 1.5 counts as hidpi.
    qreal ratio = 1.0;
    if (device) {
        ratio = device->devicePixelRatio();
    } else if (isGuiApplication() && QGuiApplication::primaryScreen()) {
        ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    }
    return ratio > 1.0;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    if (!isHidpi(device)) {
        return fileName;
    }
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return fileName;
    }
    const QString candidate = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
    return QFile::exists(candidate) ? candidate : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device)
{
    // White images for dark backgrounds and black for light ones, then the @2x variant when it
    // exists.
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + folder + iconName, device);
}

// Tray

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono) {
        return QStringLiteral("colored");
    }
    // Mono icons are white when Utility::hasDarkSystray reports a dark tray, black otherwise.
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    // Emitted even when the value does not change.
    emit systrayUseMonoIconsChanged(mono);
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

bool Theme::monoIconsAvailable() const
{
    // Checks the resource folder of the mono flavour for the current tray, whatever _mono is set
    // to.
    const QString folder = themePrefix + QStringLiteral("%1/").arg(instance()->systrayIconFlavor(true));
    return QDir(folder).exists();
}

// Set-up wizard

QVariant Theme::customMedia(CustomMediaType type)
{
    // The enum value's own name picks the file: a value named X looks for
    // ":/client/theme/colored/X.png".
    const QString key = QString::fromLatin1(QMetaEnum::fromType<CustomMediaType>().valueToKey(type));
    const QString path = themePrefix + QStringLiteral("colored/%1.png").arg(key);
    // There are three outcomes. No file gives an invalid QVariant, a loadable file gives its
    // pixmap, and a file that does not load gives the key string.
    if (!QFile::exists(path)) {
        return QVariant();
    }
    const QPixmap pixmap(path);
    if (!pixmap.isNull()) {
        return pixmap;
    }
    return key;
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#001b41"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    // Same value as defaultColor().
    return QColor(QStringLiteral("#0077c2"));
}

namespace {
    QPixmap logoWithin(const QSize &box)
    {
        const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
        if (useSvg()) {
            const QIcon icon(base + QStringLiteral(".svg"));
            // actualSize never exceeds the box, so the logo keeps its aspect ratio inside it.
            const QSize size = icon.actualSize(box);
            return icon.pixmap(size);
        }
        // PNG logos ignore the box and take the @2x file on hidpi screens when present.
        return QPixmap(Theme::hidpiFileName(base + QStringLiteral(".png")));
    }
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded()) {
        return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard-vantory.png")));
    }
    // Branded logos fit a 2:1 box, 200×100, or 400×200 on hidpi screens.
    const int height = isHidpi() ? 200 : 100;
    return logoWithin(QSize(2 * height, height));
}

QPixmap Theme::wizardHeaderLogo() const
{
    return logoWithin(QSize(128, 64));
}

QPixmap Theme::wizardHeaderBanner() const
{
    const QColor color = wizardHeaderBackgroundColor();
    // An invalid header colour means no banner.
    if (!color.isValid()) {
        return QPixmap();
    }
    QSize size(750, 78);
    if (isGuiApplication()) {
        if (const auto *screen = QGuiApplication::primaryScreen()) {
            // Scales with logical DPI over 96 but never shrinks: at 144 DPI the factor 1.5 turns
            // 750×78 into 1125×117.
            const qreal factor = screen->logicalDotsPerInch() / 96.0;
            if (factor > 1.0) {
                size = QSize(qRound(size.width() * factor), qRound(size.height() * factor));
            }
        }
    }
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

} // namespace TWC
