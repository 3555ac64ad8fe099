// The account page against the loopback server: its header for every account state, the quota,
// the panels, the keys, the show event and the user requests, the hover cursor, notification
// links, and the folder actions (removal, pause and resume).

#include "folderfixture.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "waiting.h"

#include "accounts/accountmanager.h"
#include "accounts/connectionvalidator.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folder.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/sslbutton.h"
#include "syncjournaldb.h"
#include "theme/ostrivatheme.h"
#include "utility.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;
using TestUtils::ModalDriver;

namespace {

// One row of the header table: the state to reach, the error lines that go with it, the message
// template, and what the page must show. A row built with no fields set is a Connected row with no
// errors.
struct HeaderRow
{
    // Connected is the default because header() neither sets nor feeds that state; it keeps the
    // state that connect() left.
    AccountState::State state = AccountState::Connected;
    // These lines follow the message in the label, each joined by "<br>". For the two error states
    // they are also the error list passed with the validator result.
    QStringList errors {};
    QString message {}; // %S: the server link, %U: the user part " as alice"
    // When true, the link in the expected text uses the colour #c1c8e6 instead of the theme's link
    // colour, and the label's style sheet must hold the #bb4d4d background.
    bool errorStyle = false;
    // Only a connected row keeps the folder rows expandable and keeps the first row expanded after
    // the state change.
    bool connected = false;
};

// Answers the first message box it meets with the button of that text and closes others.
ModalDriver::Action clickButton(const QString &text)
{
    // The text is captured by value, so the action stays usable after the caller's string is gone.
    // Windows that are not message boxes are skipped without any action.
    return [text](QWidget *window) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (!box) {
            return;
        }
        // The match is on the exact displayed text, mnemonic ampersand included, which is why the
        // pause rows pass "&Yes" and "&No".
        for (auto *button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        // QFAIL only returns from this lambda. It records the failure, but the caller goes on
        // running.
        QFAIL(qPrintable(QStringLiteral("no button ") + text));
    };
}

// One pause or resume case. busy makes Docs sync and otherSyncs makes Other sync. answer is the
// button text clicked in any message box that opens. pausedAfter and runningAfter are the expected
// states of Docs afterwards.
struct PauseRow
{
    bool busy = false;
    QString answer {};
    bool startPaused = false;
    bool otherSyncs = false;
    bool pausedAfter = false;
    bool runningAfter = false;
};

} // namespace

// These declarations let QTest::addColumn and QFETCH hold the row structs in QVariant.
Q_DECLARE_METATYPE(HeaderRow)
Q_DECLARE_METATYPE(PauseRow)

class TestAccountSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    // Points to the "Docs" folder added in init(). cleanup() clears it before resetting the
    // fixture, so it never outlives the fixture.
    Folder *_folder = nullptr;

    // A null argument falls back to the fixture's account state. A page with no state at all has
    // to be built directly, as noAccountState() does.
    std::unique_ptr<AccountSettings> makePage(AccountState *state = nullptr)
    {
        return std::make_unique<AccountSettings>(state ? state : _fx->state);
    }

    // Looks the child up by object name. When nothing matches, it returns null after a warning
    // that names the child, so a failing lookup can be traced in the log.
    template <typename T>
    static T *child(QWidget *page, const char *name)
    {
        auto *found = page->findChild<T *>(QLatin1String(name));
        if (!found) {
            qWarning("no child %s", name);
        }
        return found;
    }

    // The header is the text of the page's "connectLabel" label.
    static QString label(QWidget *page) { return child<QLabel>(page, "connectLabel")->text(); }

    // Calls the state's result slot by name through the meta-object system. This gives the state a
    // validator result without any network check. The Q_ARG type names carry the namespace so that
    // they match the registered types.
    static void feed(AccountState *state, ConnectionValidator::Status status, const QStringList &errors)
    {
        QMetaObject::invokeMethod(state, "slotConnectionValidatorResult", Q_ARG(TWC::ConnectionValidator::Status, status),
            Q_ARG(QStringList, errors));
    }

    // The spy is created before sync is enabled, so a syncFinished emitted at once is not missed.
    // Sync is turned off again afterwards, so later steps decide themselves what runs. The return
    // value tells whether the folder came to rest.
    bool runQueued(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fx->folderMan->setSyncEnabled(true);
        const bool rested = _fx->waitUntilRested(folder, finished);
        _fx->folderMan->setSyncEnabled(false);
        return rested;
    }

    // Only the page's own actions are searched, not those of its children. The first action whose
    // shortcut equals keys is returned, or null if there is none.
    static QAction *shortcutAction(QWidget *page, const QKeySequence &keys)
    {
        for (auto *action : page->actions()) {
            if (action->shortcut() == keys) {
                return action;
            }
        }
        return nullptr;
    }

