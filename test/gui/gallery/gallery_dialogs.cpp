/*
 * Renders a set of the client's dialogs and small widgets for the gallery. Each widget is put into
 * a fixed state through its own setters, or by clicking or filling its children, before page.save
 * captures it. A three-level certificate chain (root, issuing CA, leaf) is built once and shared
 * by the SSL error dialog and the SSL button, so both show the same certificates. Accounts are
 * built locally and either point at a closed loopback port or name an example host without
 * connecting. renderDialogs is the only function outside the anonymous namespace, and it runs the
 * renderers in a fixed order.
 */
#include "gallery.h"

#include "accounts/accountstate.h"
#include "dialogs/addcertificatedialog.h"
#include "dialogs/authenticationdialog.h"
#include "app/configmigration.h"
#include "widgets/elidedlabel.h"
#include "dialogs/proxyauthdialog.h"
#include "settings/sslbutton.h"
#include "dialogs/sslerrordialog.h"
#include "dialogs/vfsdownloaderrordialog.h"

#include "account/account.h"
#include "networkfixture.h"
#include "tlscertificates.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QSslConfiguration>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace TWC::Gallery {

namespace {

// One root, one intermediate made under the root, and one leaf made under the intermediate, as
// chain() builds them.
struct Chain
{
    TestUtils::Tls::MadeCertificate root;
    TestUtils::Tls::MadeCertificate intermediate;
    TestUtils::Tls::MadeCertificate leaf;
};

const Chain &chain()
{
    // The function-local static is built on the first call only, so every caller gets the same
    // three certificates and the key generation runs once per process.
    static const Chain made = [] {
        Chain c;
        c.root = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("Gallery Root CA"),
            .organization = QStringLiteral("Gallery Trust"),
            .country = QStringLiteral("FI"),
            .isCa = true});
        // The root is passed when making the intermediate, and the intermediate when making the
        // leaf, so the three must be made in this order inside the lambda.
        c.intermediate = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("Gallery Issuing CA"),
                                                        .organization = QStringLiteral("Gallery Trust"),
                                                        .country = QStringLiteral("FI"),
                                                        .isCa = true},
            &c.root);
        // The leaf carries two DNS names; its issuer is the intermediate, not the root.
        c.leaf = TestUtils::Tls::makeCertificate({.commonName = QStringLiteral("cloud.example.org"),
                                                .organization = QStringLiteral("Example Ltd"),
                                                .unit = QStringLiteral("Operations"),
                                                .country = QStringLiteral("DE"),
                                                .dnsNames = {QStringLiteral("cloud.example.org"),
                                                    QStringLiteral("files.example.org")}},
            &c.intermediate);
        return c;
    }();
    return made;
}

