/*
 * Qt Test cases for the SslButton widget. Each case builds a connected AccountState with
 * connectedState, passes it to updateAccountState, and then emits the menu's aboutToShow through
 * openMenu so the button fills its menu. The results are read back as action texts, rendered icon
 * images and the label text inside each certificate's sub-menu. The four certificates are made
 * once in initTestCase and shared by all cases: a CA root, an intermediate signed by it, a leaf
 * signed by the intermediate, and one that has only a unit. RecordingTranslator reports the
 * translation context each string was looked up in, and LogCapture counts the messages of one
 * logging category.
 */
#include "accounts/accountstate.h"
#include "settings/sslbutton.h"

#include "account/account.h"
#include "logcapture.h"
#include "networkfixture.h"
#include "recordingtranslator.h"
#include "tlscertificates.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>
#include <QWidgetAction>

using namespace TWC;
using TestUtils::Tls::MadeCertificate;

namespace {

// An account in the state the button reads: connected, with the TLS record of its last check.
AccountStatePtr connectedState(const QString &scheme)
{
    auto account = Account::create();
    // A closed loopback port: nothing the state might start leaves the machine.
    account->setUrl(QUrl(scheme + QStringLiteral("://127.0.0.1:9")));
    account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    // The menu's first entry is built from this value, as "Server version: 31.0.2".
    account->setServerVersion(QStringLiteral("31.0.2"));
    AccountStatePtr state(new AccountState(account));
    // The button is visible only for a Connected state; hiddenWithoutAConnectedAccount switches it
    // to Disconnected to see it hide.
    state->setState(AccountState::Connected);
    return state;
}

// Keeps one entry per action in menu order, so comparing the list also checks the count and the
// order of the entries.
QStringList texts(const QMenu *menu)
{
    QStringList result;
    const auto actions = menu->actions();
    for (const auto *action : actions) {
        result.append(action->text());
    }
    return result;
}

// QIcon has no equality, so both icons are drawn at 32x32 and the resulting images are compared
// pixel for pixel.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(32, 32)).toImage();
}

