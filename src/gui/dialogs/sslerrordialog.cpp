/*
 * Shows certificate errors of an account and lets the user trust the connection.
 * collectUnknownCertificates must run first: it records the certificates the account has not
 * approved and builds the HTML error page, with certificateHtml describing each certificate.
 * trustConnection then reports the choice. OK is enabled only by ticking the trust box.
 */
#include "dialogs/sslerrordialog.h"
#include "ui_sslerrordialog.h"

#include "config/theme.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QPushButton>
#include <QTextDocument>

namespace TWC {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "vantory.gui.sslerrordialog", QtInfoMsg)

namespace {

// Multi-valued certificate fields are joined with ";" and escaped for HTML.
QString joined(const QStringList &values)
{
    return Utility::escape(values.join(QLatin1Char(';')));
}

// Served to the error page as the resource "format.css".
const QString errorStyleSheet = QStringLiteral(
    "#cert {margin-left: 5px;} "
    "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
    "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
    "#ccert { margin-left: 5px; }"
    "#issuer { margin-left: 5px; }"
    "tt { font-size: small; }");

} // namespace

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::SslErrorDialog)
    , _account(std::move(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    setWindowTitle(tr("Untrusted Certificate"));

    QPushButton *okButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Ok);
    QPushButton *cancelButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Cancel);
    // OK stays disabled until the trust box is ticked.
    okButton->setEnabled(false);

    // When the theme forbids bad certificates the box can never be ticked, so OK stays disabled.
    _ui->_cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // clicked passes the box's checked state, so unticking disables OK again.
    connect(_ui->_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);

    okButton->setDefault(true);
    connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog()
{
    delete _ui;
}

bool SslErrorDialog::collectUnknownCertificates(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const QList<QSslCertificate> approved = _account->approvedCerts();

    QStringList errorStrings;
    QStringList additionalErrorStrings;
    for (const auto &error : errors) {
        // Errors about approved certificates are skipped, as are repeats of a certificate already
        // recorded.
        if (approved.contains(error.certificate()) || _unknownCerts.contains(error.certificate())) {
            continue;
        }
        errorStrings += error.errorString();
        // Errors without a certificate are listed apart under "Additional errors".
        if (!error.certificate().isNull()) {
            _unknownCerts.append(error.certificate());
        } else {
            additionalErrorStrings.append(error.errorString());
        }
    }

    // Nothing left to show: trustConnection will report trusted without the dialog.
    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>"
                                 "<link rel='stylesheet' type='text/css' href='format.css'>"
                                 "</head><body>");

    const QString host = _account->url().host(QUrl::FullyDecoded);
    // The host is escaped before it goes into the HTML.
    msg += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");

    for (const auto &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        // Every error of this certificate in one box, also those skipped above as repeats.
        for (const auto &error : errors) {
            if (error.certificate() == cert) {
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
            }
        }
        msg += QStringLiteral("</div>");
        msg += certificateHtml(cert);
        if (_unknownCerts.count() > 1) {
            // A rule separates certificates only when there are several.
            msg += QStringLiteral("<hr/>");
        }
    }

    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const auto &errorString : std::as_const(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\"><p>") + errorString + QStringLiteral("</p></div>");
        }
    }

    msg += QStringLiteral("</div></body></html>");

    // The document is owned by the dialog.
    auto *doc = new QTextDocument(this);
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), errorStyleSheet);
    doc->setHtml(msg);
    _ui->_tbErrors->setDocument(doc);
    _ui->_tbErrors->show();

    // False tells the caller the dialog must be shown.
    return false;
}

// Empty subject fields read "<not specified>"; issuer fields are shown as they are.
QString SslErrorDialog::certificateHtml(const QSslCertificate &cert)
{
    const QString separator = QStringLiteral("<br/>");
    const QString notSpecified = tr("&lt;not specified&gt;");
    const auto orNotSpecified = [&notSpecified](const QString &value) {
        return value.isEmpty() ? notSpecified : value;
    };

    QString msg = QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>") + tr("with Certificate %1").arg(joined(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");

    msg += QStringLiteral("<div id=\"ccert\">");
    const QStringList subject{
        tr("Organization: %1").arg(orNotSpecified(joined(cert.subjectInfo(QSslCertificate::Organization)))),
        tr("Unit: %1").arg(orNotSpecified(joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName)))),
        tr("Country: %1").arg(orNotSpecified(joined(cert.subjectInfo(QSslCertificate::CountryName)))),
    };
    msg += QStringLiteral("<p>") + subject.join(separator) + QStringLiteral("</p>");

    msg += QStringLiteral("<p>");
    // SHA-1 still identified certificates issued before its retirement; later ones do not need it.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC)) {
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>")
                   .arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex()))
            + separator;
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>")
               .arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha256).toHex()))
        + separator;
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>")
               .arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha512).toHex()))
        + separator;
    msg += separator;
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString()) + separator;
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString()) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(joined(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    const QStringList issuer{
        tr("Organization: %1").arg(joined(cert.issuerInfo(QSslCertificate::Organization))),
        tr("Unit: %1").arg(joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName))),
        tr("Country: %1").arg(joined(cert.issuerInfo(QSslCertificate::CountryName))),
    };
    msg += QStringLiteral("<p>") + issuer.join(separator) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");

    return msg;
}

bool SslErrorDialog::trustConnection()
{
    // Set by collectUnknownCertificates when no error was left to show.
    if (_allTrusted) {
        return true;
    }

    const bool trusted = _ui->_cbTrustConnect->checkState() == Qt::Checked;
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << trusted;
    return trusted;
}

} // namespace TWC

#include "moc_sslerrordialog.cpp"
