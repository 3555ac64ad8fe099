/*
 * Reveals a local file in the desktop's default folder handler, selecting it where that program is
 * known to select. The handler's desktop file is found by asking xdg-mime for the default of
 * inode/directory and searching the freedesktop data directories. Its Exec line is then split into
 * a program and arguments. Known programs get a selection option, the field codes are filled in,
 * and the program is started detached. When no handler is known, or it cannot select, the
 * containing folder is opened through QDesktopServices instead.
 */
#include "widgets/showinfilemanager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace TWC {

namespace {

// The freedesktop.org data directories, the user's own first.
QStringList desktopDataDirectories()
{
    // Without XDG_DATA_DIRS the spec's defaults are used; otherwise the colon-separated list is
    // taken in its own order.
    QStringList directories;
    const QString dataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty()) {
        directories << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    } else {
        directories = dataDirs.split(QLatin1Char(':'));
    }

    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty()) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    // The data home comes first, so a desktop file the user installed wins over a system one with
    // the same name.
    directories.prepend(dataHome);
    return directories;
}

// The desktop file of the default handler of folders, or empty.
QString defaultFileManagerEntry()
{
    QProcess process;
    process.start(QStringLiteral("xdg-mime"),
        {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")}, QIODevice::ReadOnly);
    // This blocks for up to 30 seconds. If xdg-mime is missing or fails, the output is empty and
    // the function returns empty.
    process.waitForFinished(30000);
    const QString fileName = QString::fromUtf8(process.readAllStandardOutput().trimmed());
    if (fileName.isEmpty()) {
        return {};
    }

    // For each directory, both subfolders are tried before the next directory. With the data home
    // ~/.local/share and the name x.desktop, ~/.local/share/applications/x.desktop is tried first
    // and the first existing file wins.
    const QStringList subPaths{QStringLiteral("/applications/"), QStringLiteral("/applications/kde4/")};
    const QStringList directories = desktopDataDirectories();
    for (const QString &directory : directories) {
        for (const QString &subPath : subPaths) {
            const QFileInfo candidate(directory + subPath + fileName);
            if (candidate.exists()) {
                return candidate.absoluteFilePath();
            }
        }
    }
    return {};
}

// Probes whether the installed dolphin lists a --select option in its help output; blocks like the
// xdg-mime query.
bool dolphinSupportsSelect()
{
    QProcess process;
    process.start(QStringLiteral("dolphin"), {QStringLiteral("--help")}, QIODevice::ReadOnly);
    process.waitForFinished(30000);
    return process.readAllStandardOutput().contains("--select");
}

} // namespace

void showInFileManager(const QString &localPath)
{
    // The lookup runs once per process, so a change of default handler takes effect only after a
    // restart.
    static const QString defaultManager = defaultFileManagerEntry();

    const QSettings desktopFile(defaultManager, QSettings::IniFormat);
    const QString exec = desktopFile.value(QStringLiteral("Desktop Entry/Exec")).toString();

    const QString fileToOpen = QFileInfo(localPath).absoluteFilePath();
    const QString pathToOpen = QFileInfo(localPath).absolutePath();
    bool canHandleFile = false;

    // The Exec value is split on single spaces: "dolphin %u" gives the program "dolphin" and the
    // arguments ["%u"].
    QStringList args = exec.split(QLatin1Char(' '));
    QString app;
    if (!args.isEmpty()) {
        app = args.takeFirst();
    }

    if (app.contains(QLatin1String("konqueror")) && !args.contains(QLatin1String("--select"))) {
        args.prepend(QStringLiteral("--select"));
        canHandleFile = true;
    }

    if (app.contains(QLatin1String("dolphin"))) {
        // Dolphin's help is probed only on the first call that reaches this line.
        static const bool dolphinCanSelect = dolphinSupportsSelect();
        if (dolphinCanSelect && !args.contains(QLatin1String("--select"))) {
            args.prepend(QStringLiteral("--select"));
            canHandleFile = true;
        }
    }

    // Both select the item when given it.
    if (app.contains(QLatin1String("nautilus")) || app.contains(QLatin1String("nemo"))) {
        canHandleFile = true;
    }

    // The name is cached once found; while it is empty, it is looked up again on each call. The
    // localized Name[lang] comes first, with lang taken from the application's ui_lang property.
    static QString name;
    if (name.isEmpty()) {
        name = desktopFile
                   .value(QStringLiteral("Desktop Entry/Name[%1]").arg(qApp->property("ui_lang").toString()))
                   .toString();
        if (name.isEmpty()) {
            name = desktopFile.value(QStringLiteral("Desktop Entry/Name")).toString();
        }
    }

    // Field codes count only as whole arguments; quoting is not interpreted.
    std::replace(args.begin(), args.end(), QStringLiteral("%c"), name);
    std::replace(args.begin(), args.end(), QStringLiteral("%u"), fileToOpen);
    std::replace(args.begin(), args.end(), QStringLiteral("%U"), fileToOpen);
    std::replace(args.begin(), args.end(), QStringLiteral("%f"), fileToOpen);
    std::replace(args.begin(), args.end(), QStringLiteral("%F"), fileToOpen);

    // "%i" becomes two arguments: ["%i"] turns into ["--icon", iconName], because the value is
    // replaced first and the option is inserted before it.
    const auto iconIndex = args.indexOf(QStringLiteral("%i"));
    if (iconIndex >= 0) {
        args.replace(iconIndex, desktopFile.value(QStringLiteral("Desktop Entry/Icon")).toString());
        args.insert(iconIndex, QStringLiteral("--icon"));
    }

    // An Exec line with only a program, such as "nautilus", gets the file as its sole argument.
    if (args.isEmpty()) {
        args.append(fileToOpen);
    }

    // The detached start is used only for a program that was marked able to select the file.
    if (app.isEmpty() || args.isEmpty() || !canHandleFile) {
        // Shows the containing folder without selecting anything.
        QDesktopServices::openUrl(QUrl::fromLocalFile(pathToOpen));
    } else {
        QProcess::startDetached(app, args);
    }
}

} // namespace TWC
