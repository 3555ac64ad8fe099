// The tray's account list: the current row and the remembered choice, rows that come and go
// (also when the registry removes an account on its own), users with sync errors, the roles,
// and the removal through its question box.

#include "tray/user.h"
#include "tray/usermodel.h"

#include "childprocess.h"
#include "folderfixture.h"
#include "modaldriver.h"
#include "urlrecorder.h"
#include "usertestcase.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "creds/keychainchunk.h"
#include "folders/folderman.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Appended to the credentials' user name before the keychain key is built, so this entry's key
// differs from the account's other keychain entries only in its user part.
const QString e2ePrivateSuffix = QStringLiteral("_e2e-private");

// Builds the key from the account's URL string, the suffixed user name and the account id. The
// same account always yields the same key, so removeThroughBox can write an entry before the
// removal and look for it again afterwards.
QString e2eKey(const AccountPtr &account)
{
    return AbstractCredentials::keychainKey(account->url().toString(), account->credentials()->user() + e2ePrivateSuffix,
        account->id());
}

// Runs a blocking read of the key. Any result other than EntryNotFound counts as present, so a
// read that fails for another reason also returns true.
bool keychainHas(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->exec();
    return job->error() != QKeychain::EntryNotFound;
}

// One scripted action on the account list. The meaning of value depends on kind: an id for Add, a
// registry row for Remove, a model row for Select.
struct Step
{
    enum Kind { Add, Remove, Select } kind;
    int value; // the account id to add, the row to remove or select
};

// A script and its expected outcome. When names is left empty, no rows are expected. When
// currentRow is -1, no current user is expected. When storedAccount is 0, the remembered account
// is not checked.
struct Sequence
{
    QList<Step> steps;
    QStringList names {}; // the account ids of the rows afterwards
    int currentRow = -1;
    uint storedAccount = 0; // lastSelectedAccount afterwards; 0: not looked at
};

} // namespace

// Registers the type so that addColumn and QFETCH can carry a whole Sequence as one data column.
Q_DECLARE_METATYPE(Sequence)

class TestUserModel : public TrayTest::UserTestCase
{
    Q_OBJECT

private:
    // Lives for the whole parent run, so every insert, remove and dataChanged the tests cause on
    // the model singleton is checked. A broken model contract fails the running test function.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    // The id is set as a decimal string, and lastSelectedAccount is later compared against it as a
    // number. With publicLink the address gets the "/s/SHARETOKEN" path, which roles() relies on
    // to get a shared-link row.
    AccountState *addAccount(int id, bool publicLink = false)
    {
        auto account = AccountFixture::makeAccount(*_server);
        account->setId(QString::number(id));
        if (publicLink) {
            account->setUrl(QUrl(_server->url().toString() + QStringLiteral("/s/SHARETOKEN")));
        }
        return AccountManager::instance()->addAccount(account);
    }

    // Assumes that model row i belongs to the registry's i-th account. The id is read back through
    // findUserForAccount, so a registry account that has no user behind the row is not skipped.
    static QStringList rowIds()
    {
        QStringList ids;
        auto *model = UserModel::instance();
        for (int row = 0; row < model->rowCount(); ++row) {
            ids.append(model->findUserForAccount(AccountManager::instance()->accounts().at(row).data())->account()->id());
        }
        return ids;
    }

