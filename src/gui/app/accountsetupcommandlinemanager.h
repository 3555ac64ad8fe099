#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace TWC {

// Collects the options that create an account without the wizard, while the application
// parses a command line. One instance at a time, built on demand without parent; destroy()
// lets it go, so the next command line starts from nothing.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT

public:
    static AccountSetupCommandLineManager *instance();
    static void destroy();

    // Takes one account option with the value after it (the iterator then points at the
    // value); false for an option that is not an account option, or, with the message set,
    // for one whose value is missing.
    bool readAccountOption(const QString &option, QStringListIterator &optionsIterator, QString &errorMessage);
    [[nodiscard]] bool hasValidSetupParameters() const;
    [[nodiscard]] bool isVfsEnabled() const;
    // Whether "--isvfsenabled" was given at all: only then is the choice stored.
    [[nodiscard]] bool isVfsOptionGiven() const;

public slots:
    void setupAccountFromCommandLine();

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _localDirPathGiven = false;
    bool _isVfsEnabled = false;
    bool _isVfsOptionGiven = false;

    static QPointer<AccountSetupCommandLineManager> _instance;
};

} // namespace TWC