// The scheme argument ("http" or "https") is the only difference between the accounts
// renderSslButton shows, and it decides which of the button's two looks appears.
AccountPtr galleryAccount(const QString &scheme)
{
    auto account = Account::create();
    // Nothing leaves the machine: a closed loopback port.
    account->setUrl(QUrl(scheme + QStringLiteral("://127.0.0.1:9")));
    account->setCredentials(new NetworkFixture::PasswordCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    account->setServerVersion(QStringLiteral("31.0.2"));
    return account;
}

void renderElidedLabels(const Page &page)
{
    const QString path = QStringLiteral("/home/alice/Documents/Projects/Quarterly reports/2026/summary.odt");
    // Labels are created without a parent and adopted by the layout, so they are deleted with the
    // stack-allocated box at the end of the function.
    QWidget box;
    auto *layout = new QVBoxLayout(&box);
    for (const auto mode : {Qt::ElideNone, Qt::ElideMiddle, Qt::ElideRight}) {
        auto *label = new ElidedLabel(path);
        label->setElideMode(mode);
        // As in a form that gives the label less room than its text needs.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A minimum width of 1 lets the 220-pixel box squeeze each label well below the path's
        // width, which is what makes the elide modes differ.
        label->setMinimumWidth(1);
        layout->addWidget(label);
    }
    // Only the width is forced; the height comes from sizeHint, so the three stacked labels keep
    // their natural height.
    box.resize(220, box.sizeHint().height());
    page.save(&box, QStringLiteral("elidedlabel"));
}

// Each dialog lives in its own block, so it is destroyed before the next one is built and no two
// are alive at once.
void renderSmallDialogs(const Page &page)
{
    const QString error = QStringLiteral("Server replied \"503 Service Unavailable\" to \"GET /remote.php/dav/files/alice/"
                                         "Reports/summary.odt\"");
    {
        VfsDownloadErrorDialog dialog(QStringLiteral("summary.odt"), error);
        page.save(&dialog, QStringLiteral("vfsdownloaderrordialog"));
    }
    {
        VfsDownloadErrorDialog dialog(QStringLiteral("summary.odt"), error);
        // findChild returns null when no child has that object name, so renaming moreDetailsButton
        // in the dialog breaks this call; the resize after it picks up the larger size hint of the
        // expanded details.
        dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"))->click();
        dialog.resize(dialog.sizeHint());
        page.save(&dialog, QStringLiteral("vfsdownloaderrordialog-details"));
    }
    {
        AddCertificateDialog dialog;
        page.save(&dialog, QStringLiteral("addcertificatedialog"));
    }
    {
        AddCertificateDialog dialog;
        // Both line edits are filled before showErrorMessage, so the image shows a filled form
        // together with the error text.
        dialog.findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(QStringLiteral("/home/alice/me.p12"));
        dialog.findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(QStringLiteral("secret"));
        dialog.showErrorMessage(QStringLiteral("Could not load certificate. Maybe wrong password?"));
        page.save(&dialog, QStringLiteral("addcertificatedialog-error"));
    }
    {
        ProxyAuthDialog dialog;
        dialog.reset();
        dialog.setProxyAddress(QStringLiteral("proxy.example.org:3128"));
        page.save(&dialog, QStringLiteral("proxyauthdialog"));
    }
    {
        AuthenticationDialog dialog(QStringLiteral("Vantory"), QStringLiteral("cloud.example.org"));
        page.save(&dialog, QStringLiteral("authenticationdialog"));
    }
}

void renderSslErrorDialog(const Page &page)
{
    // The certificates come from the shared chain; the account is made directly rather than
    // through galleryAccount, so its URL names the same host as the leaf.
    const auto &certs = chain();
    // The dialog sends nothing: the account may name a host of the examples.
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
    SslErrorDialog dialog(account);
    // Four errors: a host mismatch and an untrusted certificate on the leaf, a missing local
    // issuer on the intermediate, and one unspecified error that carries no certificate at all.
    dialog.collectUnknownCertificates({QSslError(QSslError::HostNameMismatch, certs.leaf.certificate),
        QSslError(QSslError::CertificateUntrusted, certs.leaf.certificate),
        QSslError(QSslError::UnableToGetLocalIssuerCertificate, certs.intermediate.certificate),
        QSslError(QSslError::UnspecifiedError)});
    page.save(&dialog, QStringLiteral("sslerrordialog"));
}

void renderSslButton(const Page &page)
{
    const auto &certs = chain();
    {
        // Each block builds its own account, state and button; the state is marked Connected by
        // hand, since no connection is ever made.
        AccountStatePtr state(new AccountState(galleryAccount(QStringLiteral("http"))));
        state->setState(AccountState::Connected);
        SslButton button;
        button.updateAccountState(state.data());
        page.save(&button, QStringLiteral("sslbutton-http"));
        // The menu is never popped up, so aboutToShow is emitted by hand to have the button fill
        // the menu before it is saved.
        emit button.menu()->aboutToShow();
        page.save(button.menu(), QStringLiteral("sslbutton-http-menu"));
    }
    {
        const auto account = galleryAccount(QStringLiteral("https"));
        // No TLS handshake happens, so the cipher (the first one Qt supports) and the peer chain,
        // ordered leaf to root, are written straight into the account; only the leaf is approved.
        account->_sessionCipher = QSslConfiguration::supportedCiphers().constFirst();
        account->_peerCertificateChain = {certs.leaf.certificate, certs.intermediate.certificate, certs.root.certificate};
        account->setApprovedCerts({certs.leaf.certificate});
        AccountStatePtr state(new AccountState(account));
        state->setState(AccountState::Connected);
        SslButton button;
        button.updateAccountState(state.data());
        page.save(&button, QStringLiteral("sslbutton-https"));
        emit button.menu()->aboutToShow();
        page.save(button.menu(), QStringLiteral("sslbutton-https-menu"));
        // The server's own certificate, last in the menu, with its details.
        QMenu *details = button.menu()->actions().constLast()->menu();
        page.save(details, QStringLiteral("sslbutton-https-certificate"));
    }
}

// The question before settings of another version are migrated.
void renderDowngradeWarning(const Page &page)
{
    // The migration helper returns an owning pointer to the message box; get() lends it to save
    // while the pointer keeps ownership.
    const auto box = ConfigMigration::downgradeWarning(true, true,
        { QStringLiteral("/home/alice/.config/Ostriva Fenwyke Next/ostriva-fenwyke-next.cfg.backup_20261214_120000_34.1.0"),
            QStringLiteral("/home/alice/.config/Ostriva Fenwyke Next/legacy.cfg.backup_20261214_120000_34.1.0") });
    page.save(box.get(), QStringLiteral("downgradewarning"));
}

} // namespace

// Apart from the cached certificate chain, no state carries from one renderer to the next, so each
// one could run on its own.
void renderDialogs(const Page &page)
{
    renderDowngradeWarning(page);
    renderElidedLabels(page);
    renderSmallDialogs(page);
    renderSslErrorDialog(page);
    renderSslButton(page);
}

} // namespace TWC::Gallery
