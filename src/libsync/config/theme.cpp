#include "theme.h"

#include "configfile.h"
#include "gitrevision.h"
#include "utility.h"
#include "vantorytheme.h"
#include "version.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QTextStream>

namespace TWC {

Q_LOGGING_CATEGORY(lcTheme, "vantory.gui.theme", QtInfoMsg)

Theme *Theme::_instance = nullptr;

namespace {

    const QString themePrefix = QStringLiteral(":/client/theme/");
    // The kind of image files the resources hold; "SVG" means one file for every size.
    const QString iconSet = QStringLiteral("SVG");
    const QString commitUrlPrefix = QStringLiteral("https://code.vantory.example/vantory/desktop/commit/");
    const QString supplierName = QStringLiteral("Brennik Software GmbH");
    const QColor lightModeWindowText = QColor(QStringLiteral("#001B40"));

    enum ColorScheme {
        UnknownScheme = 0,
        LightScheme = 1,
        DarkScheme = 2,
    };

    bool useSvg()
    {
        return iconSet.toUpper() == QLatin1String("SVG");
    }

    QList<int> iconSizes()
    {
        if (useSvg()) {
            return { 16, 32, 64, 128, 256 };
        }
        return { 16, 22, 32, 48, 64, 128, 256, 512, 1024 };
    }

    bool isGuiApplication()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    }

    QPalette applicationPalette()
    {
        return isGuiApplication() ? QGuiApplication::palette() : QPalette();
    }

    // Replaces the desktop's colour scheme, which Qt 6.4 does not report: dark when the
    // window is darker than its text, light when it is lighter.
    int derivedColorScheme()
    {
        if (!isGuiApplication()) {
            return UnknownScheme;
        }
        const QPalette palette = QGuiApplication::palette();
        const double window = Theme::getColorDarkness(palette.color(QPalette::Window));
        const double text = Theme::getColorDarkness(palette.color(QPalette::WindowText));
        if (window > text) {
            return DarkScheme;
        }
        if (window < text) {
            return LightScheme;
        }
        return UnknownScheme;
    }

    QUrl resourcePathToUrl(const QString &path)
    {
        if (path.startsWith(QLatin1Char(':'))) {
            QUrl url;
            url.setScheme(QStringLiteral("qrc"));
            url.setPath(path.mid(1), QUrl::DecodedMode);
            return url;
        }
        return QUrl::fromLocalFile(path);
    }

    QString numericVersion()
    {
        return QStringLiteral("%1.%2.%3").arg(TWC_VERSION_MAJOR).arg(TWC_VERSION_MINOR).arg(TWC_VERSION_PATCH);
    }

} // namespace

Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new VantoryTheme;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
{
    if (isGuiApplication()) {
        QPalette palette = QGuiApplication::palette();
        if (!darkMode()) {
            palette.setColor(QPalette::WindowText, lightModeWindowText);
            QGuiApplication::setPalette(palette);
        }
    }
    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
}

Theme::~Theme() = default;

QString Theme::appNameGUI() const
{
    return QStringLiteral("Ostriva Fenwyke Next");
}

QString Theme::appName() const
{
    return QStringLiteral("Ostriva Fenwyke Next");
}

QString Theme::appShortName() const
{
    return QStringLiteral("OstrivaDoduvozIred");
}

bool Theme::isBranded() const
{
    return appNameGUI() != QLatin1String("Vantory");
}

QString Theme::version() const
{
    return QStringLiteral(TWC_VERSION_STRING);
}

QString Theme::versionSuffix() const
{
    // The text between the version number and the build part: "stable" in "33.0.7stable (build 42945)".
    return version().mid(numericVersion().size()).section(QLatin1Char(' '), 0, 0);
}

QString Theme::configFileName() const
{
    return QStringLiteral("ostriva-fenwyke-next.cfg");
}

QString Theme::developerStringInfo() const
{
    return tr("%1 Desktop Client Version %2", "%1 is application name. %2 is the human version string.")
        .arg(appNameGUI(), numericVersion() + versionSuffix());
}

QString Theme::about() const
{
    return QStringLiteral("<p>%1 %2</p>").arg(appNameGUI(), numericVersion());
}

QString Theme::aboutInfo() const
{
    QString info = developerStringInfo();
    info += tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()));
    info += QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
    return info;
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(supplierName) + gitSHA1();
}

