/*
 * Gives the base answers of the branding object. Most methods return fixed names, addresses and
 * feature switches, while the about texts are built by joining developerStringInfo, the version
 * helpers and build data. instance() creates the single object lazily as a VantoryTheme, so
 * callers always receive the brand subclass. The override server URL, its forcing, VFS and the
 * automatic login flow are the mutable state here. Each setter writes and emits its notify signal
 * only on a real change, and setOverrideServerUrl also recomputes multipleOverrideServers from the
 * new text before it emits.
 */
#include "config/theme.h"
#include "config/theme_p.h"

#include "config/brandingseam.h"
#include "config/configfile.h"
#include "gitrevision.h"
#include "utility.h"
#include "config/vantorytheme.h"
#include "version.h"
#include "vfs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QSysInfo>
#include <QTextStream>

namespace TWC {

using namespace ThemePrivate;

// QtInfoMsg is the lowest level enabled by default, so debug messages of this category stay off
// unless logging rules turn them on.
Q_LOGGING_CATEGORY(lcTheme, "vantory.gui.theme", QtInfoMsg)

Theme *Theme::_instance = nullptr;

namespace {

    // gitSHA1 appends the full revision to this prefix to form the commit link target.
    const QString commitUrlPrefix = QStringLiteral("https://code.vantory.example/vantory/desktop/commit/");
    // Inserted into the supply sentence of aboutDetails.
    const QString supplierName = QStringLiteral("Brennik Software GmbH");

    // Major, minor and patch only, with no suffix or build part. versionSuffix relies on version()
    // starting with exactly this text.
    QString numericVersion()
    {
        return QStringLiteral("%1.%2.%3").arg(TWC_VERSION_MAJOR).arg(TWC_VERSION_MINOR).arg(TWC_VERSION_PATCH);
    }

} // namespace

// The first call creates the object and every later call returns the same pointer. It is typed as
// Theme but is a VantoryTheme.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new VantoryTheme;
    }
    return _instance;
}

// The palette is changed only in a GUI application and only outside dark mode: its window-text
// colour becomes lightModeWindowText and the palette is installed back. connectToPaletteSignal
// runs in every case, including non-GUI programs.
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
    // This overrides the header default of false without emitting forceOverrideServerUrlChanged,
    // so forceOverrideServerUrl() reports true until setForceOverrideServerUrl(false) is called.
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

// A value forced through BrandingSeam wins, even a forced false. Otherwise the GUI name is
// compared with the plain name, and the name returned above differs from it, so the result is
// true.
bool Theme::isBranded() const
{
    if (const auto forced = BrandingSeam::branded()) {
        return *forced;
    }
    return appNameGUI() != QLatin1String("Vantory");
}

QString Theme::version() const
{
    return QStringLiteral(TWC_VERSION_STRING);
}

// If version() holds nothing after the numeric part, mid returns an empty string and the suffix is
// empty.
QString Theme::versionSuffix() const
{
    // The text between the version number and the build part: "stable" in "33.0.7stable (build 42945)".
    return version().mid(numericVersion().size()).section(QLatin1Char(' '), 0, 0);
}

QString Theme::configFileName() const
{
    return QStringLiteral("ostriva-fenwyke-next.cfg");
}

// The suffix is appended with no space, so "33.0.7" and "stable" give "33.0.7stable".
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
    // Names the plugin of the best VFS mode available, not the mode a folder actually uses.
    info += tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()));
    // Operating-system product type and kernel version are joined by a hyphen on a line of their
    // own.
    info += QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
    return info;
}

QString Theme::aboutDetails() const
{
    // The developer line, the supply sentence and the build line are joined in that order with no
    // separator; each part carries its own HTML tags.
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(supplierName) + gitSHA1();
}

QString Theme::gitSHA1() const
{
    const QString revision = QStringLiteral(TWC_GIT_REVISION);
    // The translation context is this literal string, not the class name, so translations must be
    // filed under it. The link points at the full revision while its text shows only the first six
    // characters.
    return QCoreApplication::translate("vantoryTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(commitUrlPrefix + revision)
        .arg(revision.left(6))
        .arg(QStringLiteral(__DATE__))
        .arg(QStringLiteral(__TIME__))
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

// Plain-text report with one fact per line, each ending in a newline.
QString Theme::versionSwitchOutput() const
{
    QString text;
    QTextStream stream(&text);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << QStringLiteral(TWC_GIT_REVISION) << '\n';
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    // The platform-plugin line appears only when Qt reports a non-empty platform name.
    if (!QGuiApplication::platformName().isEmpty()) {
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    }
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    // Flushes so the buffered text reaches the string before it is returned.
    stream.flush();
    return text;
}

// Each case stores an untranslated source text; QT_TRANSLATE_NOOP only marks it for extraction.
// The single translate call at the end uses the same "theme" context.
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
    // A status not listed in the switch leaves text null and yields an empty string instead of a
    // translation of null.
    if (!text) {
        return QString();
    }
    return QCoreApplication::translate("theme", text);
}

QString Theme::helpUrl() const
{
    return QStringLiteral("https://help.brennik.example/easy/0118");
}

// An empty help address gives an empty result rather than a bare page name. Otherwise a trailing
// slash is ensured before the page name is added.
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

// Reads a fresh ConfigFile on every call, so a change to the experimental-options setting takes
// effect at once.
bool Theme::showVirtualFilesOption() const
{
    return ConfigFile().showExperimentalOptions() || bestAvailableVfsMode() == Vfs::WindowsCfApi;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

// Removes at most one leading and one trailing double quote, so "\"x\"" becomes x. The comparison
// happens after stripping, so passing the quoted form of the current value emits nothing.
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
    // Recomputed before the signal so that handlers already see the new multipleOverrideServers
    // value.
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

// The override text must be a non-empty JSON array to count as several servers. A plain URL fails
// to parse, is logged at info level and gives false; an empty array also gives false.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError error {};
    const auto document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCInfo(lcTheme) << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error << error.errorString();
    }
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

// Like the other setters, it emits only when the stored value actually changes.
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

} // namespace TWC

#include "moc_theme.cpp"
