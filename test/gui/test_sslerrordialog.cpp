/*
 * Qt Test cases for SslErrorDialog and SslDialogErrorHandler. The dialog's
 * collectUnknownCertificates splits a list of QSslError into certificates the account has not
 * approved and errors that carry no certificate, and writes a report into the _tbErrors browser.
 * The handler shows that dialog when the user has to decide. Cases describe certificates with the
 * Cert enum and errors with ErrorRow, and cert and errorsOf turn these into QSslCertificate and
 * QSslError objects built from the certificates made once in initTestCase. Modal dialogs are
 * answered by a ModalDriver callback that ticks the trust box and clicks OK or Cancel, and
 * ModalDriver counts how many dialogs it saw. The last case runs two local HTTPS TestServers to
 * check that an approval made in the dialog carries over to later requests.
 */
#include "dialogs/ssldialogerrorhandler.h"
#include "dialogs/sslerrordialog.h"

#include "account/account.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "networkfixture.h"
#include "recordingtranslator.h"
#include "tlscertificates.h"
#include "testserver.h"
#include "utility.h"
#include "waiting.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using namespace TWC;
using TestUtils::Tls::CertificateSpec;
using TestUtils::Tls::MadeCertificate;

namespace {

// The certificates of the tests, made once per run.
struct Certificates
{
    // The common name and organization contain markup and an ampersand to check that fields are
    // shown literally.
    MadeCertificate selfSigned;
    MadeCertificate root;
    MadeCertificate intermediate;
    MadeCertificate leaf;
    // From2015, LastOf2015 and From2016 differ only in their start dates around the first second
    // of 2016, which decides whether a SHA-1 fingerprint is shown.
    MadeCertificate from2015;
    MadeCertificate lastOf2015;
    MadeCertificate from2016;
};

// None marks an error raised without a certificate; cert() maps it to a null QSslCertificate.
enum class Cert { SelfSigned, Root, Intermediate, Leaf, From2015, LastOf2015, From2016, None };

struct ErrorRow
{
    QSslError::SslError error;
    Cert cert;
};

// One call of collectUnknownCertificates.
struct CollectCase
{
    // Errors passed to collectUnknownCertificates, in this order.
    QList<ErrorRow> errors {};
    // Certificates set as approved on the account before the dialog is built.
    QList<Cert> approved {};
    // Expected return value of collectUnknownCertificates, and also of trustConnection afterwards.
    bool allKnown = false;
    QList<Cert> unknown {}; // in this order
    // Error texts of each unknown certificate, shown before its name.
    QList<QList<QSslError::SslError>> boxes {};
    // Errors without a certificate.
    QList<QSslError::SslError> additional {}; // under "Additional errors:"
};

// These helpers look up child widgets by the object names the dialog gives them.
QPushButton *okButton(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
}

QPushButton *cancelButton(QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Cancel);
}

QCheckBox *trustBox(QWidget *dialog)
{
    return dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
}

QString shownText(QWidget *dialog)
{
    return dialog->findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
}

// An error built without a certificate gives the same error string the dialog prints, so it can be
// searched for in the report.
QString errorText(QSslError::SslError error)
{
    return QSslError(error).errorString();
}

// What the user does with the dialog.
enum class Answer { TrustAndOk, Cancel, TrustAndCancel, None };

} // namespace

