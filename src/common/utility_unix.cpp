// The desktop-integration functions of Utility on Linux desktops.

#include "utility.h"

#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace TWC {
namespace Utility {

namespace {

    // The scheme of edit-locally links and the desktop file that handles them.
    constexpr auto localEditingScheme = QLatin1String("ostriva");
    constexpr auto desktopFileBaseName = QLatin1String("com.ostriva." TWC_APPLICATION_EXECUTABLE);

    QString userAutoStartPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart/");
    }

    // The AppImage the client runs from, when it does.
    QString runningAppImage()
    {
        const QString appImage = qEnvironmentVariable("APPIMAGE");
        if (appImage.isEmpty() || !QFileInfo(appImage).isFile()) {
            return {};
        }
        return appImage;
    }

    // Quotes a path for the Exec key of a desktop entry. The path may come from the
    // environment, so characters that the launcher would read as quoting, expansion or
    // field codes are escaped rather than trusted. The string-value escapes are applied
    // before the quoting rules, hence the doubled backslashes.
    QString quotedExecArgument(const QString &path)
    {
        QString result;
        result.reserve(path.size() + 2);
        result.append(QLatin1Char('"'));
        for (const QChar c : path) {
            switch (c.unicode()) {
            case u'\\':
                result.append(QLatin1String("\\\\\\\\"));
                break;
            case u'"':
            case u'`':
            case u'$':
                result.append(QLatin1String("\\\\"));
                result.append(c);
                break;
            case u'%':
                result.append(QLatin1String("%%"));
                break;
            case u'\n':
                result.append(QLatin1String("\\n"));
                break;
            case u'\r':
                result.append(QLatin1String("\\r"));
                break;
            case u'\t':
                result.append(QLatin1String("\\t"));
                break;
            default:
                result.append(c);
            }
        }
        result.append(QLatin1Char('"'));
        return result;
    }

    // A bookmark line is the URL, optionally followed by a blank and a label.
    bool hasBookmarkFor(const QByteArray &bookmarks, const QByteArray &folderUrl)
    {
        for (const QByteArray &line : bookmarks.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const auto blank = trimmed.indexOf(' ');
            if ((blank < 0 ? trimmed : trimmed.left(blank)) == folderUrl) {
                return true;
            }
        }
        return false;
    }

} // namespace

void setupFavLink(const QString &folder)
{
    const QString bookmarksFile = QDir::homePath() + QStringLiteral("/.config/gtk-3.0/bookmarks");
    const QByteArray folderUrl = QUrl::fromLocalFile(folder).toEncoded(QUrl::FullyEncoded);

    QFile gtkBookmarks(bookmarksFile);
    if (!gtkBookmarks.open(QIODevice::ReadWrite)) {
        qCWarning(lcUtility).nospace() << "failed to set up fav link"
                                       << " folder=" << folder << " error=" << int(gtkBookmarks.error())
                                       << " errorString=" << gtkBookmarks.errorString();
        return;
    }

    QByteArray places = gtkBookmarks.readAll();
    // Only a line for exactly this folder counts: the URL of /home/u/Sync2 contains that of
    // /home/u/Sync without standing for it.
    if (hasBookmarkFor(places, folderUrl)) {
        qCDebug(lcUtility).nospace() << "fav link already exists"
                                     << " folder=" << folder << " folderUrl=" << folderUrl;
        return;
    }

    if (!places.isEmpty() && !places.endsWith('\n')) {
        places.append('\n');
    }
    places.append(folderUrl);
    places.append('\n');
    gtkBookmarks.seek(0);
    gtkBookmarks.write(places);
}

void removeFavLink(const QString &folder)
{
    Q_UNUSED(folder);
}

void migrateFavLink(const QString &folder)
{
    Q_UNUSED(folder);
}

void setupDesktopIni(const QString &folder, QString name)
{
    Q_UNUSED(folder);
    Q_UNUSED(name);
}

QString syncFolderDisplayName(const QString &folder, const QString &displayName)
{
    Q_UNUSED(folder);
    Q_UNUSED(displayName);
    return {};
}

bool hasLaunchOnStartup(const QString &appName)
{
    return QFile::exists(userAutoStartPath() + appName + QStringLiteral(".desktop"));
}

bool hasSystemLaunchOnStartup(const QString &appName)
{
    Q_UNUSED(appName);
    return false;
}

void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable, const QStringList &arguments)
{
    const QString autoStartPath = userAutoStartPath();
    const QString desktopFileLocation = autoStartPath + appName + QStringLiteral(".desktop");

    if (!enable) {
        if (!QFile::remove(desktopFileLocation)) {
            qCWarning(lcUtility) << "Could not remove autostart desktop file";
        }
        return;
    }

    if (!QDir().exists(autoStartPath) && !QDir().mkpath(autoStartPath)) {
        qCWarning(lcUtility) << "Could not create autostart folder" << autoStartPath;
        return;
    }

    QFile iniFile(desktopFileLocation);
    if (!iniFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcUtility) << "Could not write auto start entry" << desktopFileLocation;
        return;
    }

    // From an AppImage, the AppImage itself must be started, not the program inside it.
    QString executablePath = runningAppImage();
    if (executablePath.isEmpty()) {
        executablePath = QCoreApplication::applicationFilePath();
    }

    QString exec = quotedExecArgument(executablePath) + QLatin1String(" --background");
    for (const auto &argument : arguments) {
        exec += QLatin1Char(' ') + quotedExecArgument(argument);
    }

    QTextStream ts(&iniFile);
    ts.setEncoding(QStringConverter::Utf8);
    ts << QLatin1String("[Desktop Entry]") << '\n'
       << QLatin1String("Name=") << guiName << '\n'
       << QLatin1String("GenericName=") << QLatin1String("File Synchronizer") << '\n'
       << QLatin1String("Exec=") << exec << '\n'
       << QLatin1String("Terminal=") << QLatin1String("false") << '\n'
       << QLatin1String("Icon=") << QLatin1String("Vantory") << '\n'
       << QLatin1String("Categories=") << QLatin1String("Network") << '\n'
       << QLatin1String("Type=") << QLatin1String("Application") << '\n'
       << QLatin1String("StartupNotify=") << QLatin1String("false") << '\n'
       << QLatin1String("X-GNOME-Autostart-enabled=") << QLatin1String("true") << '\n'
       << QLatin1String("X-GNOME-Autostart-Delay=10") << Qt::endl;
}

bool launchOnStartupRequiresApproval()
{
    return false;
}

bool hasDarkSystray()
{
    return true;
}

QString getCurrentUserName()
{
    return {};
}

QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &path)
{
    Q_UNUSED(path);
    return {};
}

void registerUriHandlerForLocalEditing()
{
    if (runningAppImage().isEmpty()) {
        // Installed packages register the scheme through their own desktop file.
        return;
    }
    QProcess process;
    process.start(QStringLiteral("xdg-mime"),
        {QStringLiteral("default"), desktopFileBaseName + QStringLiteral(".desktop"),
            QStringLiteral("x-scheme-handler/%1").arg(localEditingScheme)});
    process.waitForFinished(30000);
}

} // namespace Utility
} // namespace TWC