    // Copies the list first, because deleteAccount changes the registry's list while the loop
    // runs.
    static void removeAllAccounts()
    {
        const auto accounts = AccountManager::instance()->accounts();
        for (const auto &state : accounts) {
            AccountManager::instance()->deleteAccount(state.data());
        }
    }

private slots:
    // The child process returns before a tester is attached. Its test function adds accounts first
    // and attaches its own tester afterwards.
    void initTestCase()
    {
        QVERIFY(startFixture());
        if (TestUtils::inChildProcess()) {
            return; // the child's test builds the list itself
        }
        _tester = std::make_unique<QAbstractItemModelTester>(UserModel::instance(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // Runs only in the parent. After every test function, all accounts go and the model must be
    // empty with current id -1, so each test starts from no rows.
    void cleanup()
    {
        if (!TestUtils::inChildProcess()) {
            removeAllAccounts();
            QCOMPARE(UserModel::instance()->rowCount(), 0);
            QCOMPARE(UserModel::instance()->currentUserId(), -1);
        }
    }

    // The list is built once the registry has its accounts; the remembered account becomes
    // current, or the first row.
    void currentRowFromSettings_data()
    {
        // The remembered value is an account id. 2 matches the second account, which sits in row
        // 1. 7 matches none, so the first row, row 0, becomes current.
        QTest::addColumn<uint>("remembered");
        QTest::addColumn<int>("currentRow");
        QTest::newRow("match") << 2u << 1;
        QTest::newRow("none") << 7u << 0;
    }

    // The parent only starts a child for the same function and data tag, for example
    // "currentRowFromSettings:match". In the fresh child process, UserModel::instance() is first
    // called after both accounts are already in the registry.
    void currentRowFromSettings()
    {
        QFETCH(uint, remembered);
        QFETCH(int, currentRow);
        if (!TestUtils::inChildProcess()) {
            QVERIFY(TestUtils::runTestFunctionInChild(
                QStringLiteral("currentRowFromSettings:") + QString::fromLatin1(QTest::currentDataTag()), {}));
            return;
        }
        // Stored before the accounts exist and before the model is created, so the model finds it
        // when it builds its list.
        ConfigFile().setLastSelectedAccount(remembered);
        auto first = AccountFixture::makeAccount(*_server);
        first->setId(QStringLiteral("1"));
        auto second = AccountFixture::makeAccount(*_server);
        second->setId(QStringLiteral("2"));
        // The registry restored its accounts before the tray asks for the list.
        AccountManager::instance()->addAccount(first);
        AccountManager::instance()->addAccount(second);
        // The first call to the singleton in the child process. The list is built from the two
        // accounts already registered.
        auto *model = UserModel::instance();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->currentUserId(), currentRow);
        QVERIFY(model->currentUser()->isCurrentUser());
    }

    // Traces: three rows (ids 1, 2, 3), then row 2 (id 3) is selected and removed. What remains is
    // 1 and 2, and the new last row, 1, is current. In the next case row 0 is removed instead: id
    // 3 stays current, now in row 1, and 3 is remembered.
    void addAndRemove_data()
    {
        QTest::addColumn<Sequence>("sequence");
        using S = Step;
        QTest::newRow("second account keeps the current one")
            << Sequence { .steps = { { S::Add, 1 }, { S::Add, 2 } }, .names = { QStringLiteral("1"), QStringLiteral("2") },
                   .currentRow = 0, .storedAccount = 1 };
        QTest::newRow("removing the current last row selects the new last")
            << Sequence { .steps = { { S::Add, 1 }, { S::Add, 2 }, { S::Add, 3 }, { S::Select, 2 }, { S::Remove, 2 } },
                   .names = { QStringLiteral("1"), QStringLiteral("2") },
                   .currentRow = 1 };
        QTest::newRow("removing above the current one keeps its user")
            << Sequence { .steps = { { S::Add, 1 }, { S::Add, 2 }, { S::Add, 3 }, { S::Select, 2 }, { S::Remove, 0 } },
                   .names = { QStringLiteral("2"), QStringLiteral("3") },
                   .currentRow = 1,
                   .storedAccount = 3 };
        QTest::newRow("removing the only account") << Sequence { .steps = { { S::Add, 1 }, { S::Remove, 0 } }, .currentRow = -1 };
        QTest::newRow("the first account after start becomes current")
            << Sequence { .steps = { { S::Add, 1 }, { S::Remove, 0 }, { S::Add, 4 } }, .names = { QStringLiteral("4") },
                   .currentRow = 0,
                   .storedAccount = 4 };
    }

    // Rows leave when the registry removes an account by itself, as a remote wipe does.
    void addAndRemove()
    {
        QFETCH(Sequence, sequence);
        auto *model = UserModel::instance();
        for (const auto &step : sequence.steps) {
            switch (step.kind) {
            case Step::Add:
                addAccount(step.value);
                break;
            case Step::Remove:
                // Remove indexes the registry's list, not the model. rowIds relies on both having
                // the same order.
                AccountManager::instance()->deleteAccount(AccountManager::instance()->accounts().at(step.value).data());
                break;
            case Step::Select:
                model->setCurrentUserId(step.value);
                break;
            }
        }
        QCOMPARE(rowIds(), sequence.names);
        // Keeps the invariant that a current user exists exactly when currentRow is not negative.
        // That user must report itself as current both through isCurrentUser and through
        // IsCurrentUserRole.
        QCOMPARE(model->currentUserId(), sequence.currentRow);
        QCOMPARE(model->currentUser() != nullptr, sequence.currentRow >= 0);
        if (model->currentUser()) {
            QVERIFY(model->currentUser()->isCurrentUser());
            QCOMPARE(model->data(model->index(sequence.currentRow), UserModel::IsCurrentUserRole).toBool(), true);
        }
        // Only the cases with a nonzero storedAccount check the remembered id.
        if (sequence.storedAccount) {
            QCOMPARE(ConfigFile().lastSelectedAccount(), sequence.storedAccount);
        }
    }

    // Only Success with conflicts and Error on a connected account count as errors. Problem
    // without conflicts does not count, and neither does the same Error once the account is
    // disconnected.
    void syncErrorUsers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("hasError");
        QTest::newRow("problem without conflicts") << int(SyncResult::Problem) << false << true << false;
        QTest::newRow("success with conflicts") << int(SyncResult::Success) << true << true << true;
        QTest::newRow("error") << int(SyncResult::Error) << false << true << true;
        QTest::newRow("error, disconnected") << int(SyncResult::Error) << false << false << false;
    }

    void syncErrorUsers()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, connected);
        QFETCH(bool, hasError);
        auto *model = UserModel::instance();
        // Two accounts, with the failing one in row 1, so the expected firstSyncErrorUserId of 1
        // cannot be confused with a default row 0.
        addAccount(1);
        auto *state = addAccount(2);
        // The folder is added only once the account is connected. The disconnected case switches
        // the state only after that.
        TWC_TRY_VERIFY(state->isConnected());
        auto *folder = _folderMan->addFolder(state, FolderFixture::folderDefinition(_home.filePath(QStringLiteral("local")), QStringLiteral("f")));
        QVERIFY(folder);
        if (!connected) {
            state->setState(AccountState::Disconnected);
        }
        FolderFixture::setSyncResult(folder, SyncResult::Status(status), conflicts);
        QCOMPARE(model->hasSyncErrors(), hasError);
        QCOMPARE(model->syncErrorUserCount(), hasError ? 1 : 0);
        QCOMPARE(model->firstSyncErrorUserId(), hasError ? 1 : -1);
        QCOMPARE(model->firstSyncErrorUser(), hasError ? model->findUserForAccount(state) : nullptr);
        // Removes the folder before the next data row adds the accounts again.
        _folderMan->removeFolder(folder);
    }

    void roles()
    {
        auto *model = UserModel::instance();
        addAccount(1);
        addAccount(2, true);
        const QModelIndex own = model->index(0);
        const QModelIndex link = model->index(1);
        QCOMPARE(model->data(own, UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Remove account"));
        QCOMPARE(model->data(link, UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Leave share"));
        // IdRole gives the row number, not the account id: ids "1" and "2" give 0 and 1.
        QCOMPARE(model->data(own, UserModel::IdRole).toInt(), 0);
        QCOMPARE(model->data(link, UserModel::IdRole).toInt(), 1);
        QCOMPARE(model->data(own, UserModel::CanLogoutRole).toBool(), true);
        QCOMPARE(model->data(link, UserModel::CanLogoutRole).toBool(), false);
        QCOMPARE(model->data(own, UserModel::ServerRole).toString(), _server->url().toString().remove(QStringLiteral("http://")));
        // The share token is no part of the shown address.
        QCOMPARE(model->data(link, UserModel::ServerRole).toString(), _server->url().toString().remove(QStringLiteral("http://")));
        QCOMPARE(model->data(own, UserModel::NameRole).toString(), model->findUserForAccount(AccountManager::instance()->accounts().first().data())->name());
        // An unknown role and a row outside the list both give an invalid QVariant.
        QCOMPARE(model->data(own, Qt::UserRole + 40), QVariant());
        QCOMPARE(model->data(model->index(5), UserModel::NameRole), QVariant());
        QCOMPARE(model->roleNames().value(UserModel::RemoveAccountTextRole), QByteArray("removeAccountText"));
        QCOMPARE(model->roleNames().value(UserModel::SyncStatusOkRole), QByteArray("syncStatusOk"));
        // Pins the numeric value of SyncStatusOkRole as well as its name.
        QCOMPARE(Qt::UserRole + 16, int(UserModel::SyncStatusOkRole));
    }

    // "Set status" in the account menu follows the capabilities: they arrive after the tray
    // made the account's row, on the first start and again after a restart (a new account
    // object that knows nothing yet). A binding the way the menu has it sees the change.
    void serverHasUserStatusFollowsCapabilities()
    {
        // The server must accept the setting, and the scope guard switches it off again even when
        // a check returns early.
        QVERIFY(!_server->setUserStatusApp({ { QStringLiteral("enabled"), true } }).isEmpty());
        const auto restore = qScopeGuard([this] { _server->setUserStatusApp({ { QStringLiteral("enabled"), false } }); });
        auto *model = UserModel::instance();
        // The second pass uses a new account object after removeAllAccounts, so the capabilities
        // have to arrive again for that object.
        for (const char *run : { "first start", "restart" }) {
            AccountState *state = addAccount(1);
            User *user = model->findUserForAccount(state);
            QVERIFY2(user, run);
            QQmlEngine engine;
            QQmlComponent component(&engine);
            // A QML binding like the menu's: offered is evaluated again only when user announces
            // that serverHasUserStatus changed.
            component.setData("import QtQml\nQtObject { property var user; property bool offered: user.serverHasUserStatus }", QUrl());
            std::unique_ptr<QObject> menu(component.createWithInitialProperties({ { QStringLiteral("user"), QVariant::fromValue(user) } }));
            QVERIFY2(menu, qPrintable(component.errorString()));
            // Before the connection the capabilities are not known, so the status entry is not
            // offered.
            QVERIFY2(!menu->property("offered").toBool(), run);
            // Started before the connection, so the dataChanged that follows the capabilities is
            // recorded.
            QSignalSpy rows(model, &QAbstractItemModel::dataChanged);
            TWC_TRY_VERIFY(state->isConnected());
            QVERIFY2(user->serverHasUserStatus(), run);
            QVERIFY2(menu->property("offered").toBool(), run);
            QVERIFY(model->index(0).data(UserModel::ServerHasUserStatusRole).toBool());
            QVERIFY2(std::any_of(rows.cbegin(), rows.cend(),
                         [](const QList<QVariant> &args) {
                             // Argument 2 of dataChanged is the list of changed roles.
                             return args.at(2).value<QList<int>>().contains(UserModel::ServerHasUserStatusRole);
                         }),
                run);
            // The same capabilities once more (a reconnection) announce nothing new.
            const auto before = rows.size();
            // Capabilities with the same content once more. A dataChanged naming this role after
            // this point would announce a change that did not happen.
            emit state->account()->capabilitiesChanged();
            QVERIFY(std::none_of(rows.cbegin() + before, rows.cend(), [](const QList<QVariant> &args) {
                return args.at(2).value<QList<int>>().contains(UserModel::ServerHasUserStatusRole);
            }));
            // The QML object holding the user is destroyed before the accounts are removed.
            menu.reset();
            removeAllAccounts();
        }
    }

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shortened");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << QStringLiteral("https://cloud.example.org/base") << QStringLiteral("cloud.example.org/base")
                               << QStringLiteral("https://cloud.example.org/base");
        // An address without a scheme is shown as it is and opened with https.
        QTest::newRow("without scheme") << QStringLiteral("cloud.example.org") << QStringLiteral("cloud.example.org")
                                        << QStringLiteral("https://cloud.example.org");
    }

    void serverAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, shortened);
        QFETCH(QString, opened);
        auto account = AccountFixture::makeAccount(*_server);
        account->setUrl(QUrl(url));
        account->setId(QStringLiteral("1"));
        AccountManager::instance()->addAccount(account);
        auto *model = UserModel::instance();
        model->setCurrentUserId(0);
        QCOMPARE(model->currentUserServer(), shortened);
        TestUtils::UrlRecorder recorder;
        // Opening https links goes to the recorder's open slot instead of a browser. The handler
        // is removed right away so later tests open links normally.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        model->openCurrentAccountServer();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(recorder.urls, QList<QUrl> { QUrl(opened) });
    }

    // The question box, answered by the user; with "Remove connection" the account, its
    // keychain entries and its row go, once.
    void removeThroughBox_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("remove") << true;
        QTest::newRow("cancel") << false;
    }

    void removeThroughBox()
    {
        QFETCH(bool, confirm);
        // The body runs only where runInKeyring returns true; otherwise this function returns at
        // once.
        if (!TestUtils::runInKeyring(QByteArray("removeThroughBox:" + QByteArray(QTest::currentDataTag())).constData())) {
            return;
        }
        _noKeychain.reset();
        auto *model = UserModel::instance();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        addAccount(1);
        auto *state = addAccount(2);
        const AccountPtr account = state->account();
        // An entry is written under the account's e2e key and must be readable, so that its
        // absence later shows that the removal deleted it.
        const QString key = e2eKey(account);
        QVERIFY((new KeychainChunk::WriteJob(key, "stored before"))->exec());
        QVERIFY(keychainHas(key));
        QCOMPARE(model->rowCount(), 2);
        // The box names the account as it stands when it opens: once connected, the server's
        // user information renames it ("alice" becomes "Alice"), which must not happen between
        // the box's text and the name read here.
        TWC_TRY_VERIFY(!account->davDisplayName().isEmpty());

        QString text;
        QString shownName;
        // Called when the modal box shows. It captures the text and the name, then clicks the
        // button whose text matches. If no text matched, nothing would be clicked.
        TestUtils::ModalDriver driver([&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            QVERIFY(box);
            text = box->text();
            // The name as it stands while the box shows: the server's answers may rename it later.
            shownName = account->prettyName();
            const QString wanted = confirm ? QStringLiteral("Remove connection") : QStringLiteral("Cancel");
            for (auto *button : box->buttons()) {
                if (button->text() == wanted) {
                    button->click();
                }
            }
        });
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        // Row 1 is account id 2, the one that owns the keychain entry.
        model->removeAccount(1);
        // The box must appear exactly once, whichever answer is given.
        QCOMPARE(driver.shown(), 1);
        // The box names the account in italics and HTML-escaped, for example "<i>Alice</i>".
        QVERIFY2(text.contains(QStringLiteral("<i>") + shownName.toHtmlEscaped() + QStringLiteral("</i>")), qPrintable(text));
        // On cancel, the row, the registry entry and the keychain entry all stay.
        if (!confirm) {
            QCOMPARE(model->rowCount(), 2);
            QCOMPARE(removed.size(), 0);
            QVERIFY(keychainHas(key));
            return;
        }
        // On confirm, exactly one accountRemoved follows and one row remains, which becomes
        // current. The key is polled for, because its deletion may end later.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->currentUserId(), 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        TWC_TRY_VERIFY(!keychainHas(key));
    }
};

// Provides main(), which runs the test functions in order, each of them once per data row.
QTEST_MAIN(TestUserModel)
#include "test_usermodel.moc"
