// Start-up steps of the first instance: logging, translations and the settings' version.
#include "app/application.h"

#include "app/configmigration.h"

#include "utility.h"
#include "config/configfile.h"
#include "config/logger.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSet>
#include <QTranslator>

#include <memory>

namespace TWC {

// Sets up the first instance's logging and translations and starts the settings migration.
// setupTranslations finds a catalogue folder with applicationTrPath and picks a language through
// ostrivaUiLanguage, from the configured language or else the system UI languages. It then
// installs the client, Qt and keychain translators and leaves the chosen name in the ui_lang
// property. setupLogging applies command-line options over the configuration file to the logger
// singleton and logs that property, so it shows the value setupTranslations left if that ran
// first. setupConfigFile and configVersionMigration hand folder moves and version migration to
// ConfigMigration, and the latter records a declined downgrade in _accountsUnreadable.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {

    // One selectable UI language: a locale's language and territory mapped to the suffix of its
    // client_<name> catalogue.
    struct SupportedLanguage
    {
        QLocale::Language language;
        QLocale::Territory territory;
        const char *name;
    };

    // Searched in order by ostrivaUiLanguage, and the language and territory must both match:
    // German from Austria matches no entry, while a bare "de" gets QLocale's default territory
    // Germany and matches "de".
    const SupportedLanguage supportedLanguages[] = {
        { QLocale::German, QLocale::Germany, "de" },
        { QLocale::English, QLocale::UnitedKingdom, "en_GB" },
        { QLocale::English, QLocale::UnitedStates, "en_US" },
        { QLocale::English, QLocale::Canada, "en_CA" },
        { QLocale::French, QLocale::France, "fr" },
        { QLocale::French, QLocale::Canada, "fr_CA" },
        { QLocale::Spanish, QLocale::Spain, "es" },
        { QLocale::Spanish, QLocale::Mexico, "es_MX" },
        { QLocale::Italian, QLocale::Italy, "it" },
    };

    // Picks the catalogue folder. A build tree's source folder beside the binary comes first, with
    // a warning, then the AppImage share folder when APPIMAGE is set, then the data folder
    // relative to the program. Last comes the configured absolute data folder, which is returned
    // even when it does not exist; setupTranslations checks that.
    QString applicationTrPath()
    {
        const QString devTrPath = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/");
        if (QDir(devTrPath).exists()) {
            qCWarning(lcApplication) << "Running from build location! Translations may be incomplete!";
            return devTrPath;
        }
        if (qEnvironmentVariableIsSet("APPIMAGE")) {
            return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ostriva-fenwyke-next/i18n/");
        }
        // The data folder the build installs into. An installation moved to another prefix
        // than the one configured (`cmake --install --prefix`, a staged package) keeps the
        // catalogue at the same place relative to the program, so that place comes first.
        const QString catalogueFolder = QStringLiteral("/ostriva-fenwyke-next/i18n/");
        const QString besideProgram =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" TWC_BINDIR_TO_DATADIR)) + catalogueFolder;
        if (QDir(besideProgram).exists()) {
            return besideProgram;
        }
        return QStringLiteral(TWC_INSTALL_FULL_DATADIR) + catalogueFolder;
    }

    QString configuredUiLanguage()
    {
        // The brand presets no language.
        return ConfigFile().language();
    }

} // namespace

// Returns the name of the first entry whose language and territory match a supported pair, else
// en_GB. An entry with an underscore marks its language as seen, so a later bare entry of that
// language is skipped. For { "fr_BE", "fr" }, fr_BE matches nothing but marks French, fr is then
// skipped, and the result is en_GB rather than fr.
QString Application::ostrivaUiLanguage(const QStringList &uiLanguages)
{
    QSet<QLocale::Language> seen;
    for (const auto &entry : uiLanguages) {
        const QLocale locale(entry);
        const bool hasTerritory = entry.contains(QLatin1Char('_'));
        if (!hasTerritory && seen.contains(locale.language())) {
            continue;
        }
        if (hasTerritory) {
            seen.insert(locale.language());
        }
        for (const auto &supported : supportedLanguages) {
            if (supported.language == locale.language() && supported.territory == locale.territory()) {
                return QString::fromLatin1(supported.name);
            }
        }
        qCDebug(lcApplication) << "skipping unsupported language" << entry;
    }
    qCInfo(lcApplication) << "no supported language in" << uiLanguages << "- falling back to en_GB";
    return QStringLiteral("en_GB");
}

