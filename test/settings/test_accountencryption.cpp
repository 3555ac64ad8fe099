// End-to-end encryption on the account page against the loopback server: what the page sets up
// when it is made, key generation with the mnemonic shown once, forgetting the keys on this
// device, the certificate migration and "Encrypt" on a subfolder. Tests that need the keychain
// run in a child with a keyring on a private session bus; the others keep their keys in memory.

#include "folderfixture.h"
#include "colorscheme.h"
#include "e2ekeys.h"
#include "keyring.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "waiting.h"

#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "encryption/clientsideencryption.h"
#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/mnemonicdialog.h"
#include "syncjournaldb.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace TWC;
using TestUtils::ModalDriver;

namespace {

// Prefix of the server's end-to-end API. Requests counted under it show whether the client touched
// encryption on the server.
const QString e2eApi = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/");
// Panel texts for an account without keys and for keys made on another device. Rows compare the
// label with them exactly.
const QString setUpText = QStringLiteral("This account supports end-to-end encryption, but it needs to be set up first.");
const QString otherDeviceText = QStringLiteral("End-to-end encryption has been initialized on this account with another device.<br>"
                                               "Enter the unique mnemonic to have the encrypted folders synchronize on this device as well.");
// The three keychain entries, one for each suffix, that must all be written once keys exist and
// all be removed when they are forgotten.
const char *const keychainSuffixes[] = { "_e2e-certificate", "_e2e-private", "_e2e-mnemonic" };

// The account's own keychain entry, empty when it is missing.
QByteArray readKeychain(const AccountPtr &account, const char *suffix)
{
    // A missing entry reads as empty, so both absence and removal are checked by emptiness.
    return TestUtils::readAccountKeychainEntry(account, account->credentials()->user(), suffix).value_or(QByteArray());
}

// The mnemonic question of the key set-up answered from a list; nullopt once it is used up.
struct MnemonicAnswers
{
    // Handed out first to last, and each answer is removed once used.
    QStringList answers;
    // How many times the question was asked, whether or not it was answered.
    int asked = 0;

    void install(const AccountPtr &account)
    {
        ClientSideEncryption::UserPrompts prompts;
        // Counts before answering, so a test can tell the question came even when no answer was
        // left.
        prompts.askMnemonic = [this](const QString &, const QString &) -> std::optional<QString> {
            ++asked;
            return answers.isEmpty() ? std::nullopt : std::optional<QString>(answers.takeFirst());
        };
        // Token prompts decline and warnings do nothing, so no token dialog can block a test.
        prompts.askTokenPin = [](QWidget *) -> std::optional<QString> { return std::nullopt; };
        prompts.warnTokenLoginFailed = [](QWidget *) {};
        account->e2e()->setUserPrompts(prompts);
    }
};

// Where keys exist before the page is made: none, on this device, or only on the server from
// another device.
enum class Keys { None, Here, OtherDevice };

struct SetUpRow
{
    Keys keys = Keys::None;
    // Whether the account connects before the page is made.
    bool connected = true;
    // The expected panel label, empty when keys load from this device.
    QString label {};
    // Whether the panel should hold only the set-up action with its single button.
    bool setUpAction = false;
};

struct GenerateRow
{
    Keys keys = Keys::None;
    // POSTs to the encryption API are answered with 500 once the page's first check has finished.
    bool serverRefuses = false;
    bool initialized = false;
    // Mnemonic dialogs expected: one for new keys, none for keys unlocked from another device or
    // for a failed set-up.
    int mnemonicDialogs = 0;
};

struct EncryptRow
{
    // false clears the node's file id before the slot runs.
    bool fileId = true;
    // The sync status set on the folder before its subfolders are listed.
    SyncResult::Status status = SyncResult::Success;
    bool keys = true;
    QString localEntry {}; // made inside the local subfolder
    QMessageBox::StandardButton answer = QMessageBox::Ok; // of every box that asks
    int serverFault = 0; // the answer to the encryption flag
    bool removeFolder = false; // while the confirmation is open
    QStringList boxes {}; // title, or the text of a box without title
    bool encrypted = false;
    // Whether accepting the missing-keys box should start a key set-up.
    bool keyGeneration = false;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry these row types.
Q_DECLARE_METATYPE(SetUpRow)
Q_DECLARE_METATYPE(GenerateRow)
Q_DECLARE_METATYPE(EncryptRow)

class TestAccountEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // Set only by tests that keep keys in memory.
    std::unique_ptr<AccountFixture::NoKeychain> _noKeychain;
    Folder *_folder = nullptr;

