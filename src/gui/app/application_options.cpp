// The command line: options, the help and version texts, option errors and the messages that
// carry a command line from another instance.
#include "app/application.h"

#include "app/accountsetupcommandlinemanager.h"
#include "config/configfile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace TWC {

// The category itself is defined in application.cpp, and both files log to it.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {

    // These texts must match the prefixes that slotParseMessage and openVirtualFile test in
    // application.cpp.
    const QLatin1String showMainDialogText("MSG_SHOWMAINDIALOG");
    const QLatin1String parseOptionsPrefix("MSG_PARSEOPTIONS:");
    const QLatin1String virtualFileSuffix(".OstrivaDoduvozIred_virtual");
    const QLatin1String editLocallyPrefix("ostriva://open");
    const QLatin1String editLocallyScheme("ostriva");
    const QLatin1String appPasswordOption("--apppassword");

    void displayHelpText(const QString &t)
    {
        // Written to standard output and flushed at once, so the text is out before the process
        // ends.
        std::cout << qUtf8Printable(t);
        std::cout.flush();
    }

} // namespace

QByteArray Application::showMainDialogMessage()
{
    return QByteArray(showMainDialogText.data(), showMainDialogText.size());
}

// The arguments travel as a JSON array of UTF-8 strings: no argument can split or merge
// others, whatever characters it holds.
QByteArray Application::parseOptionsMessage(const QStringList &arguments)
{
    // For example, {"prog","--quit"} gives the prefix followed by ["prog","--quit"].
    return QByteArray(parseOptionsPrefix.data(), parseOptionsPrefix.size())
        + QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
}

QStringList Application::maskedArguments(const QStringList &arguments)
{
    QStringList masked = arguments;
    // Index 0, the program path, is never masked.
    for (qsizetype i = 1; i < masked.size(); ++i) {
        if (masked.at(i) == appPasswordOption && i + 1 < masked.size() && !masked.at(i + 1).startsWith(QLatin1String("--"))) {
            // Skips past the masked value. For {"prog","--apppassword","pw","--userid","u"} only
            // "pw" becomes "********". A following "--..." is treated as the next option and left
            // unmasked.
            masked[++i] = QStringLiteral("********");
        } else if (masked.at(i).startsWith(editLocallyPrefix, Qt::CaseInsensitive)) {
            // A link's token lets whoever reads it open the file in the user's name.
            static const QRegularExpression token(QStringLiteral("([?&]token=)[^&#]*"), QRegularExpression::CaseInsensitiveOption);
            masked[i].replace(token, QStringLiteral("\\1********"));
        }
    }
    return masked;
}

// Options set before an error remain in the passed options, so callers parse into a copy. Parsing
// stops at the first error, and the error text is written only when the pointer is non-null.
bool Application::parseArguments(const QStringList &arguments, Options &options, OptionSource source, QString *error)
{
    const bool fromMessage = source == OptionSource::InstanceMessage;
    QStringListIterator it(arguments);
    if (it.hasNext()) {
        // Skips the program path.
        it.next();
    }
    const auto fail = [error](const QString &text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // A following text counts as a value unless it starts with "--", so a value like "-x" is still
    // taken.
    const auto hasValue = [&it]() { return it.hasNext() && !it.peekNext().startsWith(QLatin1String("--")); };

    while (it.hasNext()) {
        const QString option = it.next();
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            options.helpRequested = true;
            // Everything after --help is left unread.
            break;
        } else if (option == QLatin1String("--quit") || option == QLatin1String("-q")) {
            options.quitInstance = true;
        } else if (option == QLatin1String("--logwindow") || option == QLatin1String("-l")) {
            options.showLogWindow = true;
        } else if (option == QLatin1String("--logfile")) {
            if (!hasValue()) {
                return fail(QStringLiteral("Log file not specified"));
            }
            const QString value = it.next();
            // The value is consumed but ignored, so it is not taken as the next option.
            if (fromMessage) {
                qCWarning(lcApplication) << "Another instance cannot change the log file; ignoring" << option;
            } else {
                options.logFile = value;
            }
        } else if (option == QLatin1String("--logdir")) {
            if (!hasValue()) {
                return fail(QStringLiteral("Log dir not specified"));
            }
            const QString value = it.next();
            if (fromMessage) {
                qCWarning(lcApplication) << "Another instance cannot change the log folder; ignoring" << option;
            } else {
                options.logDir = value;
            }
        } else if (option == QLatin1String("--logexpire")) {
            if (!hasValue()) {
                return fail(QStringLiteral("Log expiration not specified"));
            }
            // A value that is not a number gives 0.
            options.logExpire = it.next().toInt();
        } else if (option == QLatin1String("--logflush")) {
            options.logFlush = true;
        } else if (option == QLatin1String("--logdebug") || option == QLatin1String("--debug")) {
            options.logDebug = true;
        } else if (option == QLatin1String("--confdir")) {
            if (!hasValue()) {
                return fail(QStringLiteral("Path for confdir not specified"));
            }
            const QString value = it.next();
            if (fromMessage) {
                qCWarning(lcApplication) << "Another instance cannot change the configuration folder; ignoring" << option;
            } else if (!ConfigFile::setConfDir(value)) {
                return fail(QStringLiteral("Invalid path passed to --confdir"));
            }
        } else if (option == QLatin1String("--background")) {
            options.backgroundMode = true;
        } else if (option == QLatin1String("--version") || option == QLatin1String("-v")) {
            options.versionRequested = true;
        } else if (option == QLatin1String("--reverse")) {
            // Counted instead of applied; two flips cancel each other out in applyParsedOptions.
            ++options.layoutFlips;
        } else if (option.endsWith(virtualFileSuffix)) {
            options.virtualFilesToOpen.append(option);
        } else if (option.startsWith(editLocallyPrefix)) {
            options.editFileLocallyUrl = QUrl::fromUserInput(option, QString(), QUrl::DefaultResolution);
            // Reading user input turns a link that does not parse into a web address; that is
            // no edit-locally link either.
            if (!options.editFileLocallyUrl.isValid() || options.editFileLocallyUrl.scheme() != editLocallyScheme) {
                options.editFileLocallyUrl.clear();
                const QString text = QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(option);
                qCInfo(lcApplication).noquote() << text;
                return fail(text);
            }
        } else if (option == QLatin1String("--overrideserverurl")) {
            // A missing value gives an empty text, which fails the scheme check below.
            const QString value = hasValue() ? it.next() : QString();
            const bool httpScheme = value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"));
            if (!httpScheme || !QUrl(value).isValid()) {
                return fail(QStringLiteral("Invalid URL passed to --overrideserverurl"));
            }
            options.overrideServerUrl = value;
        } else if (option == QLatin1String("--overridelocaldir")) {
            if (!hasValue()) {
                return fail(QStringLiteral("Invalid URL passed to --overridelocaldir"));
            }
            options.overrideLocalDir = it.next();
        } else if (option == QLatin1String("--set-language")) {
            // Without a value the option is silently skipped.
            if (hasValue()) {
                options.languageOption = it.next();
            }
        } else {
            QString errorMessage;
            // Any other option goes to the account set-up manager, which may consume values from
            // the same iterator. An empty error text from it is replaced by "Unrecognized option".
            if (!AccountSetupCommandLineManager::instance()->readAccountOption(option, it, errorMessage)) {
                return fail(errorMessage.isEmpty() ? QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'') : errorMessage);
            }
        }
    }
    return true;
}

