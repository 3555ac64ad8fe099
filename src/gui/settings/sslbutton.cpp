/*
 * A tool button that shows whether an account's connection is encrypted, through a lock icon and a
 * tooltip, and opens a menu describing that connection. updateAccountState sets the account and
 * shows or hides the button. The menu is rebuilt each time it is about to show, from the account's
 * stored cipher, session ticket and peer certificate chain. Each certificate gets its own submenu
 * with an HTML details table, nested by indentation from the trust anchor down to the server's
 * certificate.
 */
#include "settings/sslbutton.h"

#include "accounts/accountstate.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace TWC {

// Debug messages in this category are off unless enabled.
Q_LOGGING_CATEGORY(lcSsl, "vantory.gui.ssl", QtInfoMsg)

namespace {

// Multi-valued certificate fields are shown as one string separated by semicolons.
QString joined(const QStringList &values)
{
    return values.join(QLatin1Char(';'));
}

// A details row; an empty value leaves the row out.
QString addCertDetailsField(const QString &key, const QString &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key
        + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + value + QStringLiteral("</td></tr>");
}

// Decided by names alone: the issuer's common name and organizational unit both equal the
// subject's. No signature is checked.
bool isSelfSigned(const QSslCertificate &certificate)
{
    return certificate.issuerInfo(QSslCertificate::CommonName) == certificate.subjectInfo(QSslCertificate::CommonName)
        && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
        == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
}

} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

