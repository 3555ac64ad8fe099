/*
 * Checks two things: what CredentialsFactory::create builds for each stored type string, and the
 * app-password link text HttpCredentialsGui builds for each server version. testCreate reads the
 * expected authType and whether an unknown-type warning is logged from its table. For http and
 * webflow it also casts to the concrete class. testAppPasswordLink gives a bare account a URL and
 * a version, then compares the whole link text.
 */
#include "creds/credentialsfactory.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include "account/account.h"
#include "creds/dummycredentials.h"

#include "logcapture.h"

#include <QTest>

#include <memory>

using namespace TWC;

// The credentials an account gets for its stored type, and the app-password link of the
// password credentials.
class TestCredentialsFactory : public QObject
{
    Q_OBJECT

private slots:
    // An empty type gets http without a warning. Matching is case sensitive, so "HTTP", like
    // "shibboleth", falls back to dummy with a warning.
    void testCreate_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warned");
        QTest::newRow("empty") << QString() << QStringLiteral("http") << false;
        QTest::newRow("http") << QStringLiteral("http") << QStringLiteral("http") << false;
        QTest::newRow("dummy") << QStringLiteral("dummy") << QStringLiteral("dummy") << false;
        QTest::newRow("webflow") << QStringLiteral("webflow") << QStringLiteral("webflow") << false;
        QTest::newRow("HTTP is unknown") << QStringLiteral("HTTP") << QStringLiteral("dummy") << true;
        QTest::newRow("shibboleth is unknown") << QStringLiteral("shibboleth") << QStringLiteral("dummy") << true;
    }

    void testCreate()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        QFETCH(bool, warned);
        // Records messages of the credentials logging category so the warning can be looked for
        // below.
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.credentials"));
        const std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QVERIFY(credentials);
        // No parent, so the unique_ptr is the only owner; a parent would also delete it.
        QVERIFY(!credentials->parent());
        QCOMPARE(credentials->authType(), authType);
        // Looks for the exact message with the type appended. For "HTTP" that is "Unknown
        // credentials type: HTTP", and it must be absent for the known types.
        QCOMPARE(log.contains(QStringLiteral("Unknown credentials type: ") + type), warned);
        if (authType == QLatin1String("http")) {
            QVERIFY(qobject_cast<HttpCredentialsGui *>(credentials.get()));
        }
        if (authType == QLatin1String("webflow")) {
            QVERIFY(qobject_cast<WebFlowCredentials *>(credentials.get()));
        }
    }

    void testAppPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("target");
        // 13 links to settings/user/security, 12 to settings/personal#security, and 11 to
        // settings/user/security#security. 10 gets no text at all. The trailing slash of the first
        // URL does not show up doubled in the link.
        QTest::newRow("13, trailing slash") << QStringLiteral("https://c.example.org/sub/") << QStringLiteral("13.0.0")
                                            << QStringLiteral("https://c.example.org/sub/index.php/settings/user/security");
        QTest::newRow("12") << QStringLiteral("https://c.example.org/") << QStringLiteral("12.0.0")
                            << QStringLiteral("https://c.example.org/index.php/settings/personal#security");
        QTest::newRow("11") << QStringLiteral("https://c.example.org") << QStringLiteral("11.0.1")
                            << QStringLiteral("https://c.example.org/index.php/settings/user/security#security");
        QTest::newRow("10: no link") << QStringLiteral("https://c.example.org") << QStringLiteral("10.0.0") << QString();
    }

    void testAppPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, target);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        // Static: it needs only the account's URL and server version, with no credentials object.
        const QString text = HttpCredentialsGui::requestAppPasswordText(account.data());
        // An empty target stands for versions that get no link, so the text must be empty as well.
        if (target.isEmpty()) {
            QVERIFY(text.isEmpty());
        } else {
            QCOMPARE(text, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
                               .arg(target));
        }
    }
};

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(TestCredentialsFactory)
#include "test_credentialsfactory.moc"