void Application::parseOptions(const QStringList &options)
{
    Options parsed = _options;
    QString error;
    if (!parseArguments(options, parsed, OptionSource::OwnCommandLine, &error)) {
        // showHint ends the process with exit code 1, so applyParsedOptions runs only on a list
        // that parsed.
        showHint(error.toStdString());
    }
    applyParsedOptions(parsed);
}

void Application::applyParsedOptions(const Options &parsed)
{
    _options = parsed;
    // Each flip swaps the layout direction. For example, three flips starting from left-to-right
    // end at right-to-left.
    for (int i = 0; i < _options.layoutFlips; ++i) {
        setLayoutDirection(layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
    }
    for (const auto &file : std::as_const(_options.virtualFilesToOpen)) {
        // Opened from the event loop once it runs, not during parsing.
        QTimer::singleShot(0, this, [this, file] { openVirtualFile(file); });
    }
    // Reset so a later message does not repeat flips or reopen files.
    _options.layoutFlips = 0;
    _options.virtualFilesToOpen.clear();
}

void Application::showHint(const std::string &errorHint)
{
    // The file name of the running binary, computed once.
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::cerr << errorHint << std::endl;
    std::cerr << "Try '" << binaryName.toStdString() << " --help' for more information" << std::endl;
    // Exit code 1 for every option error.
    std::exit(1);
}

void Application::showHelp()
{
    // Sets helpRequested as well, so callers see this as a help run.
    setHelp();
    QString helpText;
    QTextStream stream(&helpText);
    stream << _theme->appName() << QLatin1String(" version ") << _theme->version() << Qt::endl;
    stream << QLatin1String("File synchronisation desktop utility.") << Qt::endl
           << Qt::endl
           << QLatin1String(
                  "Options:\n"
                  "  --help, -h                 : show this help screen.\n"
                  "  --version, -v              : show version information.\n"
                  "  -q --quit                  : quit the running instance\n"
                  "  --logwindow, -l            : open a window to show log output.\n"
                  "  --logfile <filename>       : write log output to file <filename>.\n"
                  "  --logdir <name>            : write each sync log output in a new file\n"
                  "                               in folder <name>.\n"
                  "  --logexpire <hours>        : removes logs older than <hours> hours.\n"
                  "                               (to be used with --logdir)\n"
                  "  --logflush                 : flush the log file after every write.\n"
                  "  --logdebug                 : also output debug-level messages in the log.\n"
                  "  --confdir <dirname>        : Use the given configuration folder.\n"
                  "  --background               : launch the application in the background.\n"
                  "  --overrideserverurl        : specify a server URL to use for the force override to be used in the account setup wizard.\n"
                  "  --overridelocaldir         : specify a local dir to be used in the account setup wizard.\n"
                  "  --userid                   : userId (username as on the server) to pass when creating an account via command-line.\n"
                  "  --apppassword              : appPassword to pass when creating an account via command-line.\n"
                  "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.\n"
                  "  --localdirpath             : (optional) path where to create a local sync folder when creating an account via command-line.\n"
                  "  --isvfsenabled             : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via command-line.\n"
                  "  --remotedirpath            : (optional) path to a remote subfolder when creating an account via command-line.\n"
                  "  --serverurl                : a server URL to use when creating an account via command-line.\n"
                  "  --reverse            : use a reverse layout direction.\n");
    stream.flush();
    displayHelpText(helpText);
}

void Application::showVersion()
{
    displayHelpText(_theme->versionSwitchOutput());
}

} // namespace TWC