// Expects a sub-menu that holds exactly one QWidgetAction whose default widget is a QLabel. Any
// other shape gives an empty string, so the contains checks fail instead of dereferencing a
// missing object.
QString detailsOf(const QAction *certificateAction)
{
    const QMenu *subMenu = certificateAction->menu();
    if (!subMenu || subMenu->actions().size() != 1) {
        return {};
    }
    const auto *widgetAction = qobject_cast<QWidgetAction *>(subMenu->actions().constFirst());
    const auto *label = widgetAction ? qobject_cast<QLabel *>(widgetAction->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestSslButton : public QObject
{
    Q_OBJECT

    MadeCertificate _root;
    MadeCertificate _intermediate;
    MadeCertificate _leaf;
    MadeCertificate _unitOnly;

    // Emitting aboutToShow directly runs the button's menu-filling code without exec(), which
    // would block in a popup.
    static void openMenu(SslButton &button) { emit button.menu()->aboutToShow(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so accounts created here do not touch
        // the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        _root = TestUtils::Tls::makeCertificate(
            {.commonName = QStringLiteral("Test Root"), .organization = QStringLiteral("Test Org"), .isCa = true});
        _intermediate = TestUtils::Tls::makeCertificate(
            {.commonName = QStringLiteral("Test Intermediate"), .organization = QStringLiteral("Test Org"), .isCa = true},
            &_root);
        // The angle brackets in the CN and the ampersand in the organization check HTML escaping;
        // the details must show cloud&lt;1&gt;.example and A &amp; B.
        _leaf = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("cloud<1>.example"),
                                               .organization = QStringLiteral("A & B"),
                                               .country = QStringLiteral("FI"),
                                               .dnsNames = {QStringLiteral("cloud.example"), QStringLiteral("www.cloud.example")},
                                               .serial = 4711},
            &_intermediate);
        // With no common name, the menu has to fall back to the unit for its title (see
        // menuEdgeCases).
        _unitOnly = TestUtils::Tls::makeCertificate({.unit = QStringLiteral("Unit Without Name")});
        for (const auto *made : {&_root, &_intermediate, &_leaf, &_unitOnly}) {
            QVERIFY(!made->certificate.isNull());
        }
        // If these resources were missing, both sides of the icon comparisons would be null images
        // and would compare equal.
        QVERIFY(QFile::exists(QStringLiteral(":/client/theme/lock-https.svg")));
        QVERIFY(QFile::exists(QStringLiteral(":/client/theme/lock-broken.svg")));
    }

    void hiddenWithoutAConnectedAccount()
    {
        SslButton button;
        button.show();
        // A null state hides the button, and opening the menu then adds no actions at all.
        button.updateAccountState(nullptr);
        QVERIFY(!button.isVisible());
        openMenu(button);
        QVERIFY(button.menu()->actions().isEmpty());

        const auto state = connectedState(QStringLiteral("https"));
        button.updateAccountState(state.data());
        QVERIFY(button.isVisible());
        state->setState(AccountState::Disconnected);
        button.updateAccountState(state.data());
        QVERIFY(!button.isVisible());
        // InstantPopup opens the menu on a plain click, with no separate arrow.
        QCOMPARE(button.popupMode(), QToolButton::InstantPopup);
        QVERIFY(button.autoRaise());
    }

    void plainHttpAccount_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::newRow("HTTP/1.1") << false;
        QTest::newRow("HTTP/2") << true;
    }

    void plainHttpAccount()
    {
        QFETCH(bool, http2);
        const auto state = connectedState(QStringLiteral("http"));
        state->account()->setHttp2Supported(http2);

        SslButton button;
        button.updateAccountState(state.data());
        QCOMPARE(button.toolTip(), QStringLiteral("This connection is NOT secure as it is not encrypted.\n"));
        QCOMPARE(iconImage(button.icon()), iconImage(QIcon(QStringLiteral(":/client/theme/lock-broken.svg"))));

        openMenu(button);
        // Order for plain http: the version, then "HTTP/2" only when the account supports it, then
        // the warning. All entries are disabled because they only show information.
        QStringList expected{QStringLiteral("Server version: 31.0.2")};
        if (http2) {
            expected.append(QStringLiteral("HTTP/2"));
        }
        expected.append(QStringLiteral("The connection is not secure"));
        QCOMPARE(texts(button.menu()), expected);
        const auto actions = button.menu()->actions();
        for (const auto *action : actions) {
            QVERIFY(!action->isEnabled());
        }
    }

    // The chain is shown from the root down, each level indented further, with the details
    // of every certificate in its sub-menu.
    void httpsAccountShowsTheChain()
    {
        const auto state = connectedState(QStringLiteral("https"));
        const auto account = state->account();
        // The first cipher the library supports is used. The tooltip and the menu line are built
        // from the same QSslCipher, so the test holds whichever cipher comes first.
        const QSslCipher cipher = QSslConfiguration::supportedCiphers().constFirst();
        account->_sessionCipher = cipher;
        // A non-empty ticket suppresses the "No support for SSL session tickets/identifiers" entry
        // that menuEdgeCases expects.
        account->_sessionTicket = "ticket";
        // The chain is stored leaf first, and the menu lists it reversed. The root gets "
        // (self-signed)" and no arrow; each lower level gets two more spaces and the arrow.
        account->_peerCertificateChain = {_leaf.certificate, _intermediate.certificate, _root.certificate};
        // Approving the leaf makes its details carry "This certificate was manually approved", and
        // the root's do not.
        account->setApprovedCerts({_leaf.certificate});

        TestUtils::RecordingTranslator translator;
        SslButton button;
        button.updateAccountState(state.data());
        QCOMPARE(button.toolTip(),
            QStringLiteral("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
        QCOMPARE(iconImage(button.icon()), iconImage(QIcon(QStringLiteral(":/client/theme/lock-https.svg"))));

        openMenu(button);
        // U+21AA followed by a space marks each certificate below the root.
        const QString arrow = QString(QChar(0x21AA)) + QLatin1Char(' ');
        QCOMPARE(texts(button.menu()),
            (QStringList{QStringLiteral("Server version: 31.0.2"),
                QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                    cipher.encryptionMethod()}
                    .join(QStringLiteral(", ")),
                QStringLiteral("Certificate information:"), QStringLiteral("Test Root (self-signed)"),
                QStringLiteral("  ") + arrow + QStringLiteral("Test Intermediate"),
                QStringLiteral("    ") + arrow + QStringLiteral("cloud<1>.example")}));
        QCOMPARE(translator.contextsOf(QStringLiteral("Certificate information:")), QStringList{QStringLiteral("TWC::SslButton")});
        // The details heading is translated once per certificate in the three-level chain, each
        // time in the SslButton context.
        QCOMPARE(translator.contextsOf(QStringLiteral("<h3>Certificate Details</h3>")).size(), 3);
        for (const auto &context : translator.contextsOf(QStringLiteral("<h3>Certificate Details</h3>"))) {
            QCOMPARE(context, QStringLiteral("TWC::SslButton"));
        }

        const auto actions = button.menu()->actions();
        // Menu indices: 0 version, 1 cipher line, 2 "Certificate information:", 3 root, 4
        // intermediate, 5 leaf.
        const QString leaf = detailsOf(actions.at(5));
        QVERIFY2(leaf.contains(QStringLiteral("<b>Common Name (CN):</b></td><td style=\"vertical-align: bottom;\">"
                                              "cloud&lt;1&gt;.example</td>")),
            qPrintable(leaf));
        // One name per line, in the order the TLS library gives them.
        const QStringList sans = _leaf.certificate.subjectAlternativeNames().values();
        QCOMPARE(sans.size(), 2);
        QVERIFY(leaf.contains(sans.join(QStringLiteral("<br/>"))));
        QVERIFY(leaf.contains(QStringLiteral(">A &amp; B<")));
        QVERIFY(leaf.contains(QStringLiteral(">FI<")));
        QVERIFY(!leaf.contains(QStringLiteral("Organizational Unit (OU):"))); // empty rows are left out
        QVERIFY(!leaf.contains(QStringLiteral("State/Province:")));
        QVERIFY(leaf.contains(QStringLiteral("<b>Issuer:</b></td><td style=\"vertical-align: bottom;\">Test Intermediate<")));
        const QByteArray sha256 = _leaf.certificate.digest(QCryptographicHash::Sha256).toHex();
        // Splits a hex string into space-separated pairs, for example "a1b2c3" becomes "a1 b2 c3".
        // A trailing odd character is dropped.
        const auto pairs = [](const QByteArray &hex) {
            QStringList result;
            for (int i = 0; i + 1 < hex.size(); i += 2) {
                result.append(QString::fromLatin1(hex.mid(i, 2)));
            }
            return result.join(QLatin1Char(' '));
        };
        // SHA-256 gives 64 hex characters. The first 32 (16 bytes) and the last 32 are shown on
        // two lines separated by <br/>.
        QVERIFY(leaf.contains(pairs(sha256.left(32)) + QStringLiteral("<br/>") + pairs(sha256.mid(32))));
        // SHA-1 gives 40 hex characters, shown on a single line of pairs.
        QVERIFY(leaf.contains(pairs(_leaf.certificate.digest(QCryptographicHash::Sha1).toHex())));
        QVERIFY(leaf.contains(QStringLiteral("This certificate was manually approved")));
        QVERIFY(leaf.contains(_leaf.certificate.expiryDate().date().toString()));

        // The root has no subject alternative names and was not approved, so neither row appears
        // in its details.
        const QString root = detailsOf(actions.at(3));
        QVERIFY(!root.isEmpty());
        QVERIFY(!root.contains(QStringLiteral("Subject Alternative Names:")));
        QVERIFY(!root.contains(QStringLiteral("manually approved")));
    }

    void menuEdgeCases()
    {
        const auto state = connectedState(QStringLiteral("https"));
        const auto account = state->account();
        SslButton button;
        button.updateAccountState(state.data());

        // No ticket and no chain: the menu ends after the TLS lines, with a warning.
        {
            // Only messages logged while this scope lives are counted.
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.ssl"));
            openMenu(button);
            // With an empty chain, no "Certificate information:" heading or certificate entries
            // are added. Three entries remain, the last being the ticket warning, and "Empty
            // certificate chain" is logged exactly once.
            QCOMPARE(texts(button.menu()).size(), 3);
            QCOMPARE(texts(button.menu()).last(), QStringLiteral("No support for SSL session tickets/identifiers"));
            QCOMPARE(log.count(QStringLiteral("Empty certificate chain")), 1);
        }

        // A certificate without a common name goes by its unit.
        account->_peerCertificateChain = {_unitOnly.certificate};
        // Reopening reads the new chain, which shows the menu is rebuilt from the account on every
        // opening.
        openMenu(button);
        QCOMPARE(texts(button.menu()).last(), QStringLiteral("Unit Without Name (self-signed)"));
    }

    // Every opening builds the menu anew; what the last one made goes.
    void reopeningKeepsOneMenu()
    {
        const auto state = connectedState(QStringLiteral("https"));
        state->account()->_peerCertificateChain = {_leaf.certificate, _intermediate.certificate, _root.certificate};
        SslButton button;
        button.updateAccountState(state.data());

        openMenu(button);
        const QStringList first = texts(button.menu());
        // The count of all descendants after the first opening is the baseline. Three more
        // openings must leave it unchanged, so each rebuild has to delete the previous actions and
        // sub-menus.
        const auto childrenAfterFirst = button.menu()->findChildren<QObject *>().size();
        for (int i = 0; i < 3; ++i) {
            openMenu(button);
        }
        QCOMPARE(texts(button.menu()), first);
        QCOMPARE(button.menu()->findChildren<QObject *>().size(), childrenAfterFirst);
        // Three direct child menus remain, one sub-menu per certificate of the chain.
        QCOMPARE(button.menu()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    }
};

// QTEST_MAIN creates the application object the widgets need. The .moc include is required because
// the Q_OBJECT test class is declared in this .cpp.
QTEST_MAIN(TestSslButton)
#include "test_sslbutton.moc"