private slots:
    // Each test gets a new fixture. Its sync is disabled so nothing runs until a test allows it.
    // The server holds the tree Docs/A/deep and the file A/a.txt, and the local folder "Docs" is
    // mapped to "/Docs".
    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->folderMan->setSyncEnabled(false);
        auto &server = *_fx->server;
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs")));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/A")));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/A/deep")));
        QVERIFY(server.putFile(server.user(), QStringLiteral("Docs/A/a.txt"), "alpha"));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
    }

    // The folder pointer is cleared before the fixture is destroyed.
    void cleanup()
    {
        _folder = nullptr;
        _fx.reset();
    }

    // Each template is finished in header(): %S becomes the server link, %U becomes " as " plus
    // the user, and %A becomes the application's GUI name.
    void header_data()
    {
        QTest::addColumn<HeaderRow>("row");
        const QString conn = QStringLiteral("Connected to %S%U.");
        QTest::newRow("signed out") << HeaderRow { .state = AccountState::SignedOut, .message = QStringLiteral("Signed out from %S%U.") };
        QTest::newRow("connected") << HeaderRow { .message = conn, .connected = true };
        QTest::newRow("service unavailable")
            << HeaderRow { .state = AccountState::ServiceUnavailable, .message = QStringLiteral("Server %S is temporarily unavailable.") };
        QTest::newRow("redirect") << HeaderRow { .state = AccountState::RedirectDetected,
            .message = QStringLiteral("Server %S is currently being redirected, or your connection is behind a captive portal.") };
        QTest::newRow("maintenance")
            << HeaderRow { .state = AccountState::MaintenanceMode, .message = QStringLiteral("Server %S is currently in maintenance mode.") };
        // This row is reached by feeding a Timeout result with one error line. Its template names
        // the application rather than the server.
        QTest::newRow("network error") << HeaderRow { .state = AccountState::NetworkError,
            .errors = { QStringLiteral("Host unreachable") },
            .message = QStringLiteral("Unable to connect to %A."),
            .errorStyle = true };
        // Two error lines give a three-line label, for example "Server configuration error: <app>
        // at <link>.<br>Bad status<br>Wrong version".
        QTest::newRow("configuration error") << HeaderRow { .state = AccountState::ConfigurationError,
            .errors = { QStringLiteral("Bad status"), QStringLiteral("Wrong version") },
            .message = QStringLiteral("Server configuration error: %A at %S."),
            .errorStyle = true };
        QTest::newRow("asking credentials")
            << HeaderRow { .state = AccountState::AskingCredentials, .message = QStringLiteral("Connecting to %S%U \u2026") };
        QTest::newRow("terms of service") << HeaderRow { .state = AccountState::NeedToSignTermsOfService,
            .message = QStringLiteral("You need to accept the terms of service at %S.") };
        QTest::newRow("disconnected")
            << HeaderRow { .state = AccountState::Disconnected, .message = QStringLiteral("No %A connection configured.") };
    }

    // The header's text and look per account state of a connected account; whether the folder
    // rows can be expanded and whether an expanded row is collapsed on the change.
    void header()
    {
        QFETCH(HeaderRow, row);
        auto page = makePage();
        // The padlock is checked once before connecting and once after the state change. After the
        // change it must be hidden in every row.
        auto *ssl = child<SslButton>(page.get(), "sslButton");
        // Built while disconnected, the page leaves the padlock as the form made it.
        QVERIFY(!ssl->isHidden());
        // The page is built first, so the header below comes from the page reacting to state
        // changes rather than from its constructor.
        _fx->connect();
        auto *list = page->folderList();
        QVERIFY(list->itemsExpandable());
        // The first row is expanded while connected, so the last check can see whether the state
        // change collapsed it.
        list->setExpanded(page->model()->index(0, 0), true);

        // The two error states are reached through a validator result because they carry error
        // lines. The other states are set directly, and Connected is left as connect() made it.
        if (row.state == AccountState::NetworkError) {
            feed(_fx->state, ConnectionValidator::Timeout, row.errors);
        } else if (row.state == AccountState::ConfigurationError) {
            feed(_fx->state, ConnectionValidator::ServerVersionMismatch, row.errors);
        } else if (row.state != AccountState::Connected) {
            _fx->state->setState(row.state);
        }
        // If feeding gave a different state than the row expects, the test stops here, before the
        // text comparison.
        QCOMPARE(_fx->state->state(), row.state);

        // The expected link shows the HTML-escaped account URL both as its href and as its text,
        // in the colour chosen by errorStyle.
        const QString url = Utility::escape(_fx->account->url().toString());
        const QString link = QStringLiteral("<a style='color:%1;' href=\"%2\">%2</a>").arg(
            row.errorStyle ? QStringLiteral("#c1c8e6") : QColor(OstrivaTheme().linkColor()).name(), url);
        QString expected = row.message;
        expected.replace(QStringLiteral("%S"), link)
            .replace(QStringLiteral("%U"), QStringLiteral(" as ") + _fx->server->user())
            .replace(QStringLiteral("%A"), Theme::instance()->appNameGUI());
        // The message comes first and the error lines follow, all joined by "<br>" exactly as the
        // label holds them.
        const QStringList lines = QStringList { expected } + row.errors;
        QCOMPARE(label(page.get()), lines.join(QStringLiteral("<br>")));
        const auto sheet = child<QLabel>(page.get(), "connectLabel")->styleSheet();
        // The red background appears in the style sheet only for the error rows.
        QCOMPARE(sheet.contains(QStringLiteral("background-color:#bb4d4d")), row.errorStyle);
        QCOMPARE(ssl->isHidden(), true);
        // Only the Connected row keeps the rows expandable and keeps row 0 expanded. Every other
        // state turns expansion off and collapses the row.
        QCOMPARE(list->itemsExpandable(), row.connected);
        QCOMPARE(list->isExpanded(page->model()->index(0, 0)), row.connected);
    }

    // Without an account state the page reads as not configured.
    void noAccountState()
    {
        // With a null state the header names the application and the folder rows cannot be
        // expanded.
        AccountSettings page(nullptr);
        QCOMPARE(label(&page), QStringLiteral("No %1 connection configured.").arg(Theme::instance()->appNameGUI()));
        QVERIFY(!page.folderList()->itemsExpandable());
    }

    // The text column is what must sit between the user part and the final period. With 1 GiB
    // total and 512 MiB used that is " (512 MB of 1 GB in use)". Totals of 0 and -1 give no quota
    // text. A total of -3 shows only the used amount, so 2048 bytes gives " (2 KB in use)".
    void quota_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("text");
        QTest::newRow("limited") << qint64(1) * 1024 * 1024 * 1024 << qint64(512) * 1024 * 1024 << QStringLiteral(" (512 MB of 1 GB in use)");
        QTest::newRow("zero") << qint64(0) << qint64(100) << QString();
        QTest::newRow("not computed") << qint64(-1) << qint64(100) << QString();
        QTest::newRow("unlimited") << qint64(-3) << qint64(2048) << QStringLiteral(" (2 KB in use)");
    }

    void quota()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, text);
        _fx->connect();
        auto page = makePage();
        // The slot is called directly, so the quota reaches the page without a request to the
        // server.
        QMetaObject::invokeMethod(page.get(), "slotUpdateQuota", Q_ARG(qint64, total), Q_ARG(qint64, used));
        // On failure the full label is printed. With an empty text column the label simply ends in
        // " as <user>.".
        QVERIFY2(label(page.get()).endsWith(QStringLiteral(" as ") + _fx->server->user() + text + QLatin1Char('.')), qPrintable(label(page.get())));
    }

    // The user is the display name when the server gave one, else the credentials' user.
    void userName()
    {
        _fx->connect();
        auto page = makePage();
        QVERIFY(label(page.get()).endsWith(QStringLiteral("</a> as alice.")));
        // The display name holds angle brackets, so the expected header shows them escaped.
        _fx->account->setDavDisplayName(QStringLiteral("Alice <A>"));
        // Setting the state alone is not enough here; emitting stateChanged is what makes the page
        // build its header again with the new name.
        _fx->state->setState(AccountState::Connected);
        emit _fx->state->stateChanged(AccountState::Connected);
        QVERIFY2(label(page.get()).endsWith(QStringLiteral("</a> as Alice &lt;A&gt;.")), qPrintable(label(page.get())));
    }

    // An unsupported server version adds its line; both lines show in the error style.
    void unsupportedServerVersion()
    {
        // The version is set before connecting, so the page's first header already carries the
        // unsupported line.
        _fx->account->setServerVersion(QStringLiteral("12.0.0"));
        QVERIFY(_fx->account->serverVersionUnsupported());
        _fx->connect();
        auto page = makePage();
        const auto lines = label(page.get()).split(QStringLiteral("<br>"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("Connected to ")));
        QCOMPARE(lines.at(1), QStringLiteral("The server version 12.0.0 is unsupported! Proceed at your own risk."));
        // The error background shows even though the state is Connected, because of the version
        // line.
        QVERIFY(child<QLabel>(page.get(), "connectLabel")->styleSheet().contains(QStringLiteral("#bb4d4d")));
    }

    // Texts from the server's answers show as text in the header, not as markup with links:
    // the version status.php names, and the error text of a failed check.
    void serverTextEscaped()
    {
        auto &server = *_fx->server;
        const QString markup = QStringLiteral("<b>x</b> <a href=\"https://elsewhere.example/\">y</a>");
        // Runs a real validator against the loopback server and captures its last result by
        // reference. The wait ends only once the validator object is gone. On timeout it warns
        // instead of failing, so the comparisons on the outcome report what went wrong.
        const auto check = [this] {
            QPair<ConnectionValidator::Status, QStringList> outcome { ConnectionValidator::Undefined, {} };
            auto *validator = new ConnectionValidator(_fx->stateRef);
            connect(validator, &ConnectionValidator::connectionResult, this,
                [&outcome](ConnectionValidator::Status status, const QStringList &errors) { outcome = { status, errors }; });
            const QPointer<ConnectionValidator> watch(validator);
            validator->checkServerAndAuth();
            if (!QTest::qWaitFor([&watch] { return watch.isNull(); }, TestUtils::scaledMs(30000))) {
                qWarning("the check did not end");
            }
            return outcome;
        };
        auto page = makePage();

        // The version reported by status.php starts with "12.0." and ends in markup. That makes
        // the version unsupported and carries the markup into the second header line, where it
        // must appear escaped.
        QVERIFY(server.setStatus({ { QStringLiteral("version"), QStringLiteral("12.0.") + markup } }));
        const auto connected = check();
        QCOMPARE(connected.first, ConnectionValidator::Connected);
        // The result is fed to the state by hand, since the check above only reports it.
        feed(_fx->state, connected.first, connected.second);
        QVERIFY(_fx->account->serverVersionUnsupported());
        auto lines = label(page.get()).split(QStringLiteral("<br>"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), QStringLiteral("The server version 12.0.%1 is unsupported! Proceed at your own risk.").arg(markup.toHtmlEscaped()));

        // A depth-0 PROPFIND on the DAV root answers 403 with the markup as its error message. The
        // validator reports this as Timeout, with error lines that hold the raw markup.
        TestUtils::TestServer::Fault fault;
        fault.method = "PROPFIND";
        fault.path = _fx->server->davUrl().path();
        fault.match = TestUtils::TestServer::Fault::Match::Exact;
        fault.depth = "0";
        fault.status = 403;
        fault.error = true;
        fault.message = markup;
        fault.exception = "Sabre\\DAV\\Exception\\Forbidden";
        QVERIFY(server.injectFault(fault));
        const auto failed = check();
        QCOMPARE(failed.first, ConnectionValidator::Timeout);
        QVERIFY2(failed.second.join(QLatin1Char('|')).contains(markup), qPrintable(failed.second.join(QLatin1Char('|'))));
        feed(_fx->state, failed.first, failed.second);
        QCOMPARE(_fx->state->state(), AccountState::NetworkError);
        lines = label(page.get()).split(QStringLiteral("<br>"));
        // Each error line in the header equals the validator's line with the markup escaped. No
        // '<' at all may be left in them.
        QCOMPARE(lines.mid(1), QStringList(failed.second).replaceInStrings(markup, markup.toHtmlEscaped()));
        QVERIFY(!lines.mid(1).join(QString()).contains(QLatin1Char('<')));
        server.resetFaults();
    }

    // A password in the account's address reaches neither the link, its text nor the log.
    void passwordStaysOutOfTheHeader()
    {
        // The address gets a user and a password, and the debug output of the account settings
        // category is turned on, so the log contains the page's messages.
        QUrl url = _fx->account->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("s3cretWord"));
        _fx->account->setUrl(url);
        TestUtils::LogCapture log(QString(), true);
        QLoggingCategory::setFilterRules(QStringLiteral("vantory.gui.account.settings.debug=true"));
        // The error is fed before the page is built, so the very first header already shows an
        // error state with the changed address.
        feed(_fx->state, ConnectionValidator::ServerVersionMismatch, { QStringLiteral("Host unreachable") });
        auto page = makePage();
        const QString text = label(page.get());
        // The user part of the address stays visible in the text; only the password must be
        // absent.
        QVERIFY(text.contains(QStringLiteral("alice@127.0.0.1")));
        QVERIFY(!text.contains(QStringLiteral("s3cretWord")));
        QVERIFY(log.contains(QStringLiteral("Host unreachable")));
        QVERIFY(!log.contains(QStringLiteral("s3cretWord")));
        // The header is checked again after reconnecting, since it is rebuilt on every state
        // change.
        _fx->connect();
        QVERIFY(!label(page.get()).contains(QStringLiteral("s3cretWord")));
        // Clearing the rules restores the default logging for the tests that follow.
        QLoggingCategory::setFilterRules(QString());
    }

    // At construction only the header, the folder list and (when set up) the encryption area
    // show; the hidden panels stay hidden.
    void panelsHidden()
    {
        _fx->connect();
        auto page = makePage();
        // The page is shown, because isVisible() is false for every child of a page that is not
        // shown.
        page->show();
        for (const char *name : { "fileProviderPanel", "connectionSettingsPanel", "bigFolderUi", "selectiveSyncStatus" }) {
            QVERIFY2(child<QWidget>(page.get(), name)->isHidden(), name);
        }
        QVERIFY(child<QWidget>(page.get(), "syncFoldersPanel")->isVisible());
        QVERIFY(child<QWidget>(page.get(), "accountStatus")->isVisible());
        // The page's size hint is expected to be exactly 720 pixels wide.
        QCOMPARE(page->sizeHint().width(), 720);
    }

    // F6 queues the current folder, Ctrl+F6 empties its error blacklist and invalidates its
    // directories' ETags first; without a current row both do nothing.
    void syncKeys()
    {
        _fx->connect();
        // A first full sync puts the directory records for A and A/deep into the journal, so their
        // ETags can be checked later.
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued(_folder));
        // A blacklist entry for A/a.txt is written by hand, so clearing it can be observed.
        SyncJournalErrorBlacklistRecord record;
        record._path = QStringLiteral("A/a.txt");
        record._errorString = QStringLiteral("boom");
        record._retryCount = 1;
        record._lastTryEtag = "etag";
        record._lastTryTime = 1700000100;
        record._ignoreDuration = 600;
        _folder->journalDb().setErrorBlacklistEntry(record);
        QVERIFY(_folder->journalDb().errorBlacklistEntry(record._path).isValid());

        auto page = makePage();
        auto *f6 = shortcutAction(page.get(), QKeySequence(Qt::Key_F6));
        auto *ctrlF6 = shortcutAction(page.get(), QKeySequence(Qt::CTRL | Qt::Key_F6));
        QVERIFY(f6 && ctrlF6);
        // With no current row, both actions leave the queue empty and the entry in place.
        f6->trigger();
        ctrlF6->trigger();
        QVERIFY(_fx->folderMan->scheduleQueue().isEmpty());
        QVERIFY(_folder->journalDb().errorBlacklistEntry(record._path).isValid());

        // After selecting the folder row, F6 only queues it: the blacklist entry stays and A keeps
        // its real ETag.
        page->folderList()->setCurrentIndex(page->model()->index(0, 0));
        f6->trigger();
        QCOMPARE(_fx->folderMan->scheduleQueue(), QList<Folder *> { _folder });
        QVERIFY(_folder->journalDb().errorBlacklistEntry(record._path).isValid());
        SyncJournalFileRecord dir;
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("A"), &dir) && dir.isValid());
        QVERIFY(dir._etag != "_invalid_");

        // Ctrl+F6 removes the entry and sets "_invalid_" as the ETag of A and of the nested
        // A/deep. The queue still holds the folder once, not twice.
        ctrlF6->trigger();
        QVERIFY(!_folder->journalDb().errorBlacklistEntry(record._path).isValid());
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("A"), &dir) && dir.isValid());
        QCOMPARE(dir._etag, QByteArray("_invalid_"));
        QVERIFY(_folder->journalDb().getFileRecord(QStringLiteral("A/deep"), &dir) && dir.isValid());
        QCOMPARE(dir._etag, QByteArray("_invalid_"));
        QCOMPARE(_fx->folderMan->scheduleQueue(), QList<Folder *> { _folder });
    }

    // The model holds one row more than there are folders. One folder gives two rows, which expand
    // on show; two folders give three rows, which do not.
    void showExpands_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("one folder") << 1 << true;
        QTest::newRow("two folders") << 2 << false;
    }

    // Showing the page expands the first row only while the list holds at most two rows.
    void showExpands()
    {
        QFETCH(int, folders);
        QFETCH(bool, expanded);
        _fx->connect();
        if (folders == 2) {
            QVERIFY(_fx->addFolder(QStringLiteral("Pics"), QStringLiteral("/Pics")));
        }
        auto page = makePage();
        QCOMPARE(page->model()->rowCount(), folders + 1);
        // Building the page does not expand anything; only the show event does.
        QVERIFY(!page->folderList()->isExpanded(page->model()->index(0, 0)));
        page->show();
        QCOMPARE(page->folderList()->isExpanded(page->model()->index(0, 0)), expanded);
    }

    // The user information (and with it the quota) is asked for only while the page shows.
    void userRequestsOnlyWhileShown()
    {
        // The quota is set to 1 GiB, so the label shows " of 1 GB in use" once the user
        // information has arrived.
        const QString userPath = QStringLiteral("/ocs/v1.php/cloud/user");
        QVERIFY(_fx->server->setQuota(_fx->server->user(), qint64(1) << 30));
        _fx->connect();
        auto page = makePage();
        // Requests are counted from this mark on. qWait(0) lets queued events run, so a request
        // started by the hidden page would already be counted.
        const int before = _fx->server->requestMark();
        QTest::qWait(0);
        QCOMPARE(_fx->server->requestCount("GET", userPath, before), 0);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(label(page.get()).contains(QStringLiteral(" of 1 GB in use")), TestUtils::scaledMs(15000));
        QVERIFY(_fx->server->requestCount("GET", userPath, before) >= 1);
        page->hide();
        // A new mark after hiding, so only requests made while the page is hidden count.
        const int hidden = _fx->server->requestMark();
        // Another state change would fetch again if the page still asked.
        _fx->state->setState(AccountState::Connected);
        emit _fx->state->stateChanged(AccountState::Connected);
        QTest::qWait(0);
        QCOMPARE(_fx->server->requestCount("GET", userPath, hidden), 0);
    }

    // A sub-folder whose listing brings no sub-folders loses its expand arrow, also when the
    // user expanded it: the view is told to ask the row again.
    void emptySubfolderLosesItsArrow()
    {
        // Records, per painted row, whether the view drew an arrow for children.
        class BranchRecorder : public QProxyStyle
        {
        public:
            // Each painted branch indicator adds its rectangle and whether it was drawn with a
            // children arrow.
            mutable QList<QPair<QRect, bool>> branches;
            void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override
            {
                if (element == PE_IndicatorBranch) {
                    branches.append({ option->rect, option->state.testFlag(State_Children) });
                }
                QProxyStyle::drawPrimitive(element, option, painter, widget);
            }
            // A row has an arrow if any recorded indicator with children overlaps the row's
            // vertical span.
            bool arrowAt(const QRect &row) const
            {
                return std::any_of(branches.cbegin(), branches.cend(), [&row](const auto &branch) {
                    return branch.second && branch.first.top() < row.bottom() && branch.first.bottom() > row.top();
                });
            }
        } style;

        _fx->connect();
        auto page = makePage();
        page->resize(720, 600);
        page->show();
        auto *list = page->folderList();
        // The recorder wraps the list's style until it is set back at the end.
        list->setStyle(&style);
        auto *model = page->model();
        // Waits up to 15 s (scaled) for the model to list the path. It returns an invalid index if
        // the path never appears; the wait's own result is dropped, and callers check the index
        // instead.
        const auto rowOf = [&](const char *path) {
            QModelIndex found;
            (void)QTest::qWaitFor([&] {
                found = model->indexForFolderPath(_folder, QLatin1String(path));
                return found.isValid();
            }, TestUtils::scaledMs(15000));
            return found;
        };
        // Expanding the root, then A, then deep makes the model list deep's contents.
        list->setExpanded(model->index(0, 0), true);
        list->setExpanded(rowOf("A"), true);
        const auto deep = rowOf("A/deep");
        QVERIFY(deep.isValid());
        list->setExpanded(deep, true);
        // The node's _listed flag shows that the listing of deep has come back; only then does the
        // missing child count.
        QTRY_VERIFY_WITH_TIMEOUT(model->nodeForIndex(deep) && model->nodeForIndex(deep)->_listed, TestUtils::scaledMs(15000));
        QVERIFY(!model->hasChildren(deep));

        // The old entries are dropped and the viewport is grabbed, which paints it again. So the
        // checks below use only indicators from the current state.
        style.branches.clear();
        list->viewport()->grab();
        const QRect deepRow = list->visualRect(deep);
        QVERIFY(!deepRow.isEmpty());
        // A still has an arrow because it holds deep; deep has lost its arrow even though it is
        // expanded.
        QVERIFY(style.arrowAt(list->visualRect(rowOf("A"))));
        QVERIFY(!style.arrowAt(deepRow));
        list->setStyle(nullptr);
    }

    // Over a folder row's message area and options button the pointer is a hand, elsewhere and
    // over subfolder rows an arrow.
    void hoverCursor()
    {
        _fx->connect();
        // A failed run gives the folder row its message area.
        QVERIFY(_fx->server->injectStatus("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/Docs"), 500, -1));
        _fx->folderMan->scheduleFolder(_folder);
        QVERIFY(runQueued(_folder));
        _fx->server->resetFaults();
        auto page = makePage();
        page->resize(720, 600);
        page->show();
        auto *list = page->folderList();
        auto *model = page->model();
        list->setExpanded(model->index(0, 0), true);
        // Waits until the folder row's first child is a subfolder row, so subRow is a real row.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(model->index(0, 0)) > 0 && model->itemKind(model->index(0, 0, model->index(0, 0))) == FolderStatusModel::ItemKind::SubFolderItem, TestUtils::scaledMs(15000));
        const QRect folderRow = list->visualRect(model->index(0, 0));
        const QRect subRow = list->visualRect(model->index(0, 0, model->index(0, 0)));
        const QRect button = FolderStatusDelegate::moreButtonRect(folderRow, list->layoutDirection());

        // Moves the real pointer and sends a HoverMove straight to the list, then reads the cursor
        // the list set in response.
        const auto hoverAt = [&](const QPoint &pos) {
            QCursor::setPos(list->mapToGlobal(pos));
            QHoverEvent move(QEvent::HoverMove, QPointF(pos), QPointF(list->mapToGlobal(pos)), QPointF(pos));
            QCoreApplication::sendEvent(list, &move);
            return list->cursor().shape();
        };
        QCOMPARE(hoverAt(button.center()), Qt::PointingHandCursor);
        // This point, 60 px right of the row's left edge and 5 px below its top, is neither on the
        // button nor in the message area.
        QCOMPARE(hoverAt(QPoint(folderRow.left() + 60, folderRow.top() + 5)), Qt::ArrowCursor);
        QCOMPARE(hoverAt(subRow.center()), Qt::ArrowCursor);
        // The message area can only be hit if the row has error messages and the area is more than
        // 2 px high.
        QVERIFY(!model->index(0, 0).data(FolderStatusModel::ErrorMessagesRole).toStringList().isEmpty());
        const QRect messages = FolderStatusDelegate::messagesRect(folderRow);
        QVERIFY(messages.height() > 2);
        QCOMPARE(hoverAt(messages.center()), Qt::PointingHandCursor);
    }

    // A notice link expands the folder and every ancestor of the path's row, selects it and
    // scrolls to it; an unknown path only logs.
    void notificationLink()
    {
        _fx->connect();
        auto page = makePage();
        page->show();
        auto *list = page->folderList();
        auto *model = page->model();
        // Expanding once loads A and A/deep into the model. collapseAll() then closes everything,
        // so the link itself has to expand the ancestors again.
        list->setExpanded(model->index(0, 0), true);
        QTRY_VERIFY_WITH_TIMEOUT(model->indexForFolderPath(_folder, QStringLiteral("A")).isValid(), TestUtils::scaledMs(15000));
        list->setExpanded(model->indexForFolderPath(_folder, QStringLiteral("A")), true);
        QTRY_VERIFY_WITH_TIMEOUT(model->indexForFolderPath(_folder, QStringLiteral("A/deep")).isValid(), TestUtils::scaledMs(15000));
        list->collapseAll();

        // A link is the path within the folder, then "?folder=" and the folder alias.
        QMetaObject::invokeMethod(page.get(), "slotLinkActivated", Q_ARG(QString, QStringLiteral("A/deep/?folder=Docs")));
        const auto deep = model->indexForFolderPath(_folder, QStringLiteral("A/deep"));
        QVERIFY(list->isExpanded(model->index(0, 0)));
        QVERIFY(list->isExpanded(model->indexForFolderPath(_folder, QStringLiteral("A"))));
        QCOMPARE(list->currentIndex(), deep);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(list->viewport()->rect().intersects(list->visualRect(deep)));

        TestUtils::LogCapture log(QStringLiteral("vantory.gui.account.settings"));
        QMetaObject::invokeMethod(page.get(), "slotLinkActivated", Q_ARG(QString, QStringLiteral("Nowhere?folder=Docs")));
        // An unknown path is only logged, and the current row stays deep.
        QVERIFY(log.contains(QStringLiteral("Unable to find a valid index for  \"Nowhere\"")) || log.contains(QStringLiteral("Nowhere")));
        QCOMPARE(list->currentIndex(), deep);
        // A link without a folder part changes nothing.
        QMetaObject::invokeMethod(page.get(), "slotLinkActivated", Q_ARG(QString, QStringLiteral("no folder part")));
        QCOMPARE(list->currentIndex(), deep);
    }

    void removal_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accountGoneFirst");
        QTest::addColumn<bool>("removed");
        QTest::newRow("confirmed") << QStringLiteral("Remove Folder Sync Connection") << false << true;
        QTest::newRow("cancelled") << QStringLiteral("Cancel") << false << false;
        QTest::newRow("account removed meanwhile") << QStringLiteral("Remove Folder Sync Connection") << true << false;
    }

    // Removing a folder's sync connection: gone from the registry and the settings, its files
    // stay. Cancelled, nothing changes; answered after its account went, nothing happens.
    void removal()
    {
        QFETCH(QString, answer);
        QFETCH(bool, accountGoneFirst);
        QFETCH(bool, removed);
        _fx->connect();
        // A local file is created, so the test can show that removing the sync connection does not
        // delete files.
        QVERIFY(QFile(_folder->path() + QStringLiteral("keep.txt")).open(QIODevice::WriteOnly));
        const QString localPath = _folder->path();
        auto page = makePage();
        page->show();
        page->folderList()->setCurrentIndex(page->model()->index(0, 0));
        QSignalSpy changed(page.get(), &AccountSettings::folderChanged);

        QMessageBox *box = nullptr;
        // The driver only records the box. The test clicks the answer itself, after the account's
        // folders may have been removed.
        ModalDriver driver([&](QWidget *w) { box = qobject_cast<QMessageBox *>(w); });
        QMetaObject::invokeMethod(page.get(), "slotRemoveCurrentFolder");
        QTRY_VERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Folder Sync Connection Removal"));
        if (accountGoneFirst) {
            // This removes every folder of the account while the box is still open, the way the
            // account's removal would.
            QMetaObject::invokeMethod(_fx->folderMan.get(), "slotRemoveFoldersForAccount", Q_ARG(TWC::AccountState *, _fx->state));
            QVERIFY(_fx->folderMan->map().isEmpty());
        }
        // The guard turns null once the box is destroyed, which ends the wait.
        QPointer<QMessageBox> guard(box);
        clickButton(answer)(box);
        QTRY_VERIFY(!guard);

        // folderChanged is emitted only when the removal is carried out.
        QCOMPARE(changed.size(), removed ? 1 : 0);
        QCOMPARE(_fx->folderMan->folder(QStringLiteral("Docs")) == nullptr, removed || accountGoneFirst);
        if (!accountGoneFirst) {
            // The folder's keys stay in the "Accounts" group unless it was removed. This check is
            // skipped when the account's folders were already removed.
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            QCOMPARE(settings->allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("Folders/Docs/")), !removed);
        }
        QVERIFY(QFileInfo::exists(localPath + QStringLiteral("keep.txt")));
    }

    void pauseResume_data()
    {
        QTest::addColumn<PauseRow>("row");
        QTest::newRow("idle pauses at once") << PauseRow { .pausedAfter = true };
        QTest::newRow("busy, Yes terminates and pauses") << PauseRow { .busy = true, .answer = QStringLiteral("&Yes"), .pausedAfter = true };
        QTest::newRow("busy, No keeps running") << PauseRow { .busy = true, .answer = QStringLiteral("&No"), .runningAfter = true };
        QTest::newRow("resume while another folder syncs") << PauseRow { .startPaused = true, .otherSyncs = true };
    }

    // Pausing an idle folder and resuming never ask; pausing a syncing folder asks first.
    void pauseResume()
    {
        QFETCH(PauseRow, row);
        _fx->connect();
        // A second folder, "Other", gives the resume row something else to sync.
        auto *other = _fx->addFolder(QStringLiteral("Other"), QStringLiteral("/Other"));
        QVERIFY(other);
        if (row.startPaused) {
            _folder->setSyncPaused(true);
        }
        // busy makes Docs sync, otherSyncs makes Other sync, and the idle row syncs nothing.
        auto *syncing = row.busy ? _folder : row.otherSyncs ? other : nullptr;
        if (syncing) {
            // The listing of the folder is held back, so its sync keeps running.
            QVERIFY(_fx->server->injectDelay("PROPFIND", QStringLiteral("/remote.php/dav/files/alice") + syncing->remotePath(), 4000, -1));
            // Sync stays enabled for the rest of the test, so a resumed folder could be scheduled.
            _fx->folderMan->setSyncEnabled(true);
            _fx->folderMan->scheduleFolder(syncing);
            QTRY_VERIFY_WITH_TIMEOUT(syncing->isSyncRunning(), TestUtils::scaledMs(15000));
        }
        auto page = makePage();
        page->show();
        page->folderList()->setCurrentIndex(page->model()->index(0, 0));
        // Row 0 is Docs, so the slot acts on Docs.
        QCOMPARE(page->model()->data(page->model()->index(0, 0), FolderStatusModel::AliasRole).toString(), QStringLiteral("Docs"));

        QStringList titles;
        // The rows that expect no box have an empty answer, so any box in those rows fails through
        // clickButton as well as through the title check.
        ModalDriver driver([&](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                titles << box->windowTitle();
                clickButton(row.answer)(box);
            }
        });
        // The slot toggles the current folder: it pauses Docs when Docs is not paused and resumes
        // it when it is.
        QMetaObject::invokeMethod(page.get(), "slotEnableCurrentFolder");
        if (row.busy) {
            QTRY_COMPARE(titles, QStringList { QStringLiteral("Sync Running") });
        }
        QTRY_COMPARE(_folder->syncPaused(), row.pausedAfter);
        // After "&Yes" the running sync is ended; the test waits for that before checking.
        if (row.busy && row.pausedAfter) {
            QTRY_VERIFY_WITH_TIMEOUT(!_folder->isSyncRunning(), TestUtils::scaledMs(15000));
        }
        // Only the "&No" row leaves Docs running. In the resume row Docs is resumed but does not
        // run, since Other holds the sync.
        QCOMPARE(_folder->isSyncRunning(), row.runningAfter);
        if (!row.busy) {
            QCOMPARE(titles, QStringList());
        }
        _fx->server->resetFaults();
    }
};

// QTEST_MAIN supplies the application object the widgets need. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAccountSettings)
#include "test_accountsettings.moc"
