// The embedded web login: the result URL and Accept-Language rules, and under Xvfb the real web
// engine against the loopback TLS server's login form, in the wizard (page 6) and in the
// re-login dialog.

#include "wizardfixture.h"

#include "accounts/accountstate.h"
#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "desktopsession.h"
#include "folders/folder.h"
#include "modaldriver.h"
#include "qmltestloader.h"
#include "synctree.h"
#include "urlrecorder.h"
#include "utility.h"
#include "waiting.h"
#include "wizard/webview.h"
#include "wizard/webviewpageurlschemehandler.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace TWC;
using WizardFixture::Fixture;

namespace {

struct ResultRow
{
    QString url = {};
    QString user = {};
    QString password = {};
    QString server = {};
};

// What the user did with a message box: its texts, and the button pressed.
struct Answered
{
    QString title;
    QString text;
    QString informativeText;
};

const TestUtils::DesktopOptions webEngineDesktop { .webEngine = true };

// Runs a script in the page and waits for its value.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, TestUtils::scaledMs(20000))) {
        return {};
    }
    return result;
}

// Waits until the page shows the server's login form.
bool showsLoginForm(QWebEnginePage *page)
{
    return QTest::qWaitFor([&] { return evaluate(page, QStringLiteral("document.getElementById('login') !== null")).toBool(); }, TestUtils::scaledMs(30000));
}

WebFlowCredentialsDialog *visibleDialog()
{
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<WebFlowCredentialsDialog *>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

void submitLogin(QWebEnginePage *page, const QString &user, const QString &password)
{
    evaluate(page,
        QStringLiteral("document.getElementById('user').value = %1; document.getElementById('password').value = %2; "
                       "document.getElementById('login').submit(); true")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray { user }).toJson(QJsonDocument::Compact).mid(1).chopped(1)),
                QString::fromUtf8(QJsonDocument(QJsonArray { password }).toJson(QJsonDocument::Compact).mid(1).chopped(1))));
}

} // namespace

Q_DECLARE_METATYPE(ResultRow)

class TestWizardWebView : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fixture> _f;
    TestUtils::UrlRecorder _recorder;
    QList<Answered> _answered;
    // Whether the certificate question is answered Yes.
    bool _trustCertificate = true;
    std::unique_ptr<TestUtils::ModalDriver> _driver;

    // Plays the user of every message box: notes it and answers it.
    void answerMessageBoxes()
    {
        _driver = std::make_unique<TestUtils::ModalDriver>([this](QWidget *window) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box) {
                return;
            }
            _answered += Answered { box->windowTitle(), box->text(), box->informativeText() };
            if (box->button(QMessageBox::Yes)) {
                box->button(_trustCertificate ? QMessageBox::Yes : QMessageBox::No)->click();
            } else {
                box->button(QMessageBox::Ok)->click();
            }
        });
    }

    // The wizard on page 6 with the server's login form loaded, or null.
    QWebEnginePage *wizardOnWebLogin(TallowinWizard **wizardOut, const QString &address = {})
    {
        auto *wizard = _f->start();
        if (!wizard) {
            return nullptr;
        }
        wizard->show();
        Fixture::enterAddress(wizard, address.isEmpty() ? _f->typedAddress() : address);
        if (!QTest::qWaitFor([&] { return wizard->currentId() == TallowinWizard::PageWebView; }, TestUtils::scaledMs(30000))) {
            qWarning() << "the wizard went to page" << wizard->currentId();
            return nullptr;
        }
        auto *view = wizard->findChild<QWebEngineView *>();
        if (!view || !showsLoginForm(view->page())) {
            return nullptr;
        }
        *wizardOut = wizard;
        return view->page();
    }

    int securityWarnings() const
    {
        return int(std::count_if(_answered.begin(), _answered.end(), [](const Answered &a) { return a.title == QLatin1String("Security warning"); }));
    }

