#pragma once

// What the wizard tests share: a configuration folder of their own, the loopback TLS test
// server trusted through the default TLS configuration (which the wizard gives every new
// account), the real folder registry, and a receiver of the wizard's result. Helpers drive the
// wizard as a user would: type, press Next, wait for a page.

#include "accountfixture.h"
#include "desktopinput.h"
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "folders/folderman.h"
#include "tempfolder.h"
#include "testserver.h"
#include "wizard/tallowinsetupwizard.h"
#include "wizard/tallowinwizard.h"
#include "widgets/guiutility.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>

namespace WizardFixture {

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Debug and HTTP logging into a file while it lives, as a user switches them on to report a
// problem, and the check that no file where the program keeps settings and logs holds a secret.
class SecretLog
{
public:
    SecretLog()
    {
        TWC::Logger::instance()->setLogDir(_logs.path());
        TWC::Logger::instance()->setLogFile(_logs.filePath(QStringLiteral("wizard.log")));
        TWC::Logger::instance()->setLogFlush(true);
        TWC::Logger::instance()->setLogDebug(true);
        TWC::Logger::instance()->addLogRule({ QStringLiteral("sync.httplogger=true") });
    }
    ~SecretLog() { TWC::Logger::instance()->setLogFile(QString()); }
    SecretLog(const SecretLog &) = delete;
    SecretLog &operator=(const SecretLog &) = delete;

    // Ends the log; the files below the folders and the log that hold one of the secrets
    // (empty secrets are skipped), and whether there were files at all.
    QStringList filesHolding(const QStringList &folders, const QStringList &secrets, bool *anyFile = nullptr)
    {
        TWC::Logger::instance()->setLogFile(QString());
        QStringList holding;
        bool any = false;
        for (const auto &root : folders + QStringList { _logs.path() }) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                any = true;
                const QByteArray content = readAll(path);
                for (const auto &secret : secrets) {
                    if (!secret.isEmpty() && content.contains(secret.toUtf8())) {
                        holding += path;
                        break;
                    }
                }
            }
        }
        if (anyFile) {
            *anyFile = any;
        }
        return holding;
    }

private:
    QTemporaryDir _logs;
};

// Receives tallowinWizardDone through the string-based connection the program uses.
class Receiver : public QObject
{
    Q_OBJECT

public:
    std::optional<int> result;
    bool syncEnabledAtEnd = true;

public slots:
    void wizardDone(int value)
    {
        result = value;
        syncEnabledAtEnd = TWC::FolderMan::instance() && TWC::FolderMan::instance()->isSyncEnabled();
    }
};

class Fixture
{
public:
    explicit Fixture(TestUtils::TestServer::Scheme scheme = TestUtils::TestServer::Scheme::Https,
        const QStringList &users = { QStringLiteral("alice") })
    {
        QStandardPaths::setTestModeEnabled(true);
        // These tests answer the login windows themselves, also on the offscreen platform.
        TWC::Utility::setOffscreenAnswered(true);
        _configured = TestUtils::TempFolder::useConfigurationIn(_config.path());
        server = std::make_unique<TestUtils::TestServer>(users, scheme);
        if (!server->certificate().isNull()) {
            // Each server makes its own certificate for the same name: trust only this one.
            static const auto original = QSslConfiguration::defaultConfiguration();
            auto tls = original;
            tls.addCaCertificate(server->certificate());
            QSslConfiguration::setDefaultConfiguration(tls);
        }
        folderMan = std::make_unique<TWC::FolderMan>();
    }
    // Outside a keyring child no keychain is reached (every job fails at once).
    AccountFixture::NoKeychain noKeychain;
    ~Fixture()
    {
        if (auto *setup = TWC::TallowinSetupWizard::runningSetup()) {
            delete setup;
        }
        for (const auto &state : TWC::AccountManager::instance()->accounts()) {
            TWC::AccountManager::instance()->deleteAccount(state.data());
        }
        folderMan.reset();
        server.reset();
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    [[nodiscard]] bool isValid() const { return _configured && server->isRunning(); }
    [[nodiscard]] QString configFolder() const { return _config.path(); }

    // Opens the wizard; null when it did not start.
    TWC::TallowinWizard *start()
    {
        TWC::TallowinSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        auto *setup = TWC::TallowinSetupWizard::runningSetup();
        return setup ? setup->wizard() : nullptr;
    }

    // Opens the wizard as the active window of a desktop, for what the user types into it;
    // null (the test failed) when it did not start or did not become active.
    TWC::TallowinWizard *startActive()
    {
        auto *wizard = start();
        if (!wizard) {
            QTest::qFail("the wizard did not start", __FILE__, __LINE__);
            return nullptr;
        }
        wizard->activateWindow();
        if (!TestUtils::DesktopInput::waitUntilReady(wizard)) {
            QTest::qFail("the wizard did not become the active window", __FILE__, __LINE__);
            return nullptr;
        }
        return wizard;
    }

    // "host:port", as a user would type it.
    [[nodiscard]] QString typedAddress() const { return QStringLiteral("127.0.0.1:%1").arg(server->port()); }

    template <typename T = QWidget>
    static T *child(QWidget *wizard, const char *name)
    {
        return wizard->findChild<T *>(QLatin1String(name));
    }

    // Types the address on page 1 and asks to go on, as the Next button does.
    static void enterAddress(TWC::TallowinWizard *wizard, const QString &address)
    {
        auto *edit = child<QLineEdit>(wizard, "leUrl");
        edit->setText(address);
        emit edit->editingFinished();
        wizard->next();
    }

    static void enterPassword(TWC::TallowinWizard *wizard, const QString &user, const QString &password)
    {
        child<QLineEdit>(wizard, "leUsername")->setText(user);
        child<QLineEdit>(wizard, "lePassword")->setText(password);
        wizard->next();
    }

    // The server answers the root of its web interface as a server that asks for Basic.
    void askForBasic()
    {
        TestUtils::TestServer::Fault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/");
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        fault.count = -1;
        fault.status = 401;
        fault.headers = { { "WWW-Authenticate", "Basic realm=\"test\"" } };
        server->injectFault(fault);
    }

    static QString visibleError(QWidget *page)
    {
        auto *label = child<QLabel>(page, "errorLabel");
        return label && !label->isHidden() ? label->text() : QString();
    }

    std::unique_ptr<TestUtils::TestServer> server;
    std::unique_ptr<TWC::FolderMan> folderMan;
    Receiver receiver;

private:
    QTemporaryDir _config;
    bool _configured = false;
};

} // namespace WizardFixture
