#include "gallery.h"

#include "account/account.h"
#include "creds/credentialsfactory.h"
#include "creds/webflowcredentialsdialog.h"
#include "settings/selectivesyncdialog.h"
#include "wizard/tallowinconnectionmethoddialog.h"
#include "wizard/tallowinwizard.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>

namespace TWC::Gallery {

// The account wizard's pages and dialogs. The account points at a closed local port, so the
// pages that ask the server get an answer at once and nothing leaves the machine. The pages
// that open the browser or start a login flow on entry are drawn on their own.
void renderWizard(const Page &page)
{
    TallowinWizard wizard;
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:9")));
    account->setDavDisplayName(QStringLiteral("Alice Example"));
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    wizard.setPendingAccount(account);
    wizard.setProperty("localFolder", QStringLiteral("/home/alice/Ostriva Fenwyke Next"));
    wizard.show();

    const auto visit = [&wizard, &page](int id, const QString &name) {
        wizard.setStartId(id);
        wizard.restart();
        page.save(&wizard, name);
    };
    visit(TallowinWizard::PageWelcome, QStringLiteral("wizard-welcome"));
    visit(TallowinWizard::PageServerAddress, QStringLiteral("wizard-server-address"));
    wizard.findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(QStringLiteral("cloud.example.org"));
    wizard.reportError(QStringLiteral("Failed to connect to the server at https://cloud.example.org:<br/>"
                                      "Host cloud.example.org not found"),
        false);
    // The two-line error grows its label: lay the page out as the shown window would before
    // drawing.
    wizard.setAttribute(Qt::WA_DontShowOnScreen);
    wizard.show();
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    page.save(&wizard, QStringLiteral("wizard-server-address-error"));
    visit(TallowinWizard::PagePassword, QStringLiteral("wizard-password"));
    visit(TallowinWizard::PageDataProtection, QStringLiteral("wizard-data-protection"));
    visit(TallowinWizard::PageDataProtectionSettings, QStringLiteral("wizard-data-protection-settings"));
    visit(TallowinWizard::PageAdvancedSetup, QStringLiteral("wizard-advanced-setup"));
    wizard.reportError(QStringLiteral("Remote folder Photos creation failed with error <tt>201</tt>."), false);
    page.save(&wizard, QStringLiteral("wizard-advanced-setup-error"));
    wizard.hide();

    for (const auto &[id, name] : { std::pair { TallowinWizard::PageBrowserLogin, "wizard-browser-login" },
             std::pair { TallowinWizard::PageTermsOfService, "wizard-terms-of-service" } }) {
        auto *alone = wizard.page(id);
        alone->setParent(nullptr);
        alone->resize(626, 400);
        page.save(alone, QLatin1String(name));
        delete alone;
    }

    WizardProxySettingsDialog proxy(QUrl(QStringLiteral("https://127.0.0.1:8443")), {});
    page.save(&proxy, QStringLiteral("wizard-proxy-settings"));
    proxy.findChild<QRadioButton *>(QStringLiteral("manualProxyRadioButton"))->setChecked(true);
    page.save(&proxy, QStringLiteral("wizard-proxy-settings-manual"));

    TallowinConnectionMethodDialog method;
    method.setFailedUrl(QUrl(QStringLiteral("https://cloud.example.org")));
    page.save(&method, QStringLiteral("wizard-connection-method"));

    SelectiveSyncDialog selective(account, QStringLiteral("/"), {});
    page.save(&selective, QStringLiteral("wizard-selective-sync"));

    // The re-login dialog with the browser login, as it opens (no flow runs without an account).
    WebFlowCredentialsDialog relogin(nullptr, true);
    relogin.setInfo(QStringLiteral("<b>You have been logged out of your account Alice Example at https://cloud.example.org. Please login again.</b>"));
    page.save(&relogin, QStringLiteral("relogin-browser"));
}

} // namespace TWC::Gallery
