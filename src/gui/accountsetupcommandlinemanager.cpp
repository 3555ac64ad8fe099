/*
 * Collects account set-up options from the command line into a lazily created singleton. After
 * parsing, the run is either ended as a failed set-up or normal start-up goes on. The caller
 * passes each option to readAccountOption(), which takes the option's value from the shared
 * iterator. setupAccountFromCommandLine() then checks the parameters and clears the collected
 * strings. instance() creates the object on first use, and destroy() schedules its deletion and
 * drops the pointer.
 */
#include "accountsetupcommandlinemanager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "vantory.gui.accountsetupcommandlinemanager", QtInfoMsg)

QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance) {
        // Created without a parent, so it lives until destroy(); the QPointer also turns null if
        // the object is deleted some other way.
        _instance = new AccountSetupCommandLineManager;
    }
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        _instance->deleteLater();
        // Cleared at once, so a following instance() builds a fresh object even before the old one
        // is deleted.
        _instance = nullptr;
    }
}

bool AccountSetupCommandLineManager::readAccountOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage)
{
    const auto readValue = [&optionsIterator](QString &value) {
        // A value is taken only if one follows and it does not look like another option. For
        // "--localdirpath --userid x", --localdirpath fails and "--userid" is left for the caller
        // to read next.
        if (!optionsIterator.hasNext() || optionsIterator.peekNext().startsWith(QLatin1String("--"))) {
            return false;
        }
        value = optionsIterator.next();
        return true;
    };

    QString value;
    // Returns false both for a missing value, with errorMessage set, and for an unknown option,
    // with errorMessage untouched; the message is what tells the two apart.
    if (option == QLatin1String("--apppassword")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("apppassword not specified");
            return false;
        }
        _appPassword = value;
        return true;
    }
    if (option == QLatin1String("--localdirpath")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("basedir not specified");
            return false;
        }
        _localDirPath = value;
        return true;
    }
    if (option == QLatin1String("--remotedirpath")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("remotedir not specified");
            return false;
        }
        _remoteDirPath = value;
        return true;
    }
    if (option == QLatin1String("--serverurl")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("serverurl not specified");
            return false;
        }
        _serverUrl = QUrl(value);
        return true;
    }
    if (option == QLatin1String("--userid")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("userid not specified");
            return false;
        }
        _userId = value;
        return true;
    }
    if (option == QLatin1String("--isvfsenabled")) {
        if (!readValue(value)) {
            errorMessage = QStringLiteral("isvfsenabled not specified");
            return false;
        }
        // Any value that toInt() reads as non-zero turns VFS on. Text such as "yes" reads as 0 and
        // turns it off, yet the option still counts as given.
        _isVfsEnabled = value.toInt() != 0;
        _isVfsOptionGiven = true;
        return true;
    }
    return false;
}

bool AccountSetupCommandLineManager::hasValidSetupParameters() const
{
    // Only the user id and a valid URL are required; the password and the directories may be
    // empty.
    return !_userId.isEmpty() && _serverUrl.isValid();
}

bool AccountSetupCommandLineManager::isVfsEnabled() const
{
    return _isVfsEnabled;
}

bool AccountSetupCommandLineManager::isVfsOptionGiven() const
{
    return _isVfsOptionGiven;
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    if (hasValidSetupParameters()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. Attempting setup a new account %1...")
                   .arg(_userId);
        // The set-up job comes with the folder registry; until then the run ends as a failed
        // set-up would, so a script that waits for the program learns of it.
        qCWarning(lcAccountSetupCommandLineManager) << "Account set-up from the command line is not available in this version";
        // The zero-delay timer makes exit(1) run once the event loop is running, after the caller
        // has returned.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    } else {
        qCInfo(lcAccountSetupCommandLineManager) << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // The VFS flags are not cleared here, so isVfsEnabled() and isVfsOptionGiven() keep their
    // values afterwards.
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
}

} // namespace TWC

#include "moc_accountsetupcommandlinemanager.cpp"
