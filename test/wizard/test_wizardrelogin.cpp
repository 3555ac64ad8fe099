// Logging in again after the server refused an account's credentials: the re-login dialog with
// the browser login, and the password dialog, against the loopback TLS server with the real
// account registry and, where the new secret must be kept, the keychain.

#include "wizardfixture.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/httpcredentialsgui.h"
#include "creds/keychainchunk.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "folders/folder.h"
#include "keyring.h"
#include "logcapture.h"
#include "urlrecorder.h"
#include "utility.h"
#include "waiting.h"
#include "wizard/flow2authwidget.h"

#include <QApplication>
#include <QDir>
#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace TWC;
using WizardFixture::Fixture;

namespace {

// The program's application announces its settings window with this signal; the dialog finds
// it by name.
class SettingsAnnouncingApplication : public QApplication
{
    Q_OBJECT

public:
    using QApplication::QApplication;

signals:
    void isShowingSettingsDialog();
};

template <typename T>
QList<T *> visibleWindows()
{
    QList<T *> found;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<T *>(widget); window && window->isVisible()) {
            found += window;
        }
    }
    return found;
}

QByteArray keychainEntry(const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(key);
    job->exec();
    return job->error() == QKeychain::NoError ? job->binaryData() : QByteArray();
}

} // namespace

class TestWizardRelogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    TestUtils::UrlRecorder _recorder;

    // An app password through the server's browser login, as a finished setup had it.
    QString issueAppPassword(const QString &user)
    {
        const auto start = _f->server->request("POST", "/index.php/login/v2");
        const QString token = QJsonDocument::fromJson(start.body).object().value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString();
        if (token.isEmpty() || _f->server->approveLoginFlow(user).isEmpty()) {
            return {};
        }
        const auto poll = _f->server->request("POST", "/index.php/login/v2/poll", "token=" + token.toUtf8(),
            { { "Content-Type", "application/x-www-form-urlencoded" } });
        return QJsonDocument::fromJson(poll.body).object().value(QStringLiteral("appPassword")).toString();
    }

    // A saved account of the server's first user with these credentials, connected.
    AccountState *connectedAccount(AbstractCredentials *credentials)
    {
        auto account = Account::create();
        account->setUrl(_f->server->url());
        account->setDavUser(_f->server->user());
        account->setCredentials(credentials);
        auto *state = AccountManager::instance()->addAccount(account);
        state->checkConnectivity();
        if (!QTest::qWaitFor([&] { return state->state() == AccountState::Connected; }, TestUtils::scaledMs(30000))) {
            return nullptr;
        }
        return state;
    }

    // The server refuses the account's credentials from now on: the next check asks the user.
    WebFlowCredentialsDialog *refusedAndAsked(AccountState *state)
    {
        if (_f->server->revokeAppPasswords(_f->server->user()) != 1) {
            return nullptr;
        }
        state->checkConnectivity();
        if (!QTest::qWaitFor([&] { return !visibleWindows<WebFlowCredentialsDialog>().isEmpty() && !_recorder.urls.isEmpty(); }, TestUtils::scaledMs(30000))) {
            return nullptr;
        }
        return visibleWindows<WebFlowCredentialsDialog>().first();
    }

    QString keyOf(const AccountPtr &account, const QString &user) const
    {
        return AbstractCredentials::keychainKey(account->url().toString(), user, account->id());
    }

    // A folder of the account over the whole server folder of its user; runs start only when
    // the test schedules them.
    Folder *addFolder(AccountState *state)
    {
        _f->folderMan->setSyncEnabled(false);
        FolderDefinition definition;
        definition.alias = QStringLiteral("relogin");
        definition.localPath = FolderDefinition::prepareLocalPath(_local->path());
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        return _f->folderMan->addFolder(state, definition);
    }

    std::unique_ptr<QTemporaryDir> _local;

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>(TestUtils::TestServer::Scheme::Https, QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(_f->isValid());
        _local = std::make_unique<QTemporaryDir>();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open");
        _recorder.urls.clear();
    }

    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        for (auto *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<WebFlowCredentialsDialog *>(window) || qobject_cast<QInputDialog *>(window)) {
                delete window;
            }
        }
        _f.reset();
    }

    // The server revokes the app password: the dialog asks for a browser login, which polls at
    // once when the user comes back to it. As the same user the account connects again with
    // the new app password in the keychain, also in the account's own entry, and its folder
    // syncs; as somebody else the check refuses the login, nothing syncs and the account's entry
    // keeps its app password.
    void testBrowserRelogin_data()
    {
        QTest::addColumn<QString>("loginAs");
        QTest::newRow("same user") << QStringLiteral("alice");
        QTest::newRow("another user") << QStringLiteral("bob");
    }
    void testBrowserRelogin()
    {
        QFETCH(QString, loginAs);
        if (!TestUtils::runInKeyring((QByteArray("testBrowserRelogin:") + QTest::currentDataTag()).constData())) {
            return;
        }
        WizardFixture::SecretLog log;
        const QString first = issueAppPassword(QStringLiteral("alice"));
        QVERIFY(!first.isEmpty());
        auto *state = connectedAccount(new WebFlowCredentials(QStringLiteral("alice"), first));
        QVERIFY(state);
        const auto account = state->account();
        const QString appPasswordEntry =
            AbstractCredentials::keychainKey(account->url().toString(), account->davUser() + QStringLiteral("_app-password"), account->id());
        QTRY_COMPARE_WITH_TIMEOUT(keychainEntry(appPasswordEntry), first.toUtf8(), TestUtils::scaledMs(10000));
        auto *folder = addFolder(state);
        QVERIFY(folder);

        QPointer<WebFlowCredentialsDialog> dialog = refusedAndAsked(state);
        QVERIFY(dialog);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        for (const auto &user : { QStringLiteral("alice"), QStringLiteral("bob") }) {
            QVERIFY(_f->server->putFile(user, user + QStringLiteral(".txt"), user.toUtf8()));
        }
        const QString info = dialog->findChild<QLabel *>(QStringLiteral("infoLabel"))->text();
        QVERIFY2(info.contains(account->eliedName(200)) && info.contains(account->url().toDisplayString()), qPrintable(info));
        QVERIFY(dialog->findChild<Flow2AuthWidget *>());
        QCOMPARE(QUrlQuery(_recorder.urls.first()).queryItemValue(QStringLiteral("user")), QStringLiteral("alice"));

        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        QVERIFY(!_f->server->approveLoginFlow(loginAs).isEmpty());
        const int mark = _f->server->requestMark();
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(_f->server->requestCount("POST", QStringLiteral("/index.php/login/v2/poll"), mark) >= 1, TestUtils::scaledMs(10000));

        const auto appPasswords = _f->server->appPasswords();
        const QString second = appPasswords.last().password;
        QCOMPARE(appPasswords.last().user, loginAs);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, TestUtils::scaledMs(20000));
        // One answer to one question: closing the answered dialog is no cancellation as well.
        QCOMPARE(asked.size(), 1);
        if (loginAs == QLatin1String("alice")) {
            TWC_TRY_COMPARE(state->state(), AccountState::Connected);
            QCOMPARE(account->credentials()->password(), second);
            QTRY_COMPARE_WITH_TIMEOUT(keychainEntry(keyOf(account, QStringLiteral("alice"))), second.toUtf8(), TestUtils::scaledMs(10000));
            QSignalSpy synced(folder, &Folder::syncFinished);
            _f->folderMan->setSyncEnabled(true);
            _f->folderMan->scheduleFolder(folder);
            QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty(), TestUtils::scaledMs(60000));
            QCOMPARE(WizardFixture::readAll(folder->path() + QStringLiteral("alice.txt")), QByteArray("alice"));
            // The account's own entry holds the new app password, not the first one.
            QTRY_COMPARE_WITH_TIMEOUT(keychainEntry(appPasswordEntry), second.toUtf8(), TestUtils::scaledMs(10000));
        } else {
            TWC_TRY_VERIFY(state->state() != AccountState::AskingCredentials);
            QVERIFY(state->state() != AccountState::Connected);
            QVERIFY(!folder->canSync());
            _f->folderMan->setSyncEnabled(true);
            _f->folderMan->scheduleFolder(folder);
            QVERIFY(_f->folderMan->scheduleQueue().isEmpty());
            QVERIFY(!folder->isSyncRunning());
            QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
            QCOMPARE(keychainEntry(appPasswordEntry), first.toUtf8());
        }
        QVERIFY(visibleWindows<WebFlowCredentialsDialog>().isEmpty());
        QVERIFY(visibleWindows<QInputDialog>().isEmpty());

        bool anyFile = false;
        const auto holding = log.filesHolding({ _f->configFolder() }, { first, second }, &anyFile);
        QVERIFY(anyFile);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
    }

    // Closing the dialog, with its close button or with Escape, ends the browser login: no poll
    // follows, and the account waits, signed out, until the user logs in, without asking again.
    void testDialogClosed_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close") << false;
        QTest::newRow("Escape") << true;
    }
    void testDialogClosed()
    {
        QFETCH(bool, escape);
        if (escape && !TestUtils::runOnDesktop("testDialogClosed:Escape", { .windowManager = true })) {
            return;
        }
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(1000));
        const QString first = issueAppPassword(QStringLiteral("alice"));
        auto *state = connectedAccount(new WebFlowCredentials(QStringLiteral("alice"), first));
        QVERIFY(state);
        QPointer<WebFlowCredentialsDialog> dialog = refusedAndAsked(state);
        QVERIFY(dialog);
        QSignalSpy asked(state->account()->credentials(), &AbstractCredentials::asked);

        if (escape) {
            dialog->activateWindow();
            QVERIFY(TestUtils::DesktopInput::waitUntilReady(dialog));
            TestUtils::DesktopInput::pressKeys(QStringLiteral("Escape"));
        } else {
            dialog->close();
        }
        QTRY_VERIFY(!dialog);
        QCOMPARE(asked.size(), 1);
        const int mark = _f->server->requestMark();
        TestUtils::waitPastTimer(2500);
        QCOMPARE(_f->server->requestCount("POST", QStringLiteral("/index.php/login/v2/poll"), mark), 0);
        QVERIFY(visibleWindows<WebFlowCredentialsDialog>().isEmpty());
        QCOMPARE(state->state(), AccountState::SignedOut);
        QVERIFY(!state->account()->credentials()->ready());
    }

    // The account is removed while the user is asked: its dialog goes with it, and nothing of
    // its login reaches the server any more.
    void testAccountRemovedWhileAsked()
    {
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(1000));
        const QString first = issueAppPassword(QStringLiteral("alice"));
        auto *state = connectedAccount(new WebFlowCredentials(QStringLiteral("alice"), first));
        QVERIFY(state);
        QPointer<WebFlowCredentialsDialog> dialog = refusedAndAsked(state);
        QVERIFY(dialog);
        QPointer<Account> account = state->account().data();
        QTRY_VERIFY_WITH_TIMEOUT(_f->server->requestCount("POST", QStringLiteral("/index.php/login/v2/poll")) >= 1, TestUtils::scaledMs(20000));

        AccountManager::instance()->deleteAccount(state);
        TWC_TRY_VERIFY(!account);
        QTRY_VERIFY(!dialog);
        QVERIFY(visibleWindows<WebFlowCredentialsDialog>().isEmpty());
        const int mark = _f->server->requestMark();
        TestUtils::waitPastTimer(2500);
        QCOMPARE(_f->server->requestCount("", QStringLiteral("/index.php/login/v2"), mark, TestUtils::TestServer::PathMatch::Prefix), 0);
    }

    // A failed browser login, and the settings window coming up, bring the dialog to the front
    // and leave it open.
    void testDialogComesToTheFront_data()
    {
        QTest::addColumn<bool>("flowError");
        QTest::newRow("login failed") << true;
        QTest::newRow("settings window") << false;
    }
    void testDialogComesToTheFront()
    {
        QFETCH(bool, flowError);
        const QString first = issueAppPassword(QStringLiteral("alice"));
        auto *state = connectedAccount(new WebFlowCredentials(QStringLiteral("alice"), first));
        QVERIFY(state);
        QPointer<WebFlowCredentialsDialog> dialog = refusedAndAsked(state);
        QVERIFY(dialog);
        dialog->showMinimized();
        QVERIFY(dialog->isMinimized());
        if (flowError) {
            QVERIFY(_f->server->shapeLoginFlow(TestUtils::TestServer::LoginFlowRequest::Poll,
                TestUtils::TestServer::LoginFlowAnswer::Error));
            emit dialog->onActivate();
        } else {
            emit static_cast<SettingsAnnouncingApplication *>(qApp)->isShowingSettingsDialog();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isMinimized(), TestUtils::scaledMs(10000));
        QVERIFY(dialog->isVisible());
        QCOMPARE(state->state(), AccountState::AskingCredentials);
    }

    // A Basic server that refuses the password gets the password dialog: OK keeps the new
    // password and connects, Cancel changes nothing.
    void testPasswordDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void testPasswordDialog()
    {
        QFETCH(bool, accept);
        if (!TestUtils::runInKeyring((QByteArray("testPasswordDialog:") + QTest::currentDataTag()).constData())) {
            return;
        }
        WizardFixture::SecretLog log;
        _f->askForBasic();
        const QString old = _f->server->password();
        auto *credentials = new HttpCredentialsGui(_f->server->user(), old, {}, {});
        auto *state = connectedAccount(credentials);
        QVERIFY(state);
        const auto account = state->account();

        const QString fresh = QStringLiteral("fresh <secret> & more");
        QVERIFY(_f->server->setPassword(_f->server->user(), fresh));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        state->checkConnectivity();
        TWC_TRY_VERIFY(!visibleWindows<QInputDialog>().isEmpty());
        QPointer<QInputDialog> dialog = visibleWindows<QInputDialog>().first();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Enter Password"));
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        QCOMPARE(dialog->textValue(), old);
        const QString label = dialog->labelText();
        QVERIFY2(label.contains(QStringLiteral("Please enter %1 password:").arg(Utility::escape(Theme::instance()->appNameGUI()))), qPrintable(label));
        QVERIFY(label.contains(QStringLiteral("Username: alice<br>")));
        QVERIFY(label.contains(QStringLiteral("Account: ") + Utility::escape(account->displayName())));
        QVERIFY(label.contains(HttpCredentialsGui::requestAppPasswordText(account.data())));
        QVERIFY(asked.isEmpty());

        if (accept) {
            dialog->setTextValue(fresh);
            dialog->accept();
            QTRY_COMPARE(asked.size(), 1);
            TWC_TRY_COMPARE(state->state(), AccountState::Connected);
            QCOMPARE(credentials->password(), fresh);
            QTRY_COMPARE_WITH_TIMEOUT(keychainEntry(keyOf(account, _f->server->user())), fresh.toUtf8(), TestUtils::scaledMs(10000));
        } else {
            dialog->reject();
            QTRY_COMPARE(asked.size(), 1);
            QCOMPARE(credentials->password(), old);
            QTRY_COMPARE(state->state(), AccountState::SignedOut);
            QVERIFY(visibleWindows<QInputDialog>().isEmpty());
        }
        QTRY_VERIFY(!dialog);

        bool anyFile = false;
        const auto holding = log.filesHolding({ _f->configFolder() }, { old, fresh }, &anyFile);
        QVERIFY(anyFile);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
    }

    // A keychain that could not be read is named in the dialog; a server that no longer asks
    // for Basic gets no dialog at all and the question ends at once.
    void testPasswordDialogCases()
    {
        _f->askForBasic();
        auto account = Account::create();
        account->setUrl(_f->server->url());
        account->setServerVersion(QStringLiteral("33.0.0"));
        account->setCredentialSettings({ { QStringLiteral("http_user"), _f->server->user() } });
        auto *credentials = new HttpCredentialsGui;
        account->setCredentials(credentials);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        QTRY_COMPARE(fetched.size(), 1);

        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        TWC_TRY_VERIFY(!visibleWindows<QInputDialog>().isEmpty());
        const QString label = visibleWindows<QInputDialog>().first()->labelText();
        QVERIFY2(label.contains(QStringLiteral("Reading from keychain failed with error: \"no keychain in this test\"")), qPrintable(label));
        visibleWindows<QInputDialog>().first()->reject();
        QTRY_COMPARE(asked.size(), 1);

        QVERIFY(_f->server->resetFaults());
        TestUtils::LogCapture capture;
        credentials->askFromUser();
        TWC_TRY_COMPARE(asked.size(), 2);
        QVERIFY(visibleWindows<QInputDialog>().isEmpty());
        QVERIFY(capture.contains(QStringLiteral("Bad http auth type:")));
    }
};

int main(int argc, char **argv)
{
    SettingsAnnouncingApplication app(argc, argv);
    TestWizardRelogin test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wizardrelogin.moc"