// The three translators are parented to the application, so any that is never installed is freed
// with it. When the catalogue folder is missing, the method returns before ui_lang is set at all,
// not even to C.
void Application::setupTranslations()
{
    auto *translator = new QTranslator(this);
    auto *qtTranslator = new QTranslator(this);
    auto *qtkeychainTranslator = new QTranslator(this);

    const QString trPath = applicationTrPath();
    if (!QDir(trPath).exists()) {
        qCWarning(lcApplication) << trPath << "folder containing translations is missing. Impossible to load translations";
        return;
    }

    qCInfo(lcApplication) << "System UI languages are:" << QLocale::system().uiLanguages();

    // A configured language is the only candidate. Otherwise the system list is used with hyphens
    // turned into underscores, e.g. en-CA becomes en_CA, so that ostrivaUiLanguage treats the
    // entry as carrying a territory.
    const QString configured = configuredUiLanguage();
    QStringList candidates;
    if (!configured.isEmpty()) {
        candidates = { configured };
    } else {
        const auto systemLanguages = QLocale::system().uiLanguages();
        for (const auto &language : systemLanguages) {
            candidates.append(QString(language).replace(QLatin1Char('-'), QLatin1Char('_')));
        }
    }
    QString lang = ostrivaUiLanguage(candidates);

    const QString clientCatalog = QStringLiteral("client_") + lang;
    qCDebug(lcApplication) << "trying to load" << lang << "in" << clientCatalog << "from" << trPath;
    // A catalogue that loads but holds no texts counts as failed. The en_GB catalogue is then
    // tried, its result is not checked, and the test below decides.
    if (!translator->load(clientCatalog, trPath) || translator->isEmpty()) {
        qCInfo(lcApplication) << "no supported translation catalog matched, falling back to en_GB";
        lang = QStringLiteral("en_GB");
        (void)translator->load(QStringLiteral("client_en_GB"), trPath);
    }
    qCInfo(lcApplication) << "selected application language:" << lang;

    // Any English name passes even with an empty translator, since the source texts serve. A
    // failed fr load, for instance, turns lang into en_GB, which passes here whatever the en_GB
    // load did.
    if (!translator->isEmpty() || lang.startsWith(QLatin1String("en"))) {
        qCInfo(lcApplication) << "Using" << lang << "translation";
        setProperty("ui_lang", lang);

        if (lang != QLatin1String("en_GB")) {
            // Installed first, so that a text missing from the chosen catalogue is taken from
            // here before the source text is used; it stays until the program ends.
            auto britishBaseTranslator = std::make_unique<QTranslator>();
            // Only a catalogue with texts is installed; otherwise the unique_ptr frees the
            // translator on leaving the block.
            if (britishBaseTranslator->load(QStringLiteral("client_en_GB"), trPath) && !britishBaseTranslator->isEmpty()) {
                installTranslator(britishBaseTranslator.release());
            }
        }

        const QString qtTrPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtTrFile = QStringLiteral("qt_") + lang;
        const QString qtBaseTrFile = QStringLiteral("qtbase_") + lang;
        // Qt's catalogue is looked for as qt_<lang>, then qtbase_<lang>, each first in Qt's
        // translation folder and then in the client's. The first load that succeeds ends the
        // chain.
        if (!qtTranslator->load(qtTrFile, qtTrPath) && !qtTranslator->load(qtTrFile, trPath)
            && !qtTranslator->load(qtBaseTrFile, qtTrPath) && !qtTranslator->load(qtBaseTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseTrFile;
        }
        const QString qtkeychainTrFile = QStringLiteral("qtkeychain_") + lang;
        if (!qtkeychainTranslator->load(qtkeychainTrFile, qtTrPath) && !qtkeychainTranslator->load(qtkeychainTrFile, trPath)) {
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << qtkeychainTrFile;
        }
        // Installed after the en_GB base, so these are searched before it, as Qt consults the most
        // recently installed translator first. Empty ones are skipped and stay owned by the
        // application.
        for (auto *installed : { translator, qtTranslator, qtkeychainTranslator }) {
            if (!installed->isEmpty()) {
                installTranslator(installed);
            }
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    }

    // Gives readers such as setupLogging a value when nothing above set ui_lang.
    if (!property("ui_lang").isValid()) {
        setProperty("ui_lang", QStringLiteral("C"));
    }
}

// Command-line options win over the configuration file. A positive expiry replaces the configured
// one, while the flush and debug flags are ORed with the configuration's.
void Application::setupLogging()
{
    auto *logger = Logger::instance();
    const ConfigFile cfg;

    // Reopening the same file would empty it: a message from another instance sets logging up
    // again, and the log so far must stay.
    if (_options.logFile.isEmpty() || logger->logFile() != _options.logFile) {
        logger->setLogFile(_options.logFile);
    }
    // A log folder is applied only when no explicit log file was given, from the option or else
    // the configuration.
    if (_options.logFile.isEmpty()) {
        logger->setLogDir(_options.logDir.isEmpty() ? cfg.logDir() : _options.logDir);
    }
    logger->setLogExpire(_options.logExpire > 0 ? _options.logExpire : cfg.logExpire());
    logger->setLogFlush(_options.logFlush || cfg.logFlush());
    logger->setLogDebug(_options.logDebug || cfg.logDebug());
    // With neither a file nor a folder in use, the logger's temporary-folder set-up runs when the
    // configuration asks for an automatic log folder.
    if (!logger->isLoggingToFile() && cfg.automaticLogDir()) {
        logger->setupTemporaryFolderLogDir();
    }

    logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::LogType::Log);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName() << "platform:" << QGuiApplication::platformName();
    qCInfo(lcApplication) << "Arguments:" << maskedArguments(QCoreApplication::arguments());
}

void Application::setupConfigFile()
{
    ConfigMigration::moveLegacyConfigFolders();
}

bool Application::configVersionMigration()
{
    bool declined = false;
    // An empty asker leaves the warning to migrateVersion's default handling: a modal box, or no
    // answer at all where there is no screen.
    const bool migrated = ConfigMigration::migrateVersion({}, &declined);
    if (declined) {
        // The settings stay as the newer version left them: the accounts it wrote in a newer
        // format must not be saved over at quit.
        _accountsUnreadable = true;
    }
    return migrated;
}

} // namespace TWC