QMenu *SslButton::makeCertificateMenu(QMenu *parent, const QSslCertificate &cert,
    const QList<QSslCertificate> &userApproved, int pos, const QList<QSslCertificate> &systemCaCertificates)
{
    const QString cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const QString ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const QString org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const QString country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const QString state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    // When the issuer has no common name, its organizational unit names it instead.
    QString issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    if (issuer.isEmpty()) {
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    }
    const QString sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    const QByteArray sha256Hex = cert.digest(QCryptographicHash::Sha256).toHex();
    // The 64 hex digits of the SHA-256 digest are split into two halves of 32, shown on two lines.
    // Each half is escaped separately so that the line break stays markup.
    const QString sha256escaped = Utility::escape(Utility::formatFingerprint(sha256Hex.left(sha256Hex.length() / 2), false))
        + QStringLiteral("<br/>")
        + Utility::escape(Utility::formatFingerprint(sha256Hex.mid(sha256Hex.length() / 2), false));
    const QString serial = QString::fromUtf8(cert.serialNumber());
    const QString effectiveDate = cert.effectiveDate().date().toString();
    const QString expiryDate = cert.expiryDate().date().toString();
    QStringList sans;
    const auto alternativeNames = cert.subjectAlternativeNames();
    for (auto it = alternativeNames.cbegin(); it != alternativeNames.cend(); ++it) {
        sans.append(it.value());
    }
    const QString sna = sans.join(QLatin1Char(' '));

    QString details;
    details += QStringLiteral("<html><body>");
    details += tr("<h3>Certificate Details</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), Utility::escape(cn));
    details += addCertDetailsField(tr("Subject Alternative Names:"),
        Utility::escape(sna).replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += addCertDetailsField(tr("Organization (O):"), Utility::escape(org));
    details += addCertDetailsField(tr("Organizational Unit (OU):"), Utility::escape(ou));
    details += addCertDetailsField(tr("State/Province:"), Utility::escape(state));
    details += addCertDetailsField(tr("Country:"), Utility::escape(country));
    details += addCertDetailsField(tr("Serial:"), Utility::escape(serial));
    details += QStringLiteral("</table>");

    details += tr("<h3>Issuer</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Issuer:"), Utility::escape(issuer));
    details += addCertDetailsField(tr("Issued on:"), Utility::escape(effectiveDate));
    details += addCertDetailsField(tr("Expires on:"), Utility::escape(expiryDate));
    details += QStringLiteral("</table>");

    details += tr("<h3>Fingerprints</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256escaped);
    details += addCertDetailsField(tr("SHA-1:"), Utility::escape(sha1));
    details += QStringLiteral("</table>");

    if (userApproved.contains(cert)) {
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    }
    details += QStringLiteral("</body></html>");

    QString txt;
    // Indents the entry by its depth: level 2 gives four spaces, then a marker character and a
    // space. Level 0 has no prefix.
    if (pos > 0) {
        txt += QString(2 * pos, QLatin1Char(' '));
        txt += QChar(0x21AA);
        txt += QLatin1Char(' ');
    }

    // Certificates from the system store are listed by name alone. Others are either marked
    // self-signed or passed through tr() as a bare name.
    const QString certId = cn.isEmpty() ? ou : cn;
    if (systemCaCertificates.contains(cert)) {
        txt += certId;
    } else if (isSelfSigned(cert)) {
        txt += tr("%1 (self-signed)").arg(certId);
    } else {
        txt += tr("%1").arg(certId);
    }

    auto *detailsLabel = new QLabel(parent);
    detailsLabel->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    detailsLabel->setTextFormat(Qt::RichText);
    detailsLabel->setText(details);

    // The details are a rich-text label inside a widget action, the only item of the submenu. The
    // label, action and submenu are all children of the given parent, which is why slotUpdateMenu
    // deletes them.
    auto *action = new QWidgetAction(parent);
    action->setDefaultWidget(detailsLabel);

    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(txt);
    menu->addAction(action);

    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    // A null or disconnected account only hides the button. The previously stored account is kept,
    // and the menu goes on using it.
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    _accountState = accountState;

    const AccountPtr account = _accountState->account();
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const QSslCipher cipher = account->_sessionCipher;
        // The tooltip comes from the cipher stored for the session: its key length in bits and its
        // name.
        setToolTip(tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    // clear() deletes only the actions listed in the menu itself; the certificate sub-menus of
    // the last opening and their details are children of the menu too and would pile up with
    // every opening.
    const auto oldMenus = _menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    const auto oldDetails = _menu->findChildren<QWidgetAction *>(QString(), Qt::FindDirectChildrenOnly);
    _menu->clear();
    qDeleteAll(oldMenus);
    qDeleteAll(oldDetails);

    if (!_accountState) {
        return;
    }

    const AccountPtr account = _accountState->account();

    // Information rows are added as disabled actions, so they read as text and cannot be clicked.
    _menu->addAction(tr("Server version: %1").arg(account->serverVersion()))->setEnabled(false);

    if (account->isHttp2Supported()) {
        _menu->addAction(QStringLiteral("HTTP/2"))->setEnabled(false);
    }

    // Plain HTTP ends the menu here with a warning row. Cipher and certificate rows apply only to
    // HTTPS.
    if (account->url().scheme() != QLatin1String("https")) {
        _menu->addAction(tr("The connection is not secure"))->setEnabled(false);
        return;
    }

    const QSslCipher cipher = account->_sessionCipher;
    _menu->addAction(QStringList{cipher.protocolString(), cipher.authenticationMethod(), cipher.keyExchangeMethod(),
                         cipher.encryptionMethod()}
                         .join(QStringLiteral(", ")))
        ->setEnabled(false);

    if (account->_sessionTicket.isEmpty()) {
        _menu->addAction(tr("No support for SSL session tickets/identifiers"))->setEnabled(false);
    }

    QList<QSslCertificate> chain = account->_peerCertificateChain;
    // An empty chain is logged and leaves the menu without certificate entries.
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }

    _menu->addAction(tr("Certificate information:"))->setEnabled(false);

    const QList<QSslCertificate> systemCerts = QSslConfiguration::systemCaCertificates();

    // Up to the first certificate the system trusts: what lies above it is the system's matter.
    QList<QSslCertificate> shortChain;
    // For example, given [server, intermediate, root] where the intermediate is in the system
    // store, the chain becomes [server, intermediate]. The root is dropped.
    for (const auto &cert : std::as_const(chain)) {
        shortChain.append(cert);
        if (systemCerts.contains(cert)) {
            break;
        }
    }
    chain = shortChain;

    // The anchor the system would use, shown on top of the chain.
    const QSslCertificate last = chain.last();
    // The first system certificate whose issuer common name and organization match the last
    // entry's issuer is appended. If none matches, nothing is added.
    for (const auto &cert : systemCerts) {
        if (cert.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && cert.issuerInfo(QSslCertificate::Organization) == last.issuerInfo(QSslCertificate::Organization)) {
            chain.append(cert);
            break;
        }
    }

    const QList<QSslCertificate> approved = account->approvedCerts();
    int level = 0;
    // Walks the chain from its top down, so the anchor is listed first at level 0 and the server's
    // certificate last with the deepest indent.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++level) {
        _menu->addMenu(makeCertificateMenu(_menu, *it, approved, level, systemCerts));
    }
}

} // namespace TWC

#include "moc_sslbutton.cpp"