QString Theme::gitSHA1() const
{
    const QString revision = QStringLiteral(TWC_GIT_REVISION);
    return QCoreApplication::translate("vantoryTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(commitUrlPrefix + revision)
        .arg(revision.left(6))
        .arg(QStringLiteral(__DATE__))
        .arg(QStringLiteral(__TIME__))
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString text;
    QTextStream stream(&text);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << QStringLiteral(TWC_GIT_REVISION) << '\n';
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    if (!QGuiApplication::platformName().isEmpty()) {
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    }
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    stream.flush();
    return text;
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    const char *text = nullptr;
    switch (status) {
    case SyncResult::Undefined:
        text = QT_TRANSLATE_NOOP("theme", "Sync status is unknown");
        break;
    case SyncResult::NotYetStarted:
        text = QT_TRANSLATE_NOOP("theme", "Waiting to start syncing");
        break;
    case SyncResult::SyncPrepare:
        text = QT_TRANSLATE_NOOP("theme", "Preparing to sync");
        break;
    case SyncResult::SyncRunning:
        text = QT_TRANSLATE_NOOP("theme", "Sync is running");
        break;
    case SyncResult::SyncAbortRequested:
        text = QT_TRANSLATE_NOOP("theme", "Stopping sync");
        break;
    case SyncResult::Success:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful");
        break;
    case SyncResult::Problem:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful but some files were ignored");
        break;
    case SyncResult::Error:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during sync");
        break;
    case SyncResult::SetupError:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during setup");
        break;
    case SyncResult::Paused:
        text = QT_TRANSLATE_NOOP("theme", "Sync is paused");
        break;
    }
    if (!text) {
        return QString();
    }
    return QCoreApplication::translate("theme", text);
}

QString Theme::helpUrl() const
{
    return QStringLiteral("https://help.brennik.example/easy/0118");
}

QString Theme::conflictHelpUrl() const
{
    const QString base = helpUrl();
    if (base.isEmpty()) {
        return QString();
    }
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return QStringLiteral("https://updates.brennik.example/client/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

int Theme::userIDType() const
{
    return 0;
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    return ConfigFile().showExperimentalOptions() || bestAvailableVfsMode() == Vfs::WindowsCfApi;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    QString url = overrideServerUrl;
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    if (_overrideServerUrl == url) {
        return;
    }
    _overrideServerUrl = url;
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (_forceOverrideServerUrl != forceOverride) {
        _forceOverrideServerUrl = forceOverride;
        emit forceOverrideServerUrlChanged();
    }
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

void Theme::updateMultipleOverrideServers()
{
    QJsonParseError error {};
    const auto document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error << error.errorString();
    }
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled != enabled) {
        _isVfsEnabled = enabled;
        emit vfsEnabledChanged();
    }
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically != startLoginFlowAuto) {
        _startLoginFlowAutomatically = startLoginFlowAuto;
        emit startLoginFlowAutomaticallyChanged();
    }
}

// Image addresses

QUrl Theme::stateOnlineImageSource() const
{
    return resourcePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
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
    const QString flavor = (!isBranded() && sysTray) ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    QString base;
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
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull()) {
        return cached;
    }

    const bool tintWhite = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    std::unique_ptr<QSvgRenderer> renderer;
    if (useSvg()) {
        renderer = std::make_unique<QSvgRenderer>(themePrefix + QStringLiteral("%1/%2.svg").arg(flavor, name));
    }
    for (const int size : iconSizes()) {
        QPixmap pixmap;
        if (renderer) {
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
        if (pixmap.isNull()) {
            continue;
        }
        if (tintWhite) {
            // Ubuntu's panel shows pure white as glaring; only fully opaque white changes.
            const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter painter(&pixmap);
            painter.setPen(QColor(0xdf, 0xdb, 0xd2));
            painter.drawPixmap(pixmap.rect(), mask, mask.rect());
        }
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
    const QString path = themePrefix + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    QIcon icon;
    icon.addPixmap(QPixmap(path));
    return icon;
}

bool Theme::isHidpi(QPaintDevice *device)
{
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
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + folder + iconName, device);
}

// Tray

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono) {
        return QStringLiteral("colored");
    }
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

bool Theme::monoIconsAvailable() const
{
    const QString folder = themePrefix + QStringLiteral("%1/").arg(instance()->systrayIconFlavor(true));
    return QDir(folder).exists();
}

// Set-up wizard

QVariant Theme::customMedia(CustomMediaType type)
{
    const QString key = QString::fromLatin1(QMetaEnum::fromType<CustomMediaType>().valueToKey(type));
    const QString path = themePrefix + QStringLiteral("colored/%1.png").arg(key);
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
    return QColor(QStringLiteral("#0077c2"));
}

