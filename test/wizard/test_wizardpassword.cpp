// The password login through the whole wizard, against the loopback TLS server with the real
// account and folder registries: the account and its folder are saved, and neither the typed
// password nor any other secret reaches the settings file or a log file.

#include "wizardfixture.h"

#include "config/logger.h"
#include "folders/folder.h"
#include "keyring.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>

using namespace TWC;
using WizardFixture::Fixture;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folders where the program keeps its settings and logs.
QList<QPair<QString, QByteArray>> filesBelow(const QStringList &roots)
{
    QList<QPair<QString, QByteArray>> files;
    for (const auto &root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.append({ path, readAll(path) });
        }
    }
    return files;
}

} // namespace

class TestWizardPassword : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    QTemporaryDir _logs;

    // Debug and HTTP logging into a file, as a user switches them on to report a problem.
    void logEverythingToFile()
    {
        Logger::instance()->setLogDir(_logs.path());
        Logger::instance()->setLogFile(_logs.filePath(QStringLiteral("wizard.log")));
        Logger::instance()->setLogFlush(true);
        Logger::instance()->setLogDebug(true);
        Logger::instance()->addLogRule({ QStringLiteral("sync.httplogger=true") });
    }

    void checkNoSecretStored(const QStringList &secrets)
    {
        Logger::instance()->setLogFile(QString());
        const auto files = filesBelow({ _f->configFolder(), _logs.path() });
        QVERIFY(!files.isEmpty());
        for (const auto &[path, content] : files) {
            for (const auto &secret : secrets) {
                QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(path + QStringLiteral(" holds a secret")));
            }
        }
    }

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        _f->askForBasic();
    }

    void cleanup() { _f.reset(); }

    void testPasswordLoginEndToEnd()
    {
        if (!TestUtils::runInKeyring("testPasswordLoginEndToEnd")) {
            return;
        }
        logEverythingToFile();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QVERIFY(!_f->folderMan->isSyncEnabled());
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageServerAddress));

        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), 20000);
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());

        Fixture::enterPassword(wizard, _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), 20000);
        const QString proposed = wizard->property("localFolder").toString();
        QVERIFY2(proposed.startsWith(QDir::homePath()), qPrintable(proposed));

        auto *finish = wizard->button(QWizard::FinishButton);
        QTRY_VERIFY(finish->isEnabled());
        finish->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), 20000);
        QCOMPARE(*_f->receiver.result, 1);
        QVERIFY(!_f->receiver.syncEnabledAtEnd);

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->url(), _f->server->url());
        QCOMPARE(account->davUser(), _f->server->user());
        QCOMPARE(_f->folderMan->map().size(), 1);
        const auto *folder = _f->folderMan->map().first();
        QCOMPARE(folder->path(), proposed + QLatin1Char('/'));
        QVERIFY(QFileInfo(proposed).isDir());

        const QByteArray settings = readAll(ConfigFile().configFile());
        QVERIFY(settings.contains(_f->server->user().toUtf8()));
        QVERIFY(settings.contains("127.0.0.1"));
        checkNoSecretStored({ _f->server->password() });
    }

    void testWrongPasswordIsRefused()
    {
        auto *wizard = _f->start();
        QVERIFY(wizard);
        Fixture::enterAddress(wizard, _f->typedAddress());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PagePassword), 20000);
        Fixture::enterPassword(wizard, _f->server->user(), QStringLiteral("not-the-password"));
        auto *page = wizard->page(TallowinWizard::PagePassword);
        QTRY_VERIFY_WITH_TIMEOUT(!Fixture::visibleError(page).isEmpty(), 20000);
        const QString error = Fixture::visibleError(page);
        QVERIFY2(error.startsWith(QStringLiteral("Access forbidden by server.")), qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("<a href=\"%1\">").arg(_f->server->url().toString())));
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PagePassword));
        QVERIFY(!_f->receiver.result);
    }

    // A user name and password in the address fill the page and connect at once; the account,
    // the settings and the logs get the address without them.
    void testCredentialsInTheAddress()
    {
        if (!TestUtils::runInKeyring("testCredentialsInTheAddress")) {
            return;
        }
        logEverythingToFile();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QUrl typed = _f->server->url();
        typed.setUserName(_f->server->user());
        typed.setPassword(_f->server->password());
        Fixture::enterAddress(wizard, typed.toString());
        QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup), 30000);
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());
        QCOMPARE(wizard->serverUrl(), _f->server->url().toString());
        for (const auto &entry : wizard->setupLog()) {
            QVERIFY2(!entry.contains(_f->server->password()), qPrintable(entry));
        }
        wizard->button(QWizard::CustomButton1)->click(); // skip the folder
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), 20000);
        QCOMPARE(*_f->receiver.result, 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().first()->account()->url(), _f->server->url());
        QVERIFY(_f->folderMan->map().isEmpty());
        checkNoSecretStored({ _f->server->password() });
    }
};

QTEST_MAIN(TestWizardPassword)
#include "test_wizardpassword.moc"