    // A connected account of the server with its end-to-end capability and a folder "Docs" with
    // the empty server folder "Docs/Empty".
    bool start()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        if (!_fx->isValid()) {
            return false;
        }
        // The folder must not sync on its own. runQueued lets it run when a test asks.
        _fx->folderMan->setSyncEnabled(false);
        // The capabilities are given directly, so end-to-end support is known before connecting.
        _fx->account->setCapabilities(_fx->server->capabilities().toVariantMap());
        auto &server = *_fx->server;
        // Docs/Empty is the empty subfolder that the page lists and encrypts.
        if (!server.makeDir(server.user(), QStringLiteral("Docs")) || !server.makeDir(server.user(), QStringLiteral("Docs/Empty"))) {
            return false;
        }
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        // Fails the start when the server's capabilities lack end-to-end encryption.
        return _folder && _fx->account->capabilities().clientSideEncryptionAvailable();
    }

    // Keys made by the account's own set-up, as on a device where they were made before.
    static bool generateKeys(const AccountPtr &account)
    {
        // Generation and the mnemonic question are allowed only during this call, and both are
        // turned off before returning.
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // The spy may already hold the signal if initialize finished at once. Otherwise the wait
        // is up to a scaled 60 s, and keys must be initialized either way.
        const bool done = (!finished.isEmpty() || finished.wait(TestUtils::scaledMs(60000))) && account->e2e()->isInitialized();
        account->setAskUserForMnemonic(false);
        account->setE2eEncryptionKeysGenerationAllowed(false);
        // The keychain writes end in any order after the signal.
        return done && QTest::qWaitFor([&] { return !readKeychain(account, "_e2e-mnemonic").isEmpty(); }, TestUtils::scaledMs(20000));
    }

    // Another device of the same user: its keys on the server; its mnemonic.
    QString keysOnOtherDevice()
    {
        // A second account of the same server. Its own id keeps its settings and keychain entries
        // apart from the test account's.
        auto other = AccountFixture::makeAccount(*_fx->server);
        other->setId(QStringLiteral("other"));
        other->setCapabilities(_fx->server->capabilities().toVariantMap());
        // Empty when generation failed, and callers check for that.
        return generateKeys(other) ? other->e2e()->getMnemonic() : QString();
    }

    bool runQueued()
    {
        QSignalSpy finished(_folder, &Folder::syncFinished);
        // Scheduled first, then syncing is enabled only until the folder rests, so nothing else
        // runs between a test's steps.
        _fx->folderMan->scheduleFolder(_folder);
        _fx->folderMan->setSyncEnabled(true);
        const bool rested = _fx->waitUntilRested(_folder, finished, TestUtils::scaledMs(60000));
        _fx->folderMan->setSyncEnabled(false);
        // Only a sync that ended in Success counts as done.
        return rested && _folder->syncResult().status() == SyncResult::Success;
    }

    static QWidget *panel(QWidget *page) { return page->findChild<QWidget *>(QStringLiteral("encryptionMessage")); }
    static QString label(QWidget *page) { return page->findChild<QLabel *>(QStringLiteral("encryptionMessageLabel"))->text(); }

    // Each panel action carries its identifier in the "id" property, and the list follows the
    // actions' order.
    static QStringList actionIds(QWidget *page)
    {
        QStringList ids;
        for (const auto *action : panel(page)->actions()) {
            ids << action->property("id").toString();
        }
        return ids;
    }

    // The panel's buttons in their order, as the layout holds them.
    static QList<QPushButton *> buttons(QWidget *page)
    {
        auto *layout = page->findChild<QHBoxLayout *>(QStringLiteral("encryptionMessageButtonsLayout"));
        QList<QPushButton *> found;
        for (int i = 0; i < layout->count(); ++i) {
            // Items that are not buttons, such as spacers, are skipped.
            if (auto *button = qobject_cast<QPushButton *>(layout->itemAt(i)->widget())) {
                found << button;
            }
        }
        return found;
    }