private slots:
    void init()
    {
        _f = std::make_unique<Fixture>();
        QVERIFY(_f->isValid());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &_recorder, "open");
        _recorder.urls.clear();
        _answered.clear();
        _trustCertificate = true;
        // A server of version 15 asks for the web-view login.
        QVERIFY(_f->server->setStatus({ { QStringLiteral("version"), QStringLiteral("15.0.4.0") },
            { QStringLiteral("versionstring"), QStringLiteral("15.0.4") } }));
    }
    void cleanup()
    {
        _driver.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        _f.reset();
    }

    void testResultUrl_data()
    {
        QTest::addColumn<ResultRow>("row");
        QTest::newRow("in order") << ResultRow { .url = QStringLiteral("vy://login/server:https://cloud.example.org/sub&user:alice&password:secret"),
            .user = QStringLiteral("alice"), .password = QStringLiteral("secret"), .server = QStringLiteral("https://cloud.example.org/sub") };
        QTest::newRow("any order, extra parts") << ResultRow { .url = QStringLiteral("vy://login/password:pw&x:1&user:bob&&server:https://h.example&junk"),
            .user = QStringLiteral("bob"), .password = QStringLiteral("pw"), .server = QStringLiteral("https://h.example") };
        QTest::newRow("a repeated kind") << ResultRow { .url = QStringLiteral("vy://login/user:first&server:https://h.example&user:second&password:p"),
            .user = QStringLiteral("second"), .password = QStringLiteral("p"), .server = QStringLiteral("https://h.example") };
        QTest::newRow("no user part") << ResultRow { .url = QStringLiteral("vy://login/server:https://h.example&password:p"),
            .user = QString(), .password = QStringLiteral("p"), .server = QStringLiteral("https://h.example") };
        QTest::newRow("plus and percent") << ResultRow { .url = QStringLiteral("vy://login/server:https://h.example&user:john+doe%2540x&password:a%2526b+c"),
            .user = QStringLiteral("john doe@x"), .password = QStringLiteral("a&b c"), .server = QStringLiteral("https://h.example") };
        QTest::newRow("server without scheme") << ResultRow { .url = QStringLiteral("vy://login/server:h.example:8443&user:a&password:p"),
            .user = QStringLiteral("a"), .password = QStringLiteral("p"), .server = QStringLiteral("https://h.example:8443") };
        QTest::newRow("http kept") << ResultRow { .url = QStringLiteral("vy://login/server:http://h.example&user:a&password:p"),
            .user = QStringLiteral("a"), .password = QStringLiteral("p"), .server = QStringLiteral("http://h.example") };
        QTest::newRow("upper-case keys ignored") << ResultRow { .url = QStringLiteral("vy://login/SERVER:https://x&User:a&PASSWORD:p&server:https://h.example"),
            .user = QString(), .password = QString(), .server = QStringLiteral("https://h.example") };
        QTest::newRow("nothing") << ResultRow { .url = QStringLiteral("vy://login/"), .server = QStringLiteral("https://") };
    }
    void testResultUrl()
    {
        QFETCH(ResultRow, row);
        const auto result = WebViewPageUrlSchemeHandler::parse(QUrl(row.url));
        QCOMPARE(result.user, row.user);
        QCOMPARE(result.password, row.password);
        QCOMPARE(result.server, row.server);
    }

    // The login page's requests carry the Accept-Language of the locale the program runs in.
    void testAcceptLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("C") << QStringLiteral("C") << QByteArray("en,*");
        QTest::newRow("en_GB") << QStringLiteral("en_GB") << QByteArray("en-GB,*");
        QTest::newRow("fr_FR") << QStringLiteral("fr_FR") << QByteArray("fr-FR,en,*");
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << QByteArray("de-DE,en,*");
    }
    void testAcceptLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, expected);
        auto options = webEngineDesktop;
        options.environment = { { QStringLiteral("LC_ALL"), locale == QLatin1String("C") ? locale : locale + QStringLiteral(".UTF-8") },
            { QStringLiteral("LANGUAGE"), QString() } };
        if (!TestUtils::runOnDesktop((QByteArray("testAcceptLanguage:") + QTest::currentDataTag()).constData(), options)) {
            return;
        }
        QCOMPARE(QLocale::system().name(), locale);
        answerMessageBoxes();
        WebView view;
        view.show();
        view.setUrl(QUrl(Utility::trailingSlashPath(_f->server->url().toString()) + QStringLiteral("index.php/login/flow")));
        auto *page = view.findChild<QWebEngineView *>()->page();
        QVERIFY(showsLoginForm(page));
        QCOMPARE(page->profile()->httpAcceptLanguage().toUtf8(), expected);
        const auto form = _f->server->recordedRequestsTo("GET", QStringLiteral("/index.php/login/flow"));
        QVERIFY(!form.isEmpty());
        // The engine weighs the languages after the first ("en;q=0.9"): the list is compared without.
        QByteArrayList sent;
        for (const auto &language : form.first().header("Accept-Language").split(',')) {
            sent += language.split(';').first().trimmed();
        }
        QCOMPARE(sent.join(','), expected);
    }

    // On page 6 the wizard grows to twice its size where the screen has room for it, else to one
    // and a half times, else it stays; it is centred again when it grew. Going back restores
    // the size it had.
    void testWizardSize_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("twice") << QStringLiteral("1920x1080x24") << QSize(1252, 920);
        QTest::newRow("one and a half") << QStringLiteral("1280x800x24") << QSize(939, 690);
        QTest::newRow("neither") << QStringLiteral("900x600x24") << QSize(626, 460);
    }
    void testWizardSize()
    {
        QFETCH(QString, screen);
        QFETCH(QSize, expected);
        auto options = webEngineDesktop;
        options.screen = screen;
        if (!TestUtils::runOnDesktop((QByteArray("testWizardSize:") + QTest::currentDataTag()).constData(), options)) {
            return;
        }
        answerMessageBoxes();
        auto *wizard = _f->start();
        QVERIFY(wizard);
        const QSize saved = wizard->size();
        QCOMPARE(saved, QSize(626, 460));
        // The frame's fixed size would bound what the page asks for. A minimum other than the
        // one the wizard set keeps the wizard from growing with its pages' contents.
        wizard->setMinimumSize(1, 1);
        wizard->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        wizard->show();
        const QPoint aside(10, 10);
        wizard->move(aside);
        TWC_TRY_COMPARE(wizard->pos(), aside);
        const QPoint centre = wizard->screen()->geometry().center();
        const auto centred = [&](QSize size) { return QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2); };

        Fixture::enterAddress(wizard, _f->typedAddress());
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageWebView));
        QCOMPARE(wizard->size(), expected);
        TWC_TRY_COMPARE(wizard->pos(), expected == saved ? aside : centred(expected));

        wizard->back();
        QCOMPARE(wizard->size(), saved);
        TWC_TRY_COMPARE(wizard->pos(), centred(saved));
    }

    // The server asks for the web-view login: page 6 loads the login form (after the user
    // trusted the test server's certificate), the form's result gives the credentials, the
    // account is saved and its folder syncs. No file keeps the app password.
    void testWebViewLoginEndToEnd()
    {
        if (!TestUtils::runOnDesktop("testWebViewLoginEndToEnd", webEngineDesktop)) {
            return;
        }
        WizardFixture::SecretLog log;
        answerMessageBoxes();
        QVERIFY(_f->server->putFile(_f->server->user(), QStringLiteral("welcome.txt"), "hello"));
        TallowinWizard *wizard = nullptr;
        auto *page = wizardOnWebLogin(&wizard);
        QVERIFY(page);
        QVERIFY(!_answered.isEmpty());
        QCOMPARE(_answered.first().text, QStringLiteral("Invalid certificate detected"));
        QCOMPARE(_answered.first().informativeText, QStringLiteral("The host \"127.0.0.1\" provided an invalid certificate. Continue?"));
        QDir().mkpath(TestUtils::QmlTestLoader::screenshotFolder());
        wizard->grab().save(QDir(TestUtils::QmlTestLoader::screenshotFolder()).filePath(QStringLiteral("wizard-webview-page.png")));

        const auto form = _f->server->recordedRequestsTo("GET", QStringLiteral("/index.php/login/flow"));
        QVERIFY(!form.isEmpty());
        QCOMPARE(form.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(form.first().header("User-Agent"), Utility::userAgentString());
        QVERIFY2(form.first().header("Accept-Language").startsWith(WebView::acceptLanguage(QLocale::system().name()).split(',').first()),
            form.first().header("Accept-Language").constData());

        submitLogin(page, _f->server->user(), _f->server->password());
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
        const auto posts = _f->server->recordedRequestsTo("POST", QStringLiteral("/index.php/login/flow"));
        QCOMPARE(posts.size(), 1);
        QVERIFY(!posts.first().hasHeader("OCS-APIREQUEST"));
        const auto issued = _f->server->appPasswords();
        QCOMPARE(issued.size(), 1);

        auto *finish = wizard->button(QWizard::FinishButton);
        TWC_TRY_VERIFY(finish->isEnabled());
        finish->click();
        QTRY_VERIFY_WITH_TIMEOUT(_f->receiver.result.has_value(), TestUtils::scaledMs(20000));
        QCOMPARE(*_f->receiver.result, 1);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first()->account()->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(accounts.first()->account()->credentials()->password(), issued.first().password);

        auto *state = accounts.first().data();
        state->checkConnectivity();
        TWC_TRY_COMPARE(state->state(), AccountState::Connected);
        auto *folder = _f->folderMan->map().first();
        QSignalSpy synced(folder, &Folder::syncFinished);
        _f->folderMan->setSyncEnabled(true);
        _f->folderMan->scheduleFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!synced.isEmpty(), TestUtils::scaledMs(60000));
        QCOMPARE(WizardFixture::readAll(folder->path() + QStringLiteral("welcome.txt")), QByteArray("hello"));

        bool anyFile = false;
        const auto holding = log.filesHolding({ _f->configFolder() }, { _f->server->password(), issued.first().password }, &anyFile);
        QVERIFY(anyFile);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
    }

    // A user name and password typed into the address are no part of the web login: neither
    // reaches a log on the way to the login page and back, while the log is at its fullest.
    void testCredentialsInTheAddress()
    {
        if (!TestUtils::runOnDesktop("testCredentialsInTheAddress", webEngineDesktop)) {
            return;
        }
        WizardFixture::SecretLog log;
        answerMessageBoxes();
        const QString typedPassword = QStringLiteral("typed-into-the-address-4711");
        QUrl typed = _f->server->url();
        typed.setUserName(_f->server->user());
        typed.setPassword(typedPassword);
        TallowinWizard *wizard = nullptr;
        auto *page = wizardOnWebLogin(&wizard, typed.toString());
        QVERIFY(page);
        submitLogin(page, _f->server->user(), _f->server->password());
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageAdvancedSetup));
        QCOMPARE(wizard->pendingAccount()->url(), _f->server->url());

        bool anyFile = false;
        const auto holding = log.filesHolding({ _f->configFolder() }, { typedPassword }, &anyFile);
        QVERIFY(anyFile);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
    }

    // What the login page may not do: follow a plain-http link from https, keep new windows,
    // or hand over a result for a server without https; and a certificate the user refuses
    // stops the load.
    void testNavigation()
    {
        if (!TestUtils::runOnDesktop("testNavigation", webEngineDesktop)) {
            return;
        }
        answerMessageBoxes();
        _trustCertificate = false;
        auto *wizard = _f->start();
        QVERIFY(wizard);
        wizard->show();
        Fixture::enterAddress(wizard, _f->typedAddress());
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageWebView));
        auto *view = wizard->findChild<QWebEngineView *>();
        QVERIFY(view);
        TWC_TRY_VERIFY(!_answered.isEmpty());
        QCOMPARE(_answered.first().text, QStringLiteral("Invalid certificate detected"));
        TWC_TRY_VERIFY(!view->page()->isLoading());
        QVERIFY(!evaluate(view->page(), QStringLiteral("document.getElementById('login') !== null")).toBool());
        QVERIFY(_f->server->recordedRequestsTo("GET", QStringLiteral("/index.php/login/flow")).isEmpty());

        // The user trusts it when asked again.
        _trustCertificate = true;
        view->page()->triggerAction(QWebEnginePage::Reload);
        QVERIFY(showsLoginForm(view->page()));

        const QUrl loginPage = view->page()->url();
        evaluate(view->page(), QStringLiteral("document.getElementById('httpLink').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(securityWarnings(), 1, TestUtils::scaledMs(20000));
        QCOMPARE(_answered.last().text,
            QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator"));
        QCOMPARE(view->page()->url(), loginPage);

        evaluate(view->page(), QStringLiteral("document.getElementById('blankLink').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(_recorder.urls.size(), 1, TestUtils::scaledMs(20000));
        QCOMPARE(_recorder.urls.last().path(), QStringLiteral("/index.php/login/flow/help"));
        evaluate(view->page(), QStringLiteral("document.getElementById('openWindow').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(_recorder.urls.size(), 2, TestUtils::scaledMs(20000));
        QCOMPARE(_recorder.urls.last().path(), QStringLiteral("/index.php/login/flow/popup"));
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageWebView));
        QCOMPARE(view->page()->url(), loginPage);

        // A result that names a plain-http server is refused on an https login page.
        const QUrl accountUrl = wizard->pendingAccount()->url();
        QVERIFY(_f->server->shapeWebViewLogin({ { QStringLiteral("server"), QStringLiteral("http") } }));
        QSignalSpy connectTo(wizard, &TallowinWizard::connectToTWUrl);
        submitLogin(view->page(), _f->server->user(), _f->server->password());
        QTRY_COMPARE_WITH_TIMEOUT(securityWarnings(), 2, TestUtils::scaledMs(20000));
        QVERIFY(connectTo.isEmpty());
        QCOMPARE(wizard->pendingAccount()->url(), accountUrl);
        QCOMPARE(wizard->currentId(), int(TallowinWizard::PageWebView));
    }

    // With the browser login forced, page 6 is not there and the same server gets the
    // browser login.
    void testForcedBrowserLogin()
    {
        ConfigFile().setForceLoginV2(true);
        auto *wizard = _f->start();
        QVERIFY(wizard);
        QVERIFY(!wizard->pageIds().contains(TallowinWizard::PageWebView));
        Fixture::enterAddress(wizard, _f->typedAddress());
        TWC_TRY_COMPARE(wizard->currentId(), int(TallowinWizard::PageBrowserLogin));
        ConfigFile().setForceLoginV2(false);
    }

    // An account of a server that asks for the web-view login gets the re-login dialog with
    // the web view on its login page; logging in there connects it again.
    void testWebViewRelogin()
    {
        if (!TestUtils::runOnDesktop("testWebViewRelogin", webEngineDesktop)) {
            return;
        }
        answerMessageBoxes();
        QVERIFY(_f->server->setWebroot(QStringLiteral("/cloud")));
        auto account = Account::create();
        QUrl url = _f->server->url();
        url.setPath(QStringLiteral("/cloud"));
        account->setUrl(url);
        account->setDavUser(_f->server->user());
        account->setCredentials(new WebFlowCredentials(_f->server->user(), _f->server->password()));
        auto *state = AccountManager::instance()->addAccount(account);
        state->checkConnectivity();
        TWC_TRY_COMPARE(state->state(), AccountState::Connected);

        QVERIFY(_f->server->revokePassword(_f->server->user()));
        state->checkConnectivity();
        QPointer<WebFlowCredentialsDialog> dialog;
        TWC_TRY_VERIFY((dialog = visibleDialog()));
        auto *view = dialog->findChild<QWebEngineView *>();
        QVERIFY(view);
        QVERIFY(showsLoginForm(view->page()));
        QCOMPARE(view->page()->url().path(), QStringLiteral("/cloud/index.php/login/flow"));
        QDir().mkpath(TestUtils::QmlTestLoader::screenshotFolder());
        dialog->grab().save(QDir(TestUtils::QmlTestLoader::screenshotFolder()).filePath(QStringLiteral("relogin-webview-dialog.png")));

        // The revoked password no longer logs in; the new one does.
        QVERIFY(_f->server->setPassword(_f->server->user(), QStringLiteral("renewed-secret")));
        submitLogin(view->page(), _f->server->user(), QStringLiteral("renewed-secret"));
        TWC_TRY_VERIFY(!dialog);
        TWC_TRY_COMPARE(state->state(), AccountState::Connected);
        QCOMPARE(account->credentials()->password(), _f->server->appPasswords().last().password);
    }
};

int main(int argc, char **argv)
{
    // The engine takes the login's result scheme only before it starts.
    WebView::registerScheme();
    QApplication app(argc, argv);
    TestWizardWebView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wizardwebview.moc"
