/*
 * Declares the address page. Its fields record how far the current check has come, and the
 * controller reads its proxy record and certificate dialog through the inline getters.
 */
#pragma once

#include "creds/determineauthtypejob.h"
#include "wizard/wizardproxysettingsdialog.h"

#include <QPointer>
#include <QWizardPage>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace TWC {

class AddCertificateDialog;
class QProgressIndicator;
class TallowinWizard;

// Page 1: the server address. It cleans the typed address, asks the frame to probe the server
// and advances once the controller reported the login method. It also keeps the proxy record
// of the proxy dialog and imports a client certificate into the frame.
class TallowinSetupPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit TallowinSetupPage(QWidget *parent);

    void presetServerUrl(const QString &url);
    void acceptAuthType(TWC::DetermineAuthTypeJob::AuthType type);
    [[nodiscard]] QString chosenServerUrl() const;
    [[nodiscard]] WizardProxySettingsDialog::WizardProxySettings proxySettings() const { return _proxySettings; }
    [[nodiscard]] AddCertificateDialog *certificateDialog() const { return _certificateDialog; }
    [[nodiscard]] WizardProxySettingsDialog *proxySettingsDialog() const { return _proxySettingsDialog; }

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

signals:
    // Carries the parsed address and the proxy record that the dialog last accepted. The page
    // itself makes no network calls.
    void determineAuthType(const QUrl &serverURL, const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

public slots:
    void setErrorString(const QString &message, bool retryHTTPonly);
    void setConnectionError(const QString &message, bool retryHTTPonly);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();

protected slots:
    void slotUrlChanged(const QString &url);
    void slotUrlEditFinished();
    void slotSetProxySettings();
    void setupCustomization();

private:
    void applyStyle();
    void buildForm();

    struct Form
    {
        QLabel *topLabel = nullptr;
        QLabel *serverAddressLabel = nullptr;
        QComboBox *comboBox = nullptr;
        QLineEdit *leUrl = nullptr;
        QLabel *serverAddressDescriptionLabel = nullptr;
        QLabel *errorLabel = nullptr;
        QWidget *progressHolder = nullptr;
        QHBoxLayout *progressLayout = nullptr;
        QLabel *bottomLabel = nullptr;
    } _ui;

    QString _presetUrl;
    // Set by acceptAuthType and cleared by every edit and every visit. It decides whether
    // validatePage probes or lets the wizard advance.
    bool _authTypeKnown = false;
    // True from the start of a check until setErrorString ends it. While it is set, isComplete
    // keeps Next disabled.
    bool _checking = false;
    // Starts as Basic, so nextId yields the password page before any answer arrives.
    DetermineAuthTypeJob::AuthType _authType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_progressIndicator = nullptr;
    TallowinWizard *_wizardFrame = nullptr;
    AddCertificateDialog *_certificateDialog = nullptr;
    // A QPointer becomes null if the dialog is deleted, so slotSetProxySettings then builds a new
    // one instead of using a dangling pointer.
    QPointer<WizardProxySettingsDialog> _proxySettingsDialog;
    WizardProxySettingsDialog::WizardProxySettings _proxySettings;
    // Stored so initializePage can drop the previous connection to the shared proxy button before
    // making a new one.
    QMetaObject::Connection _proxyButtonConnection;
};

} // namespace TWC
