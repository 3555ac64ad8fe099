// The current account's server apps in the tray: the chat app only while the assistant takes
// its button, and an account without apps leaves the list empty.

#include "tray/user.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include "accountfixture.h"
#include "tempfolder.h"
#include "waiting.h"

#include "accounts/accountmanager.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

// Data-driven tests of UserAppsModel: each row picks an account by its index in the AccountManager
// list and whether the test server enables the assistant, then compares the model's app names in
// order.
class TestUserAppsModel : public QObject
{
    Q_OBJECT

private:
    // Its holdConfiguration() is verified in initTestCase before anything else is set up.
    TestUtils::TempFolder _home;
    std::unique_ptr<TestUtils::TestServer> _server;
    // Created in initTestCase before the server and before any account is added.
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;

    // An account of `user`, connected and with its navigation apps fetched.
    AccountState *addAccount(const QString &user, int id)
    {
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setDavUser(user);
        account->setId(QString::number(id));
        account->setCredentials(new AccountFixture::SilentCredentials(user, _server->password(user)));
        auto *state = AccountManager::instance()->addAccount(account);
        // Waits up to scaledMs(30000) for hasFetchedNavigationApps; on a timeout nullptr is
        // returned, which the caller's QVERIFY turns into a failure.
        QSignalSpy fetched(state, &AccountState::hasFetchedNavigationApps);
        if (!fetched.wait(TestUtils::scaledMs(30000))) {
            return nullptr;
        }
        return state;
    }

    // Reads NameRole row by row, so a comparison with the result checks the order of the apps as
    // well as their names.
    static QStringList appNames()
    {
        auto *model = UserAppsModel::instance();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row) {
            names.append(model->data(model->index(row), UserAppsModel::NameRole).toString());
        }
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.holdConfiguration());
        QStandardPaths::setTestModeEnabled(true);
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        // Two users: alice keeps the server's default apps, while bob is given an empty navigation
        // app list just below, which the "account without apps" row relies on.
        _server = std::make_unique<TestUtils::TestServer>(QStringList { QStringLiteral("alice"), QStringLiteral("bob") });
        QVERIFY(_server->isRunning());
        QVERIFY(_server->setNavigationApps(QStringLiteral("bob"), QJsonArray()));
        // The UserModel singleton is created here, before any account is added.
        UserModel::instance();
    }

    void apps_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("assistant");
        QTest::addColumn<QStringList>("names");
        // The row value is the index into the account list: 0 is alice and 1 is bob, as added in
        // apps().
        QTest::newRow("chat app has its own button") << 0 << false << QStringList { QStringLiteral("Files"), QStringLiteral("Activity") };
        QTest::newRow("assistant on: the chat app is listed")
            << 0 << true << QStringList { QStringLiteral("Files"), QStringLiteral("Activity"), QStringLiteral("Chat") };
        QTest::newRow("account without apps") << 1 << false << QStringList();
    }

    void apps()
    {
        QFETCH(int, row);
        QFETCH(bool, assistant);
        QFETCH(QStringList, names);
        // Accounts are added only when none exist, so they are added on the first data row and
        // reused by the later ones.
        if (AccountManager::instance()->accounts().isEmpty()) {
            QVERIFY(addAccount(QStringLiteral("alice"), 1));
            QVERIFY(addAccount(QStringLiteral("bob"), 2));
        }
        auto *users = UserModel::instance();
        // The tester watches the model for the rest of this row and reports any model
        // inconsistency as a QtTest failure.
        QAbstractItemModelTester tester(UserAppsModel::instance(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(_server->setAssistantEnabled(assistant));
        const auto account = AccountManager::instance()->accounts().at(row)->account();
        // Capabilities are reapplied after the assistant is switched, so the account sees the new
        // setting before it is made current.
        account->setCapabilities(_server->capabilities().toVariantMap());
        users->setCurrentUserId(row);
        QCOMPARE(users->currentUser()->isAssistantEnabled(), assistant);
        UserAppsModel::instance()->buildAppList();
        QCOMPARE(appNames(), names);
        if (!names.isEmpty()) {
            const auto model = UserAppsModel::instance();
            // Only the first app's URL path and the IconUrlRole name are checked.
            QCOMPARE(model->data(model->index(0), UserAppsModel::UrlRole).toUrl().path(), QStringLiteral("/index.php/apps/files/"));
            QCOMPARE(model->roleNames().value(UserAppsModel::IconUrlRole), QByteArray("appIconUrl"));
        }
    }
};

QTEST_MAIN(TestUserAppsModel)
#include "test_userappsmodel.moc"
