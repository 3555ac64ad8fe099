/*
 * Keeps the account options found on the command line in a single object built on demand. The
 * parser hands each option to readAccountOption, which takes the value after it. Then
 * setupAccountFromCommandLine checks that a user id and a valid URL are present and takes the
 * password from the environment if no option gave one. It passes everything to an
 * AccountSetupFromCommandLineJob and clears what it collected.
 */
#include "app/accountsetupcommandlinemanager.h"

#include "app/accountsetupfromcommandlinejob.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "vantory.gui.accountsetupcommandlinemanager", QtInfoMsg)

QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

namespace {
    // Read in place of "--apppassword" when that option is not given.
    constexpr char appPasswordEnvironmentVariable[] = "TALLOWIN_APP_PASSWORD";
}

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    // _instance is a QPointer, so it reads null once the object is deleted, and a new one is
    // built.
    if (!_instance) {
        _instance = new AccountSetupCommandLineManager;
    }
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance) {
        // Deletion is deferred, but _instance is cleared at once: an instance() call before the
        // event loop runs builds a fresh object.
        _instance->deleteLater();
        _instance = nullptr;
    }
}

bool AccountSetupCommandLineManager::readAccountOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage)
{
    const auto readValue = [&optionsIterator](QString &value) {
        // A value is missing when the arguments end or the next one starts with "--". For
        // "--userid --serverurl x", the user id is reported missing and the iterator stays before
        // "--serverurl".
        if (!optionsIterator.hasNext() || optionsIterator.peekNext().startsWith(QLatin1String("--"))) {
            return false;
        }
        // Consumes the value, so the caller's loop continues after it.
        value = optionsIterator.next();
        return true;
    };

    QString value;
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
        _localDirPathGiven = true;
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
        // toInt() gives 0 for text that is not a number, so "yes" turns virtual files off, while
        // "2" turns them on.
        _isVfsEnabled = value.toInt() != 0;
        _isVfsOptionGiven = true;
        return true;
    }
    // No error message is set here: the caller tells a non-account option from a missing value by
    // whether errorMessage was filled.
    return false;
}

bool AccountSetupCommandLineManager::hasValidSetupParameters() const
{
    // Any URL QUrl parses as valid passes, relative ones included; an empty --serverurl does not.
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
        // A password on the command line is visible to every user of the machine for as
        // long as the program runs; the environment is visible only to its owner.
        if (_appPassword.isEmpty() && qEnvironmentVariableIsSet(appPasswordEnvironmentVariable)) {
            // The environment is read only when --apppassword was not given: the option wins.
            _appPassword = qEnvironmentVariable(appPasswordEnvironmentVariable);
        }
        auto *job = new AccountSetupFromCommandLineJob(_appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled,
            _remoteDirPath, parent());
        // Overrides the flag the constructor derives from a non-empty path. A "--localdirpath"
        // given with an empty value therefore counts as given, and the job refuses it.
        job->setLocalDirPathGiven(_localDirPathGiven);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager) << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // The collected values are cleared whether or not a job was started. The two virtual-files
    // flags are not cleared, so isVfsEnabled() and isVfsOptionGiven() still answer afterwards.
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _localDirPathGiven = false;
    // Nothing the program starts later inherits the password.
    qunsetenv(appPasswordEnvironmentVariable);
}

} // namespace TWC

#include "moc_accountsetupcommandlinemanager.cpp"
