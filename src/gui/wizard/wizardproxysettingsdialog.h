#pragma once

#include <QDialog>
#include <QLoggingCategory>
#include <QMetaType>
#include <QNetworkProxy>
#include <QUrl>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcWizardProxySettings)

// How the set-up reaches a new server before anything is saved: no proxy, the system's, or a
// manual one. Made by the server address page on the first click of the wizard's proxy button
// and kept by it; the page hands it the current address and record before every opening.
class WizardProxySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        quint16 port = 0;
        // 0: the proxy needs user name and password; 1: it needs none.
        qint32 authentication = 1;
        QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;

        bool operator==(const WizardProxySettings &other) const = default;
    };

    WizardProxySettingsDialog(QUrl serverUrl, WizardProxySettings proxySettings, QWidget *parent = nullptr);

    void setServerUrl(const QUrl &serverUrl);
    void setProxySettings(const WizardProxySettings &proxySettings);

signals:
    void proxySettingsAccepted(const TWC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private slots:
    void checkEmptyProxyHost();
    void checkEmptyProxyCredentials();
    void checkAccountLocalhost();
    void validateProxySettings();
    void settingsDone();

private:
    void buildForm();
    void applyProxySettings(const WizardProxySettings &settings);

    struct Form
    {
        QWidget *proxyGroupBox = nullptr;
        QRadioButton *noProxyRadioButton = nullptr;
        QRadioButton *systemProxyRadioButton = nullptr;
        QRadioButton *manualProxyRadioButton = nullptr;
        QWidget *manualSettings = nullptr;
        QComboBox *typeComboBox = nullptr;
        QLabel *hostLabel = nullptr;
        QLineEdit *hostLineEdit = nullptr;
        QSpinBox *portSpinBox = nullptr;
        QCheckBox *authRequiredcheckBox = nullptr;
        QWidget *authWidgets = nullptr;
        QLineEdit *userLineEdit = nullptr;
        QLineEdit *passwordLineEdit = nullptr;
        QLabel *labelLocalhost = nullptr;
        QDialogButtonBox *buttonBox = nullptr;
    } _ui;

    QUrl _serverUrl;
    bool _valid = false;
    WizardProxySettings _proxySettings;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::WizardProxySettingsDialog::WizardProxySettings)
