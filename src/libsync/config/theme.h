/*
 * Declares the branding object reached through Theme::instance(): texts, addresses, switches,
 * image queries and colour helpers, many of them exposed as Qt properties for QML. Four values the
 * client program can set are writable properties: the override server URL, its forcing, VFS and
 * the automatic login flow. Their setters are slots that emit the matching changed signal. The
 * palette map and dark mode are the other properties that notify. The constructor is protected, so
 * code outside the class hierarchy obtains the object only through instance().
 */
#pragma once

#include "engine/syncresult.h"
#include "twcsynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QSize>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

// A forward declaration is enough because only pointers to QPaintDevice appear in this header.
class QPaintDevice;

namespace TWC {

// The branding object of the synchronisation library: names, versions, URLs, feature
// switches, theme images and colours. One process-wide object, always of the brand
// subclass VantoryTheme.
class TWC_SYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString appShortName READ appShortName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    // Argument of customMedia. Q_ENUM makes the names known to the meta-object system, for example
    // for QML and debug output.
    enum CustomMediaType {
        tWSetupTop = 0,
        tWSetupSide = 1,
        tWSetupBottom = 2,
        tWSetupResultTop = 3,
    };
    Q_ENUM(CustomMediaType)

    static Theme *instance();
    // Defaulted in the implementation.
    ~Theme() override;

    // Names and versions
    QString appNameGUI() const;
    QString appName() const;
    QString appShortName() const;
    bool isBranded() const;
    QString version() const;
    // Empty when version() holds nothing beyond the numeric major.minor.patch part.
    QString versionSuffix() const;
    QString configFileName() const;
    QString developerStringInfo() const;
    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;
    // Returns an empty string for a status value the switch does not list.
    QString statusHeaderText(SyncResult::Status status) const;

    // URLs and folders
    QString helpUrl() const;
    // Built from helpUrl, so it is empty whenever helpUrl is empty.
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    QString quotaBaseFolder() const;
    QString defaultServerFolder() const;
    QString defaultClientFolder() const;
    // The only virtual getter here, so a subclass may replace its empty base answer.
    virtual QString wizardUrlHint() const;

    // Feature switches and wizard defaults
    bool singleSyncFolder() const;
    bool multiAccount() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    bool forceSystemNetworkProxy() const;
    QString forceConfigAuthType() const;
    qint64 newBigFolderSizeLimit() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    int userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool disableVirtualFilesSyncFolder() const;
    bool displayLegacyImportDialog() const;
    // Consults the configuration file on each call, not a cached value.
    bool showVirtualFilesOption() const;

    // Values the client program may force on the set-up wizard
    QString overrideServerUrl() const;
    bool forceOverrideServerUrl() const;
    // Holds the result of the last updateMultipleOverrideServers call. setOverrideServerUrl
    // refreshes it whenever the URL changes.
    bool multipleOverrideServers() const;
    // Rereads only _overrideServerUrl, so calling it again without a new URL gives the same
    // result.
    void updateMultipleOverrideServers();
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;

    // Image addresses
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;
    QUrl offline() const;
    QUrl ok() const;
    QUrl error() const;
    QUrl sync() const;
    QUrl pause() const;
    QUrl warning() const;

    // Paths and icons
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    QIcon applicationIcon() const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    QIcon folderStateIcon(SyncResult::Status status) const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    static bool isHidpi(QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device = nullptr);

    // Tray
    QString systrayIconFlavor(bool mono) const;
    void setSystrayUseMonoIcons(bool mono);
    bool systrayUseMonoIcons() const;
    bool monoIconsAvailable() const;

    // Set-up wizard
    QVariant customMedia(CustomMediaType type);
    QColor wizardHeaderTitleColor() const;
    QColor wizardHeaderBackgroundColor() const;
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;

    // Colours
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size);
    static QIcon createColorAwareIcon(const QString &name, const QSize &size);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);
    static QColor defaultColor();

    // Palette and dark mode
    QVariantMap systemPalette() const;
    bool darkMode() const;
    void connectToPaletteSignal() const;

public slots:
    // The setters are slots, so QML property writes and signal connections both reach them. Each
    // returns without emitting when the value is unchanged; the URL is compared after its quotes
    // are stripped.
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

public:
    // Q_INVOKABLE lets QML call these static helpers through the theme object.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);

signals:
    void systrayUseMonoIconsChanged(bool mono);
    // Carries the new palette to receivers.
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    // Protected, so only subclasses construct the object, which instance() does. Construction may
    // rewrite the application palette's window-text colour.
    Theme();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _mono = false;
    QString _overrideServerUrl;
    // The constructor overwrites this with true, so false is never the value callers first
    // observe.
    bool _forceOverrideServerUrl = false;
    // Written only by updateMultipleOverrideServers.
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Being mutable, the cache can be filled from const icon getters. It is keyed by string.
    mutable QHash<QString, QIcon> _iconCache;
    // Qt 6.4 has no colour-scheme signal: the scheme is derived from the application
    // palette and followed through palette-change events.
    mutable bool _paletteFollowed = false;
    // Mutable, so it can be updated inside const methods.
    mutable int _lastColorScheme = 0;

    // Null until the first call of instance(), which sets it to a new VantoryTheme.
    static Theme *_instance;
};

} // namespace TWC