    // Null when no button has that text.
    static QPushButton *buttonNamed(QWidget *page, const QString &text)
    {
        for (auto *button : buttons(page)) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }

    // Lists the folder's subfolders; the node of `path` ("Empty/").
    FolderStatusModel::FolderNode *listedNode(AccountSettings &page, const QString &path)
    {
        auto *model = page.model();
        const auto folderRow = model->index(0, 0);
        // Starts a server listing of the folder's subfolders if they were not fetched yet.
        if (model->canFetchMore(folderRow)) {
            model->fetchMore(folderRow);
        }
        FolderStatusModel::FolderNode *node = nullptr;
        // Polls up to a scaled 20 s, since the listing's reply arrives through the event loop.
        const bool found = QTest::qWaitFor([&] {
            node = model->nodeForIndex(model->indexForFolderPath(_folder, path));
            return node != nullptr;
        }, TestUtils::scaledMs(20000));
        return found ? node : nullptr;
    }

private slots:
    // Test mode points standard paths away from the user's own configuration and data.
    void init() { QStandardPaths::setTestModeEnabled(true); }

    void cleanup()
    {
        _folder = nullptr;
        // The fixture goes before the in-memory keychain replacement.
        _fx.reset();
        _noKeychain.reset();
    }

    void setUpOnPage_data()
    {
        QTest::addColumn<SetUpRow>("row");
        QTest::newRow("no keys") << SetUpRow { .label = setUpText, .setUpAction = true };
        // Keys on this device load without any label or action.
        QTest::newRow("keys on this device") << SetUpRow { .keys = Keys::Here };
        QTest::newRow("keys of another device") << SetUpRow { .keys = Keys::OtherDevice, .label = otherDeviceText, .setUpAction = true };
        // Without a connection the page shows the uninitialized text and offers no action.
        QTest::newRow("disconnected") << SetUpRow { .connected = false,
            .label = QStringLiteral("End-to-end encryption has not been initialized on this account.") };
    }