namespace {
    QPixmap logoWithin(const QSize &box)
    {
        const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
        if (useSvg()) {
            const QIcon icon(base + QStringLiteral(".svg"));
            const QSize size = icon.actualSize(box);
            return icon.pixmap(size);
        }
        return QPixmap(Theme::hidpiFileName(base + QStringLiteral(".png")));
    }
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded()) {
        return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard-vantory.png")));
    }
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
    if (!color.isValid()) {
        return QPixmap();
    }
    QSize size(750, 78);
    if (isGuiApplication()) {
        if (const auto *screen = QGuiApplication::primaryScreen()) {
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

// Colours

double Theme::getColorDarkness(const QColor &color)
{
    // Perceived luminance, ITU-R BT.601.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    if (isDarkColor(backgroundColor)) {
        return QColor(0x61, 0x93, 0xdc);
    }
    return applicationPalette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(applicationPalette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    static const QRegularExpression linkRegexp(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkRegexp, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, applicationPalette().color(QPalette::Base));
}

QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size)
{
    QSvgRenderer renderer(name);
    QImage plain(size, QImage::Format_ARGB32);
    plain.fill(Qt::transparent);
    QImage inverted(size, QImage::Format_ARGB32);
    inverted.fill(Qt::transparent);
    {
        QPainter plainPainter(&plain);
        renderer.render(&plainPainter);
        QPainter invertedPainter(&inverted);
        renderer.render(&invertedPainter);
    }
    inverted.invertPixels(QImage::InvertRgb);

    const QPixmap offPixmap = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    const QPixmap onPixmap = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
    icon.addPixmap(offPixmap, QIcon::Normal, QIcon::Off);
    icon.addPixmap(offPixmap, QIcon::Active, QIcon::Off);
    icon.addPixmap(offPixmap, QIcon::Selected, QIcon::Off);
    icon.addPixmap(onPixmap, QIcon::Normal, QIcon::On);
    icon.addPixmap(onPixmap, QIcon::Active, QIcon::On);
    icon.addPixmap(onPixmap, QIcon::Selected, QIcon::On);
    icon.addPixmap(offPixmap, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(onPixmap, QIcon::Disabled, QIcon::On);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name, const QSize &size)
{
    return createColorAwareIcon(name, applicationPalette(), size);
}

QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    const QImage plain(name);
    QImage inverted = plain.copy();
    inverted.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, applicationPalette());
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0077c2"));
}

// Palette and dark mode

QVariantMap Theme::systemPalette() const
{
    const QPalette palette = applicationPalette();
    return {
        { QStringLiteral("base"), palette.base().color() },
        { QStringLiteral("alternateBase"), palette.alternateBase().color() },
        { QStringLiteral("text"), palette.text().color() },
        { QStringLiteral("toolTipBase"), palette.toolTipBase().color() },
        { QStringLiteral("toolTipText"), palette.toolTipText().color() },
        { QStringLiteral("brightText"), palette.brightText().color() },
        { QStringLiteral("buttonText"), palette.buttonText().color() },
        { QStringLiteral("button"), palette.button().color() },
        { QStringLiteral("highlightedText"), palette.highlightedText().color() },
        { QStringLiteral("placeholderText"), palette.placeholderText().color() },
        { QStringLiteral("windowText"), palette.windowText().color() },
        { QStringLiteral("window"), palette.window().color() },
        { QStringLiteral("dark"), palette.dark().color() },
        { QStringLiteral("highlight"), palette.highlight().color() },
        { QStringLiteral("light"), palette.light().color() },
        { QStringLiteral("link"), palette.link().color() },
        { QStringLiteral("midlight"), palette.midlight().color() },
        { QStringLiteral("mid"), palette.mid().color() },
        { QStringLiteral("linkVisited"), palette.linkVisited().color() },
        { QStringLiteral("shadow"), palette.shadow().color() },
    };
}

void Theme::connectToPaletteSignal() const
{
    if (_paletteFollowed || !isGuiApplication()) {
        return;
    }
    _paletteFollowed = true;
    _lastColorScheme = derivedColorScheme();
    QCoreApplication::instance()->installEventFilter(const_cast<Theme *>(this));
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        const int scheme = derivedColorScheme();
        if (scheme != _lastColorScheme) {
            _lastColorScheme = scheme;
            emit darkModeChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool Theme::darkMode() const
{
    connectToPaletteSignal();
    switch (derivedColorScheme()) {
    case DarkScheme:
        return true;
    case LightScheme:
        return false;
    default:
        return isDarkColor(applicationPalette().color(QPalette::Window));
    }
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    if (!darkMode() && isGuiApplication()) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::WindowText, lightModeWindowText);
        QGuiApplication::setPalette(palette);
    }
}

} // namespace TWC