// QTest data columns of these types need them registered as metatypes.
Q_DECLARE_METATYPE(CollectCase)
Q_DECLARE_METATYPE(Answer)

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    Certificates _certs;

    QSslCertificate cert(Cert which) const
    {
        switch (which) {
        case Cert::SelfSigned:
            return _certs.selfSigned.certificate;
        case Cert::Root:
            return _certs.root.certificate;
        case Cert::Intermediate:
            return _certs.intermediate.certificate;
        case Cert::Leaf:
            return _certs.leaf.certificate;
        case Cert::From2015:
            return _certs.from2015.certificate;
        case Cert::LastOf2015:
            return _certs.lastOf2015.certificate;
        case Cert::From2016:
            return _certs.from2016.certificate;
        case Cert::None:
            break;
        }
        return QSslCertificate();
    }

    QList<QSslError> errorsOf(const QList<ErrorRow> &rows) const
    {
        QList<QSslError> errors;
        for (const auto &row : rows) {
            // Rows with Cert::None give a QSslError without a certificate, which the dialog lists
            // under "Additional errors:".
            errors.append(row.cert == Cert::None ? QSslError(row.error) : QSslError(row.error, cert(row.cert)));
        }
        return errors;
    }

    // The default host cloud.example.org appears at the start of the report as "Cannot connect
    // securely to cloud.example.org:".
    static AccountPtr makeAccount(const QUrl &url = QUrl(QStringLiteral("https://cloud.example.org")))
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Expiry five years after now keeps the dated certificates from expiring while their start
        // dates lie in the past.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        _certs.selfSigned = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("<b>self</b>.example"),
            .organization = QStringLiteral("Example & Co <x>"),
            .unit = QStringLiteral("Ops"),
            .country = QStringLiteral("DE")});
        _certs.root = TestUtils::Tls::makeCertificate(
            {.commonName = QStringLiteral("Test Root"), .organization = QStringLiteral("Test Org"), .isCa = true});
        _certs.intermediate = TestUtils::Tls::makeCertificate(
            {.commonName = QStringLiteral("Test Intermediate"), .organization = QStringLiteral("Test Org"), .isCa = true},
            &_certs.root);
        _certs.leaf = TestUtils::Tls::makeCertificate(
            {.commonName = QStringLiteral("leaf.example"), .dnsNames = {QStringLiteral("leaf.example")}},
            &_certs.intermediate);
        // Starts inside 2015, so a SHA-1 fingerprint is expected.
        _certs.from2015 = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("old.example"),
            .notBefore = QDateTime(QDate(2015, 6, 1), QTime(0, 0), Qt::UTC),
            .notAfter = now.addYears(5)});
        // Starts at 23:59:59 UTC on the last day of 2015, the latest moment that still counts as
        // before 2016.
        _certs.lastOf2015 = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("late.example"),
            .notBefore = QDateTime(QDate(2015, 12, 31), QTime(23, 59, 59), Qt::UTC),
            .notAfter = now.addYears(5)});
        // Starts at exactly the first second of 2016 UTC, so no SHA-1 fingerprint is expected.
        _certs.from2016 = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("new.example"),
            .notBefore = QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC),
            .notAfter = now.addYears(5)});
        for (const auto &made : {_certs.selfSigned, _certs.root, _certs.intermediate, _certs.leaf, _certs.from2015,
                 _certs.lastOf2015, _certs.from2016}) {
            QVERIFY(!made.certificate.isNull());
        }
        // The leaf was signed by the intermediate, so its issuer's common name is "Test
        // Intermediate".
        QCOMPARE(_certs.leaf.certificate.issuerInfo(QSslCertificate::CommonName),
            QStringList{QStringLiteral("Test Intermediate")});
    }

    void dialogLooks()
    {
        TestUtils::RecordingTranslator translator;
        SslErrorDialog dialog(makeAccount());
        QCOMPARE(dialog.objectName(), QStringLiteral("TWC__SslErrorDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Certificate"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(trustBox(&dialog)->font().pointSize(), 11);
        QVERIFY(dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->openExternalLinks());
        for (const char *text : {"Untrusted Certificate", "Trust this certificate anyway"}) {
            QCOMPARE(translator.contextsOf(QString::fromUtf8(text)), QStringList{QStringLiteral("TWC::SslErrorDialog")});
        }

        // OK is usable exactly while the box is ticked.
        QVERIFY(trustBox(&dialog)->isEnabled());
        // OK starts disabled and follows the trust box: ticking it enables OK, and ticking again
        // disables it.
        QVERIFY(!okButton(&dialog)->isEnabled());
        QVERIFY(okButton(&dialog)->isDefault());
        trustBox(&dialog)->click();
        QVERIFY(okButton(&dialog)->isEnabled());
        trustBox(&dialog)->click();
        QVERIFY(!okButton(&dialog)->isEnabled());
    }

    void collectUnknownCertificates_data()
    {
        QTest::addColumn<CollectCase>("row");
        using E = QSslError;
        // Both errors belong to one certificate, so they share one box in front of its details.
        QTest::newRow("two errors of one certificate") << CollectCase{
            .errors = {{E::SelfSignedCertificate, Cert::SelfSigned}, {E::HostNameMismatch, Cert::SelfSigned}},
            .unknown = {Cert::SelfSigned},
            .boxes = {{E::SelfSignedCertificate, E::HostNameMismatch}},
        };
        // The unknown certificates follow the order of their first error: leaf, then intermediate.
        // The leaf's CertificateExpired is grouped into the leaf's box even though the
        // intermediate's error comes between.
        QTest::newRow("a chain, each certificate with its own errors") << CollectCase{
            .errors = {{E::HostNameMismatch, Cert::Leaf}, {E::UnableToGetLocalIssuerCertificate, Cert::Intermediate},
                {E::CertificateExpired, Cert::Leaf}},
            .unknown = {Cert::Leaf, Cert::Intermediate},
            .boxes = {{E::HostNameMismatch, E::CertificateExpired}, {E::UnableToGetLocalIssuerCertificate}},
        };
        // The error without a certificate shows no certificate details and goes under "Additional
        // errors:".
        QTest::newRow("an error without certificate") << CollectCase{
            .errors = {{E::SelfSignedCertificate, Cert::SelfSigned}, {E::UnspecifiedError, Cert::None}},
            .unknown = {Cert::SelfSigned},
            .boxes = {{E::SelfSignedCertificate}},
            .additional = {E::UnspecifiedError},
        };
        // No unknown certificate, but the dialog still reports failure, because an error without a
        // certificate cannot be approved.
        QTest::newRow("only an error without certificate") << CollectCase{
            .errors = {{E::UnspecifiedError, Cert::None}},
            .additional = {E::UnspecifiedError},
        };
        // Every error refers to an approved certificate, so the call reports all known and leaves
        // the report empty.
        QTest::newRow("all approved") << CollectCase{
            .errors = {{E::SelfSignedCertificate, Cert::SelfSigned}, {E::HostNameMismatch, Cert::SelfSigned}},
            .approved = {Cert::SelfSigned},
            .allKnown = true,
        };
        // The approved self-signed certificate is skipped; only the leaf is listed.
        QTest::newRow("approved and unknown") << CollectCase{
            .errors = {{E::SelfSignedCertificate, Cert::SelfSigned}, {E::HostNameMismatch, Cert::Leaf}},
            .approved = {Cert::SelfSigned},
            .unknown = {Cert::Leaf},
            .boxes = {{E::HostNameMismatch}},
        };
        // An empty error list counts as all known.
        QTest::newRow("no errors") << CollectCase{.allKnown = true};
    }

    // One box per unknown certificate with all its errors, in front of the certificate's
    // details; errors without certificate at the end.
    void collectUnknownCertificates()
    {
        QFETCH(CollectCase, row);

        auto account = makeAccount();
        QList<QSslCertificate> approved;
        for (const auto which : std::as_const(row.approved)) {
            approved.append(cert(which));
        }
        account->setApprovedCerts(approved);

        SslErrorDialog dialog(account);
        // The return value is true exactly when nothing has to be shown to the user.
        QCOMPARE(dialog.collectUnknownCertificates(errorsOf(row.errors)), row.allKnown);
        QList<QSslCertificate> unknown;
        for (const auto which : std::as_const(row.unknown)) {
            unknown.append(cert(which));
        }
        QCOMPARE(dialog.unknownCertificates(), unknown);
        // trustConnection matches the return value: set when all are known, otherwise left for the
        // user to decide.
        QCOMPARE(dialog.trustConnection(), row.allKnown);
        if (row.allKnown) {
            QVERIFY(shownText(&dialog).isEmpty());
            return;
        }

        const QString text = shownText(&dialog);
        QVERIFY2(text.startsWith(QStringLiteral("Cannot connect securely to cloud.example.org:")), qPrintable(text));
        // Each search starts where the previous match was found. This enforces the order: every
        // error of box i before certificate i's name, and certificate i before the items of
        // certificate i+1.
        int from = 0;
        for (int i = 0; i < unknown.size(); ++i) {
            for (const auto error : row.boxes.at(i)) {
                const int at = text.indexOf(errorText(error), from);
                QVERIFY2(at >= 0, qPrintable(errorText(error)));
                from = at;
            }
            // The name is the certificate's common names joined with ';', after "with Certificate
            // ".
            const QString name = QStringLiteral("with Certificate ")
                + unknown.at(i).subjectInfo(QSslCertificate::CommonName).join(QLatin1Char(';'));
            const int at = text.indexOf(name, from);
            QVERIFY2(at >= 0, qPrintable(name));
            from = at;
        }
        // Exactly one certificate section per unknown certificate, so approved certificates are
        // not listed as well.
        QCOMPARE(text.count(QStringLiteral("with Certificate ")), unknown.size());
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), !row.additional.isEmpty());
        if (!row.additional.isEmpty()) {
            // Additional errors are searched only after the last certificate's name, so they must
            // come at the end.
            from = text.indexOf(QStringLiteral("Additional errors:"), from);
            QVERIFY(from >= 0);
            for (const auto error : std::as_const(row.additional)) {
                QVERIFY(text.indexOf(errorText(error), from) >= 0);
            }
        }
    }

    // Fields of certificates are shown as text, whatever they contain.
    void certificateFieldsAreEscaped()
    {
        SslErrorDialog dialog(makeAccount());
        // toPlainText drops real tags. A literal "<b>" in the plain text can therefore only come
        // from markup that was escaped in the HTML.
        QVERIFY(!dialog.collectUnknownCertificates({QSslError(QSslError::SelfSignedCertificate, _certs.selfSigned.certificate)}));
        const QString text = shownText(&dialog);
        QVERIFY2(text.contains(QStringLiteral("with Certificate <b>self</b>.example")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Organization: Example & Co <x>")));
        QVERIFY(text.contains(QStringLiteral("Unit: Ops")));
        QVERIFY(text.contains(QStringLiteral("Country: DE")));
        // The certificate is self-signed, so the issuer shows the same escaped name as the
        // subject.
        QVERIFY(text.contains(QStringLiteral("Issuer: <b>self</b>.example")));

        // Empty subject fields say so; the issuer's stay empty.
        SslErrorDialog bare(makeAccount());
        QVERIFY(!bare.collectUnknownCertificates({QSslError(QSslError::SelfSignedCertificate, _certs.from2016.certificate)}));
        const QString bareText = shownText(&bare);
        // from2016 has only a common name. Each count of 1 shows the subject's empty fields say
        // "<not specified>" while the issuer's equally empty fields do not.
        QCOMPARE(bareText.count(QStringLiteral("Organization: <not specified>")), 1);
        QCOMPARE(bareText.count(QStringLiteral("Unit: <not specified>")), 1);
        QCOMPARE(bareText.count(QStringLiteral("Country: <not specified>")), 1);
    }

    void fingerprintsByAge_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("sha1");
        // The Cert value is stored as int and cast back with Cert(which).
        QTest::newRow("valid from 2015") << int(Cert::From2015) << true;
        QTest::newRow("valid from the last second of 2015") << int(Cert::LastOf2015) << true;
        QTest::newRow("valid from 2016") << int(Cert::From2016) << false;
        QTest::newRow("valid from yesterday") << int(Cert::SelfSigned) << false;
    }

    // SHA-1 identified certificates issued before 2016; SHA-256 and SHA-512 are always shown.
    void fingerprintsByAge()
    {
        QFETCH(int, which);
        QFETCH(bool, sha1);

        const QSslCertificate certificate = cert(Cert(which));
        SslErrorDialog dialog(makeAccount());
        QVERIFY(!dialog.collectUnknownCertificates({QSslError(QSslError::SelfSignedCertificate, certificate)}));
        const QString text = shownText(&dialog);
        const auto fingerprint = [&certificate](QCryptographicHash::Algorithm algorithm) {
            // The expected text comes from the same Utility::formatFingerprint call on the hex
            // digest, so the test does not hard-code the fingerprint layout.
            return Utility::formatFingerprint(certificate.digest(algorithm).toHex(), true);
        };
        QCOMPARE(text.contains(QStringLiteral("Fingerprint (SHA1): ") + fingerprint(QCryptographicHash::Sha1)), sha1);
        // For newer certificates the SHA-1 label must be missing altogether, not just carry a
        // different value.
        QCOMPARE(text.contains(QStringLiteral("Fingerprint (SHA1)")), sha1);
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-256): ") + fingerprint(QCryptographicHash::Sha256)));
        QVERIFY(text.contains(QStringLiteral("Fingerprint (SHA-512): ") + fingerprint(QCryptographicHash::Sha512)));
        QVERIFY(text.contains(QStringLiteral("Effective Date: ") + certificate.effectiveDate().toString()));
        QVERIFY(text.contains(QStringLiteral("Expiration Date: ") + certificate.expiryDate().toString()));
    }

    void handleErrorsAsksTheUser_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("result");
        // Only ticking the box and pressing OK accepts. Ticking and then cancelling still rejects.
        QTest::newRow("trust and OK") << Answer::TrustAndOk << true;
        QTest::newRow("cancel") << Answer::Cancel << false;
        QTest::newRow("trust, then cancel") << Answer::TrustAndCancel << false;
    }

    void handleErrorsAsksTheUser()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, result);

        QString title;
        // Called for each modal window that opens. It checks that the window is a parentless
        // SslErrorDialog, records its title and answers it.
        TestUtils::ModalDriver user([&title, answer](QWidget *window) {
            QVERIFY(qobject_cast<SslErrorDialog *>(window));
            QVERIFY(!window->parentWidget());
            title = window->windowTitle();
            if (answer == Answer::TrustAndOk || answer == Answer::TrustAndCancel) {
                trustBox(window)->click();
            }
            (answer == Answer::TrustAndOk ? okButton(window) : cancelButton(window))->click();
        });

        auto account = makeAccount();
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        // Two errors, each for a different certificate, so accepting returns both in the order of
        // the errors.
        const QList<QSslError> errors{QSslError(QSslError::HostNameMismatch, _certs.leaf.certificate),
            QSslError(QSslError::UnableToGetLocalIssuerCertificate, _certs.intermediate.certificate)};
        // handleErrors returns only after ModalDriver has answered the dialog; certs is filled
        // only on acceptance.
        QCOMPARE(handler.handleErrors(errors, QSslConfiguration(), &certs, account), result);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(title, QStringLiteral("Untrusted Certificate"));
        const QList<QSslCertificate> trusted{_certs.leaf.certificate, _certs.intermediate.certificate};
        QCOMPARE(certs, result ? trusted : QList<QSslCertificate>());
    }

    void handleErrorsWithoutAsking_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("asked");
        // "known" is accepted silently. "hsts" is rejected silently with a log line. An HSTS
        // policy for another host or an expired one does not count, so the user is asked and
        // cancels. Null certs or a null account are rejected without asking.
        QTest::newRow("all known") << QStringLiteral("known") << true << false;
        QTest::newRow("HSTS active") << QStringLiteral("hsts") << false << false;
        QTest::newRow("HSTS of another host") << QStringLiteral("hsts other host") << false << true;
        QTest::newRow("HSTS expired") << QStringLiteral("hsts expired") << false << true;
        QTest::newRow("no list for the certificates") << QStringLiteral("null certs") << false << false;
        QTest::newRow("no account") << QStringLiteral("null account") << false << false;
    }

    // The user is asked only about certificates nobody decided about, and never for a host
    // that asked for strict transport security.
    void handleErrorsWithoutAsking()
    {
        QFETCH(QString, situation);
        QFETCH(bool, result);
        QFETCH(bool, asked);

        // Every dialog is cancelled, so rows that ask the user return false.
        TestUtils::ModalDriver user([](QWidget *window) { cancelButton(window)->click(); });
        TestUtils::LogCapture log(QStringLiteral("vantory.gui.sslerrordialog"));

        // Strict-transport policies persist in the access manager's store: a host of its own
        // per row.
        static int rowNumber = 0;
        // For example, the first row gets cloud1.example.org and the second cloud2.example.org.
        const QString ownHost = QStringLiteral("cloud%1.example.org").arg(++rowNumber);
        auto account = makeAccount(QUrl(QStringLiteral("https://") + ownHost));
        const QSslCertificate certificate = _certs.selfSigned.certificate;
        if (situation == QLatin1String("known")) {
            account->setApprovedCerts({certificate});
        }
        if (situation.startsWith(QLatin1String("hsts"))) {
            auto *nam = account->networkAccessManager();
            QVERIFY(nam);
            nam->setStrictTransportSecurityEnabled(true);
            // Yesterday's expiry gives a policy that is no longer in force; 30 days gives an
            // active one.
            const QDateTime expiry = situation.endsWith(QLatin1String("expired"))
                ? QDateTime::currentDateTimeUtc().addDays(-1)
                : QDateTime::currentDateTimeUtc().addDays(30);
            const QString host =
                situation.endsWith(QLatin1String("other host")) ? QStringLiteral("other.example.org") : ownHost;
            // Empty flags leave out subdomains, so the policy covers only that exact host.
            nam->addStrictTransportSecurityHosts({QHstsPolicy(expiry, {}, host)});
        }

        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs{_certs.leaf.certificate}; // the handler replaces what it returns
        const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate, certificate)};
        const bool answer = handler.handleErrors(errors, QSslConfiguration(),
            situation == QLatin1String("null certs") ? nullptr : &certs,
            situation == QLatin1String("null account") ? AccountPtr() : account);
        QCOMPARE(answer, result);
        QCOMPARE(user.shown(), asked ? 1 : 0);
        if (situation == QLatin1String("known")) {
            // With the certificate already approved, the handler returns an empty list and
            // replaces the leaf placed in certs beforehand.
            QVERIFY(certs.isEmpty());
        }
        QCOMPARE(log.count(QStringLiteral("HSTS is active. Rejecting connection.")), situation == QLatin1String("hsts") ? 1 : 0);
        QCOMPARE(log.count(QStringLiteral("Certs parameter required but is NULL!")),
            situation == QLatin1String("null certs") ? 1 : 0);
    }

    // An account on the TLS test server: the user is asked once, the request goes on, later
    // connections pass silently. A reply of another server is never put to the user.
    void endToEndOnTheTlsServer()
    {
        // Two separate HTTPS servers, each presenting its own certificate.
        TestUtils::TestServer server({QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestUtils::TestServer other({QStringLiteral("alice")}, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(other.isRunning(), qPrintable(other.errorString()));

        // The simulated user always ticks trust and presses OK, so any dialog shown would approve
        // the certificate.
        TestUtils::ModalDriver user([](QWidget *window) {
            trustBox(window)->click();
            okButton(window)->click();
        });

        auto account = makeAccount(server.url());
        // With this handler set, TLS errors on the account's requests are passed to
        // SslDialogErrorHandler.
        account->setSslErrorHandler(new SslDialogErrorHandler);
        // Clearing the access manager cache forces a fresh TLS handshake on each fetch. Otherwise
        // a reused connection would skip the certificate check being tested. A request with no
        // result within the scaled 15 seconds counts as TimeoutError.
        const auto fetch = [&account](const QUrl &base) {
            account->clearQNAMCache();
            QUrl url = base;
            url.setPath(QStringLiteral("/status.php"));
            std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!finished.wait(TestUtils::scaledMs(15000))) {
                return QNetworkReply::TimeoutError;
            }
            return reply->error();
        };

        // The first request asks once and succeeds, and the server's certificate becomes the
        // account's only approved one.
        QCOMPARE(fetch(server.url()), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{server.certificate()});

        // The second fresh handshake passes on the stored approval, with no new dialog.
        QCOMPARE(fetch(server.url()), QNetworkReply::NoError);
        QCOMPARE(user.shown(), 1);

        // The other server's certificate is another one, for the same host name.
        QVERIFY(other.certificate() != server.certificate());
        // The other server's certificate fails the handshake without a dialog, and the approved
        // list stays unchanged.
        QCOMPARE(fetch(other.url()), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(user.shown(), 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{server.certificate()});
    }
};

// The .moc include is needed because the Q_OBJECT test class lives in this .cpp.
QTEST_MAIN(TestSslErrorDialog)
#include "test_sslerrordialog.moc"