    // The page of a connected account loads keys that exist and never makes new ones: without
    // keys it prepares the hidden set-up action; keys of another device ask for the mnemonic.
    void setUpOnPage()
    {
        // When this returns false, the body does not run in this process. The data tag tells the
        // child which row to run.
        if (!TestUtils::runInKeyring(QByteArray("setUpOnPage:" + QByteArray(QTest::currentDataTag())).constData())) {
            return;
        }
        QFETCH(SetUpRow, row);
        QVERIFY(start());
        if (row.keys == Keys::Here) {
            QVERIFY(generateKeys(_fx->account));
        } else if (row.keys == Keys::OtherDevice) {
            QVERIFY(!keysOnOtherDevice().isEmpty());
        }
        // The server's stored encryption state for alice, read through its control endpoint, so
        // the state after the page is made can be compared with it.
        const auto before = _fx->server->request("GET", "/control/e2e?user=alice", {}, { { "X-Control-Token", _fx->server->controlToken() } }).body;
        // Any mnemonic question would find no answer and be counted. None is expected.
        MnemonicAnswers never;
        never.install(_fx->account);
        if (row.connected) {
            _fx->connect();
        }
        QSignalSpy finished(_fx->account->e2e(), &ClientSideEncryption::initializationFinished);
        // Requests from here on are counted against this mark.
        const int mark = _fx->server->requestMark();

        AccountSettings page(_fx->state);
        // Waits only in the rows where the page starts an initialization: connected and without
        // keys loaded on this device.
        if (row.connected && row.keys != Keys::Here) {
            QVERIFY(!finished.isEmpty() || finished.wait(TestUtils::scaledMs(30000)));
        }
        QCOMPARE(label(&page), row.label);
        QCOMPARE(actionIds(&page), row.setUpAction ? QStringList { QStringLiteral("setup_encryption") } : QStringList {});
        QCOMPARE(buttons(&page).size(), row.setUpAction ? 1 : 0);
        if (row.setUpAction) {
            QCOMPARE(buttons(&page).constFirst()->text(), QStringLiteral("Set up encryption"));
        }
        page.show();
        // Once shown, the panel is hidden in the rows with the set-up action and visible in the
        // others.
        QCOMPARE(panel(&page)->isHidden(), row.setUpAction);
        QCOMPARE(_fx->account->e2e()->isInitialized(), row.keys == Keys::Here);
        QCOMPARE(never.asked, 0);
        // Nothing was made or stored on the server.
        QCOMPARE(_fx->server->requestCount("POST", e2eApi, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        QCOMPARE(_fx->server->requestCount("PUT", e2eApi, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        // With local keys or no connection, no request at all reached the encryption API.
        if (row.keys == Keys::Here || !row.connected) {
            QCOMPARE(_fx->server->requestCount("", e2eApi, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        }
        const auto after = _fx->server->request("GET", "/control/e2e?user=alice", {}, { { "X-Control-Token", _fx->server->controlToken() } }).body;
        QCOMPARE(after, before);
    }

    void generate_data()
    {
        QTest::addColumn<GenerateRow>("row");
        QTest::newRow("new keys") << GenerateRow { .initialized = true, .mnemonicDialogs = 1 };
        QTest::newRow("server refuses") << GenerateRow { .serverRefuses = true };
        QTest::newRow("keys of another device") << GenerateRow { .keys = Keys::OtherDevice, .initialized = true };
    }

    // "Set up encryption": new keys show their mnemonic once in the dialog; keys of another
    // device are unlocked with the typed mnemonic and show nothing; either way the page stops
    // asking for the mnemonic afterwards, also when the set-up failed.
    void generate()
    {
        if (!TestUtils::runInKeyring(QByteArray("generate:" + QByteArray(QTest::currentDataTag())).constData())) {
            return;
        }
        QFETCH(GenerateRow, row);
        QVERIFY(start());
        MnemonicAnswers typed;
        if (row.keys == Keys::OtherDevice) {
            // The other device's mnemonic is the only answer, given when the set-up asks.
            typed.answers << keysOnOtherDevice();
            QVERIFY(!typed.answers.constFirst().isEmpty());
        }
        typed.install(_fx->account);
        _fx->connect();
        QSignalSpy finished(_fx->account->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings page(_fx->state);
        // The page's own initialization must end before the set-up button is used.
        QVERIFY(!finished.isEmpty() || finished.wait(TestUtils::scaledMs(30000)));
        if (row.serverRefuses) {
            // Injected only after that initialization, so only the set-up's requests fail.
            QVERIFY(_fx->server->injectStatus("POST", e2eApi, 500, -1) > 0);
        }

        // What the mnemonic dialog displayed, copied before the dialog is accepted.
        struct Shown
        {
            QString title, label, words, family;
            bool readOnly = false;
            Qt::Alignment alignment;
        };
        QList<Shown> shown;
        // ModalDriver hands each modal window to this callback. Only mnemonic dialogs are recorded
        // and closed with Ok.
        ModalDriver driver([&shown](QWidget *window) {
            auto *dialog = qobject_cast<MnemonicDialog *>(window);
            if (!dialog) {
                return;
            }
            auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("lineEdit"));
            shown << Shown { dialog->windowTitle(), dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), line->text(),
                line->font().family(), line->isReadOnly(), line->alignment() };
            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        });
        QSignalSpy wantsSync(_fx->account.data(), &Account::wantsFoldersSynced);
        QSignalSpy asking(_fx->account.data(), &Account::askUserForMnemonicChanged);
        auto *setUp = buttonNamed(&page, QStringLiteral("Set up encryption"));
        QVERIFY(setUp);
        setUp->click();
        // The ask flag changes twice, turning on and then back off, in every row, the failed
        // set-up included.
        QTRY_COMPARE_WITH_TIMEOUT(asking.size(), 2, TestUtils::scaledMs(60000));
        QVERIFY(!_fx->account->askUserForMnemonic());

        auto *e2e = _fx->account->e2e();
        QCOMPARE(e2e->isInitialized(), row.initialized);
        QCOMPARE(shown.size(), row.mnemonicDialogs);
        QCOMPARE(wantsSync.size(), row.initialized ? 1 : 0);
        QCOMPARE(actionIds(&page), row.initialized ? QStringList {} : QStringList { QStringLiteral("setup_encryption") });
        QTRY_COMPARE(buttons(&page).size(), row.initialized ? 0 : 1);
        // Only keys of another device make the set-up ask for a mnemonic.
        QCOMPARE(typed.asked, row.keys == Keys::OtherDevice ? 1 : 0);
        if (row.mnemonicDialogs > 0) {
            const auto &dialog = shown.constFirst();
            QCOMPARE(dialog.title, QStringLiteral("End-to-end encryption mnemonic"));
            QVERIFY(dialog.label.startsWith(QStringLiteral("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12")));
            QCOMPARE(dialog.words, e2e->getMnemonic());
            // Twelve words separated by single blanks.
            QCOMPARE(dialog.words.split(QLatin1Char(' ')).size(), 12);
            QCOMPARE(dialog.family, QStringLiteral("Monospace"));
            QVERIFY(dialog.readOnly);
            QCOMPARE(dialog.alignment, Qt::AlignCenter);
        }
        if (row.initialized) {
            // All three entries appear once keys exist. The writes may lag, so each is retried
            // with a timeout.
            for (const char *suffix : keychainSuffixes) {
                QTRY_VERIFY_WITH_TIMEOUT(!readKeychain(_fx->account, suffix).isEmpty(), TestUtils::scaledMs(20000));
            }
        }
    }

    // The whole road on one device: keys set up on the page and an empty subfolder encrypted;
    // then forgetting (refused first) empties the keychain, prepares the set-up again and the
    // next sync removes the encrypted folder here, not on the server.
    void encryptAndForget()
    {
        if (!TestUtils::runInKeyring("encryptAndForget")) {
            return;
        }
        QVERIFY(start());
        _fx->connect();
        // A first sync, so Docs/Empty exists locally and in the journal before encryption.
        QVERIFY(runQueued());
        QSignalSpy finished(_fx->account->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings page(_fx->state);
        QVERIFY(!finished.isEmpty() || finished.wait(TestUtils::scaledMs(30000)));

        // The answer given to every message box. It is changed below to refuse the forget first,
        // then accept it.
        QMessageBox::StandardButton answer = QMessageBox::Ok;
        int mnemonicDialogs = 0;
        ModalDriver driver([&](QWidget *window) {
            if (auto *dialog = qobject_cast<MnemonicDialog *>(window)) {
                ++mnemonicDialogs;
                dialog->accept();
            } else if (auto *box = qobject_cast<QMessageBox *>(window)) {
                box->button(answer)->click();
            }
        });
        buttonNamed(&page, QStringLiteral("Set up encryption"))->click();
        // Keys must be ready and the page must no longer be asking.
        QTRY_VERIFY_WITH_TIMEOUT(_fx->account->e2e()->isInitialized() && !_fx->account->askUserForMnemonic(), TestUtils::scaledMs(60000));
        QCOMPARE(mnemonicDialogs, 1);

        auto *node = listedNode(page, QStringLiteral("Empty/"));
        QVERIFY(node);
        // The slot is invoked through the meta-object, with the listed node as its argument.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotMarkSubfolderEncrypted", Q_ARG(TWC::FolderStatusModel::FolderNode *, node)));
        // Once the encryption job finished, the server folder has metadata and is unlocked again.
        TWC_TRY_VERIFY(_fx->server->e2eFolder(QStringLiteral("Docs/Empty")).hasMetadata);
        TWC_TRY_VERIFY(!_fx->server->e2eFolder(QStringLiteral("Docs/Empty")).locked);

        const QString localSecret = _folder->path() + QStringLiteral("Empty/");
        SyncJournalFileRecord record;
        // The journal already marks Empty as encrypted before the next sync.
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("Empty"), &record) && record.isE2eEncrypted());
        QVERIFY(runQueued());
        QVERIFY(QFileInfo(localSecret).isDir());

        // Cancel refuses the forget: keys and keychain entries stay.
        answer = QMessageBox::Cancel;
        QVERIFY(QMetaObject::invokeMethod(&page, "forgetEncryptionOnDeviceForAccount", Q_ARG(TWC::AccountPtr, _fx->account)));
        QVERIFY(_fx->account->e2e()->isInitialized());
        QVERIFY(!readKeychain(_fx->account, "_e2e-mnemonic").isEmpty());

        answer = QMessageBox::Ok;
        QVERIFY(QMetaObject::invokeMethod(&page, "forgetEncryptionOnDeviceForAccount", Q_ARG(TWC::AccountPtr, _fx->account)));
        // Forgetting brings back the set-up action, and later the set-up label.
        QTRY_COMPARE_WITH_TIMEOUT(actionIds(&page), QStringList { QStringLiteral("setup_encryption") }, TestUtils::scaledMs(20000));
        QCOMPARE(label(&page), setUpText);
        QVERIFY(!_fx->account->e2e()->isInitialized());
        for (const char *suffix : keychainSuffixes) {
            QVERIFY2(readKeychain(_fx->account, suffix).isEmpty(), suffix);
        }
        // The next sync removes the local copy of the encrypted folder, while the server keeps it
        // encrypted with its metadata.
        QVERIFY(runQueued());
        QVERIFY(!QFileInfo::exists(localSecret));
        const auto onServer = _fx->server->e2eFolder(QStringLiteral("Docs/Empty"));
        QVERIFY(onServer.encrypted && onServer.hasMetadata);
    }

    // The migration's action comes once however often it is asked for; its button removes the
    // panel's actions, drops the token's certificate choice and starts a key set-up.
    void migrateCertificate()
    {
        // Keys stay in memory here, so this test needs no keyring child process.
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        QVERIFY(start());
        _fx->connect();
        QSignalSpy finished(_fx->account->e2e(), &ClientSideEncryption::initializationFinished);
        AccountSettings page(_fx->state);
        QVERIFY(!finished.isEmpty() || finished.wait(TestUtils::scaledMs(30000)));
        QCOMPARE(actionIds(&page), QStringList { QStringLiteral("setup_encryption") });

        // Asked for twice, yet the action must appear once.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotE2eEncryptionCertificateNeedMigration"));
        QVERIFY(QMetaObject::invokeMethod(&page, "slotE2eEncryptionCertificateNeedMigration"));
        // Removing an id the panel does not hold leaves its actions as they are.
        QVERIFY(QMetaObject::invokeMethod(&page, "removeActionFromEncryptionMessage", Q_ARG(QString, QStringLiteral("unknown"))));
        QCOMPARE(actionIds(&page), (QStringList { QStringLiteral("setup_encryption"), QStringLiteral("migrate_certificate") }));
        // Retried, since the buttons follow the actions through the event loop.
        QTRY_COMPARE(buttons(&page).size(), 2);
        QCOMPARE(buttons(&page).at(1)->text(), QStringLiteral("Migrate certificate to a new one"));

        // A disabled action disables its button.
        panel(&page)->actions().at(1)->setEnabled(false);
        // The button reflects the change without waiting.
        QVERIFY(!buttons(&page).at(1)->isEnabled());
        panel(&page)->actions().at(1)->setEnabled(true);

        // A fingerprint is set so that the click's clearing of it can be seen.
        _fx->account->setEncryptionCertificateFingerprint("abc=");
        QSignalSpy asking(_fx->account.data(), &Account::askUserForMnemonicChanged);
        // Cleared, so only an initialization started by the click counts.
        finished.clear();
        buttons(&page).at(1)->click();
        // The click removes the actions at once, and the buttons follow.
        QVERIFY(actionIds(&page).isEmpty());
        QTRY_COMPARE(buttons(&page).size(), 0);
        QVERIFY(_fx->account->e2e()->usbTokenInformation()->sha256Fingerprint().isEmpty());
        QVERIFY(_fx->account->e2eEncryptionKeysGenerationAllowed());
        QVERIFY(!finished.isEmpty() || finished.wait(TestUtils::scaledMs(30000)));
        // The ask flag turned on and back off during the set-up the click started.
        QCOMPARE(asking.size(), 2);
        QVERIFY(!_fx->account->askUserForMnemonic());
    }

    void encrypt_data()
    {
        QTest::addColumn<EncryptRow>("row");
        const QString confirm = QStringLiteral("End-to-end Encryption");
        const QString notSetUp = QStringLiteral("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on "
                                                "this device.\nWould you like to do this now?");
        // Without a file id the folder counts as not yet synced, and the box depends on the
        // folder's sync status.
        QTest::newRow("not synced, problem") << EncryptRow { .fileId = false, .status = SyncResult::Problem,
            .boxes = { QStringLiteral("The folder has a minor sync problem. Encryption of this folder will be possible once it has synced successfully") } };
        QTest::newRow("not synced, error") << EncryptRow { .fileId = false, .status = SyncResult::Error,
            .boxes = { QStringLiteral("The folder has a sync error. Encryption of this folder will be possible once it has synced successfully") } };
        QTest::newRow("not synced") << EncryptRow { .fileId = false,
            .boxes = { QStringLiteral("Please wait for the folder to sync before trying to encrypt it.") } };
        // Missing keys bring a box that offers the set-up. Ok starts it and Cancel does nothing.
        QTest::newRow("keys missing, cancel") << EncryptRow { .keys = false, .answer = QMessageBox::Cancel, .boxes = { notSetUp } };
        QTest::newRow("keys missing, ok") << EncryptRow { .keys = false, .boxes = { notSetUp }, .keyGeneration = true };
        const QString full = QStringLiteral("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, then encrypt it.");
        QTest::newRow("a file inside") << EncryptRow { .localEntry = QStringLiteral("a.txt"), .boxes = { full } };
        // Any entry counts, hidden ones too.
        QTest::newRow("a hidden file inside") << EncryptRow { .localEntry = QStringLiteral(".hidden"), .boxes = { full } };
        QTest::newRow("empty") << EncryptRow { .boxes = { confirm }, .encrypted = true };
        QTest::newRow("empty, not confirmed") << EncryptRow { .answer = QMessageBox::Cancel, .boxes = { confirm } };
        // The confirmation is accepted, but the server's 500 brings a Warning box.
        QTest::newRow("server error") << EncryptRow { .serverFault = 500, .boxes = { confirm, QStringLiteral("Warning") } };
        // The folder is removed while the confirmation is open, so the job finds no folder.
        QTest::newRow("folder removed meanwhile")
            << EncryptRow { .removeFolder = true, .boxes = { confirm, QStringLiteral("Encryption failed") } };
    }

    // "Encrypt" on an empty top subfolder checks, asks and marks the server folder; every check
    // that fails stops with its box before anything reaches the server's encryption API.
    void encrypt()
    {
        QFETCH(EncryptRow, row);
        _noKeychain = std::make_unique<AccountFixture::NoKeychain>();
        QVERIFY(start());
        _fx->connect();
        QVERIFY(runQueued());
        if (row.keys) {
            // Keys are put straight into memory, without going through the page's set-up.
            TestUtils::setUpEncryption(_fx->account);
        }
        if (!row.localEntry.isEmpty()) {
            // Opening the file for writing creates it, even though it stays empty.
            QFile entry(_folder->path() + QStringLiteral("Empty/") + row.localEntry);
            QVERIFY(entry.open(QIODevice::WriteOnly));
        }
        AccountSettings page(_fx->state);
        // A change of the folder's state lists its subfolders anew: first the state, then the list.
        FolderFixture::setSyncResult(_folder, row.status);
        auto *node = listedNode(page, QStringLiteral("Empty/"));
        QVERIFY(node);
        // Before any row changes it, the node's file id matches the server folder's.
        QCOMPARE(node->_fileId, _fx->server->e2eFolder(QStringLiteral("Docs/Empty")).fileId);
        if (!row.fileId) {
            node->_fileId.clear();
        }
        if (row.serverFault) {
            const auto fileId = QString::fromLatin1(node->_fileId);
            // Only the request that sets the encryption flag for this folder's id fails.
            QVERIFY(_fx->server->injectStatus("PUT", e2eApi + QStringLiteral("api/v2/encrypted/") + fileId, row.serverFault) > 0);
        }

        QStringList boxes;
        ModalDriver driver([&](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                return;
            }
            // Records the title when there is one, else the text, matching how the rows list their
            // boxes.
            boxes << (box->windowTitle().isEmpty() ? box->text() : box->windowTitle());
            if (box->windowTitle() == QLatin1String("Warning")) {
                // The failure box is captured in both looks.
                QVERIFY(GuiTest::screenshotInBothLooks(box, QStringLiteral("settings-encrypt-failed")));
            }
            // The confirmation is the box whose text is this heading. Its icon, buttons and
            // warning are checked here.
            if (box->text() == QLatin1String("End-to-end Encryption")) {
                QCOMPARE(box->icon(), QMessageBox::Warning);
                QCOMPARE(box->button(QMessageBox::Ok)->text(), QStringLiteral("Encrypt folder"));
                QCOMPARE(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Do not encrypt folder"));
                QVERIFY(box->informativeText().contains(QStringLiteral("This process is not reversible.")));
                // Removing the folder inside the callback means the job finds it gone once the
                // answer is given.
                if (row.removeFolder) {
                    _fx->folderMan->removeFolder(_folder);
                    _folder = nullptr;
                }
            }
            // A box without the row's button gets Ok instead.
            auto *button = box->button(row.answer);
            (button ? button : box->button(QMessageBox::Ok))->click();
        });
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
        QSignalSpy asking(_fx->account.data(), &Account::askUserForMnemonicChanged);
        const int mark = _fx->server->requestMark();
        // Listings of Docs/ since the mark, so a listing made after the job can be detected.
        const int listings = _fx->server->requestCount("PROPFIND", _fx->server->davUrl().path() + QStringLiteral("Docs/"), mark);

        QVERIFY(QMetaObject::invokeMethod(&page, "slotMarkSubfolderEncrypted", Q_ARG(TWC::FolderStatusModel::FolderNode *, node)));
        TWC_TRY_COMPARE(boxes, row.boxes);

        // The job ran when a second box followed the confirmation, or when the folder ended up
        // encrypted.
        const bool jobRan = row.boxes.size() > 1 || row.encrypted;
        if (jobRan && !row.removeFolder) {
            // The job ended: the subfolder list is asked for again and shows the new state.
            TWC_TRY_VERIFY(_fx->server->requestCount("PROPFIND", _fx->server->davUrl().path() + QStringLiteral("Docs/"), mark) > listings);
            auto *model = page.model();
            const auto listedAgain = [&] {
                const auto *again = model->nodeForIndex(model->indexForFolderPath(_folder, QStringLiteral("Empty/")));
                return again && again->_encrypted == row.encrypted;
            };
            TWC_TRY_VERIFY(listedAgain());
        } else {
            // Lets queued events run, so any request the slot had started would be counted.
            QCoreApplication::processEvents();
            QCOMPARE(_fx->server->requestCount("", e2eApi, mark, TestUtils::TestServer::PathMatch::Prefix), 0);
        }
        // The server's flag matches the row: set only after a confirmed and successful job.
        QCOMPARE(_fx->server->e2eFolder(QStringLiteral("Docs/Empty")).encrypted, row.encrypted);
        if (row.removeFolder) {
            // The job reports the missing folder in the settings log.
            QVERIFY(log.contains(QStringLiteral("Could not encrypt folder because folder")));
        }
        if (row.keyGeneration) {
            // Accepting the missing-keys box starts the set-up: the ask flag turns on and then
            // off.
            TWC_TRY_COMPARE(asking.size(), 2);
            QVERIFY(_fx->account->e2eEncryptionKeysGenerationAllowed());
        } else {
            QCOMPARE(asking.size(), 0);
        }
        // No row leaves the page still asking for the mnemonic.
        QVERIFY(!_fx->account->askUserForMnemonic());
    }
};

// A full application, which the page, dialogs and message boxes need.
QTEST_MAIN(TestAccountEncryption)
#include "test_accountencryption.moc"
