/*
 * Lets the user pick no proxy, the system proxy, or a manual HTTP or SOCKS5 proxy, and emits that
 * choice when OK is pressed. buildForm creates the widgets in code. The constructor wires every
 * input to validateProxySettings, which rebuilds _proxySettings from the widgets, marks empty
 * required fields with a red border and enables OK only when the record is valid.
 * applyProxySettings pushes a record into the widgets and then validates, so the stored record is
 * always read back from the widgets. The server URL only decides whether the localhost note shows.
 */
#include "wizard/wizardproxysettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace TWC {

Q_LOGGING_CATEGORY(lcWizardProxySettings, "vantory.gui.wizard.proxysettings", QtInfoMsg)

namespace {
    const auto redBorder = QStringLiteral("border: 1px solid red");
}

WizardProxySettingsDialog::WizardProxySettingsDialog(QUrl serverUrl, WizardProxySettings proxySettings, QWidget *parent)
    : QDialog(parent)
{
    // Registration lets the struct travel through queued signal connections and QVariant.
    qRegisterMetaType<WizardProxySettings>();
    buildForm();
    // Window modality blocks input to the parent window chain only, not to the whole application.
    setWindowModality(Qt::WindowModal);
    //: Dialog window title for proxy settings
    setWindowTitle(tr("Proxy Settings"));

    _ui.hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _ui.userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _ui.passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));

    // The proxy type is kept as item data; validateProxySettings casts it back to
    // QNetworkProxy::ProxyType.
    _ui.typeComboBox->addItem(tr("HTTP(S) proxy"), static_cast<int>(QNetworkProxy::HttpProxy));
    _ui.typeComboBox->addItem(tr("SOCKS5 proxy"), static_cast<int>(QNetworkProxy::Socks5Proxy));

    // buildForm creates these widgets disabled. They are enabled here, and from then on the
    // checkbox governs the user and password fields through authWidgets.
    _ui.authRequiredcheckBox->setEnabled(true);
    _ui.userLineEdit->setEnabled(true);
    _ui.passwordLineEdit->setEnabled(true);
    _ui.authWidgets->setEnabled(_ui.authRequiredcheckBox->isChecked());

    // Unchecking disables the container, and the user and password fields are disabled with it.
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, _ui.authWidgets, &QWidget::setEnabled);
    // The manual section is visible only while the manual choice is checked; applyProxySettings
    // also sets this directly.
    connect(_ui.manualProxyRadioButton, &QAbstractButton::toggled, _ui.manualSettings, &QWidget::setVisible);
    // Every edit re-validates, so _proxySettings and the OK button follow the widgets as they
    // change.
    connect(_ui.manualProxyRadioButton, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.typeComboBox, &QComboBox::currentIndexChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.authRequiredcheckBox, &QAbstractButton::toggled, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.hostLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.userLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.passwordLineEdit, &QLineEdit::textChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.portSpinBox, &QSpinBox::valueChanged, this, &WizardProxySettingsDialog::validateProxySettings);
    connect(_ui.buttonBox, &QDialogButtonBox::accepted, this, &WizardProxySettingsDialog::settingsDone);
    connect(_ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The URL is stored before applyProxySettings runs, so that the localhost check inside its
    // validation sees the URL.
    _serverUrl = serverUrl;
    checkAccountLocalhost();
    // This runs last, after the connections exist. Its validation overwrites the record with what
    // the widgets now hold.
    applyProxySettings(proxySettings);
}

void WizardProxySettingsDialog::buildForm()
{
    // The dialog is named here only when the caller has not already named it.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ProxySettings"));
    }
    resize(481, 296);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    auto *group = new QGroupBox(tr("Proxy Settings"), this);
    group->setObjectName(QStringLiteral("proxyGroupBox"));
    _ui.proxyGroupBox = group;
    auto *groupGrid = new QGridLayout(group);
    groupGrid->setObjectName(QStringLiteral("gridLayout_2"));

    // Helper for the three radio buttons. Giving them the same group box parent makes them
    // exclusive automatically.
    auto radio = [group](const char *name, const QString &text) {
        auto *button = new QRadioButton(text, group);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    _ui.noProxyRadioButton = radio("noProxyRadioButton", tr("No proxy"));
    // No proxy stays the choice until applyProxySettings selects another.
    _ui.noProxyRadioButton->setChecked(true);
    _ui.systemProxyRadioButton = radio("systemProxyRadioButton", tr("Use system proxy"));
    _ui.manualProxyRadioButton = radio("manualProxyRadioButton", tr("Manually specify proxy"));
    groupGrid->addWidget(_ui.noProxyRadioButton, 0, 0);
    groupGrid->addWidget(_ui.systemProxyRadioButton, 1, 0);
    groupGrid->addWidget(_ui.manualProxyRadioButton, 2, 0);
    groupGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);

    auto *row9 = new QHBoxLayout;
    row9->setObjectName(QStringLiteral("horizontalLayout_9"));
    _ui.manualSettings = new QWidget(group);
    _ui.manualSettings->setObjectName(QStringLiteral("manualSettings"));
    auto *manual = new QVBoxLayout(_ui.manualSettings);
    manual->setObjectName(QStringLiteral("verticalLayout_2"));
    // The default margins are kept except the right one, which is set to 0.
    manual->setContentsMargins(manual->contentsMargins().left(), manual->contentsMargins().top(), 0,
        manual->contentsMargins().bottom());

    auto *row10 = new QHBoxLayout;
    row10->setObjectName(QStringLiteral("horizontalLayout_10"));
    _ui.typeComboBox = new QComboBox(_ui.manualSettings);
    _ui.typeComboBox->setObjectName(QStringLiteral("typeComboBox"));
    row10->addWidget(_ui.typeComboBox);
    row10->addStretch();
    manual->addLayout(row10);

    auto *row3 = new QHBoxLayout;
    row3->setObjectName(QStringLiteral("horizontalLayout_3"));
    _ui.hostLabel = new QLabel(tr("Host"), _ui.manualSettings);
    _ui.hostLabel->setObjectName(QStringLiteral("hostLabel"));
    _ui.hostLineEdit = new QLineEdit(_ui.manualSettings);
    _ui.hostLineEdit->setObjectName(QStringLiteral("hostLineEdit"));
    auto *colon = new QLabel(QStringLiteral(":"), _ui.manualSettings);
    colon->setObjectName(QStringLiteral("label"));
    _ui.portSpinBox = new QSpinBox(_ui.manualSettings);
    _ui.portSpinBox->setObjectName(QStringLiteral("portSpinBox"));
    // The range 1 to 65535 keeps the value within quint16. The spin box starts at 8080.
    _ui.portSpinBox->setRange(1, 65535);
    _ui.portSpinBox->setValue(8080);
    row3->addWidget(_ui.hostLabel);
    row3->addWidget(_ui.hostLineEdit);
    row3->addWidget(colon);
    row3->addWidget(_ui.portSpinBox);
    manual->addLayout(row3);

    _ui.authRequiredcheckBox = new QCheckBox(tr("Proxy server requires authentication"), _ui.manualSettings);
    _ui.authRequiredcheckBox->setObjectName(QStringLiteral("authRequiredcheckBox"));
    // This starts out disabled; the constructor enables it.
    _ui.authRequiredcheckBox->setEnabled(false);
    manual->addWidget(_ui.authRequiredcheckBox);

    _ui.authWidgets = new QWidget(_ui.manualSettings);
    _ui.authWidgets->setObjectName(QStringLiteral("authWidgets"));
    auto *row4 = new QHBoxLayout(_ui.authWidgets);
    row4->setObjectName(QStringLiteral("horizontalLayout_4"));
    row4->setContentsMargins(0, 0, 0, 0);
    _ui.userLineEdit = new QLineEdit(_ui.authWidgets);
    _ui.userLineEdit->setObjectName(QStringLiteral("userLineEdit"));
    _ui.userLineEdit->setEnabled(false);
    _ui.passwordLineEdit = new QLineEdit(_ui.authWidgets);
    _ui.passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    // Password echo mode hides the typed characters.
    _ui.passwordLineEdit->setEchoMode(QLineEdit::Password);
    _ui.passwordLineEdit->setEnabled(false);
    row4->addWidget(_ui.userLineEdit);
    row4->addWidget(_ui.passwordLineEdit);
    manual->addWidget(_ui.authWidgets);

    _ui.labelLocalhost = new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _ui.manualSettings);
    _ui.labelLocalhost->setObjectName(QStringLiteral("labelLocalhost"));
    manual->addWidget(_ui.labelLocalhost);

    row9->addWidget(_ui.manualSettings);
    row9->addStretch();
    // The manual section spans all three grid columns on row 3, under the radio buttons.
    groupGrid->addLayout(row9, 3, 0, 1, 3);
    groupGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    _ui.buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _ui.buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(group, 0, 0);
    grid->addWidget(_ui.buttonBox, 1, 0);
}

void WizardProxySettingsDialog::setServerUrl(const QUrl &serverUrl)
{
    // An unchanged URL does nothing; a new one only re-evaluates the localhost note.
    if (serverUrl == _serverUrl) {
        return;
    }
    _serverUrl = serverUrl;
    checkAccountLocalhost();
}

void WizardProxySettingsDialog::setProxySettings(const WizardProxySettings &proxySettings)
{
    // An equal record is ignored, using the struct's defaulted member-wise comparison.
    if (proxySettings == _proxySettings) {
        return;
    }
    applyProxySettings(proxySettings);
}

void WizardProxySettingsDialog::applyProxySettings(const WizardProxySettings &settings)
{
    _proxySettings = settings;
    // An empty field in the record leaves the current text in place rather than clearing it.
    if (!settings.user.isEmpty()) {
        _ui.userLineEdit->setText(settings.user);
    }
    if (!settings.password.isEmpty()) {
        _ui.passwordLineEdit->setText(settings.password);
    }
    if (!settings.host.isEmpty()) {
        _ui.hostLineEdit->setText(settings.host);
    }
    // An authentication value of 1 means no authentication; any other value checks the box.
    _ui.authRequiredcheckBox->setChecked(settings.authentication != 1);
    // Any other proxy type leaves the radio choice and the manual section as they are.
    switch (settings.type) {
    case QNetworkProxy::DefaultProxy:
        _ui.systemProxyRadioButton->setChecked(true);
        _ui.systemProxyRadioButton->setFocus();
        _ui.manualSettings->setVisible(false);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        _ui.manualProxyRadioButton->setChecked(true);
        _ui.manualProxyRadioButton->setFocus();
        _ui.manualSettings->setVisible(true);
        break;
    case QNetworkProxy::NoProxy:
        _ui.noProxyRadioButton->setChecked(true);
        _ui.noProxyRadioButton->setFocus();
        _ui.manualSettings->setVisible(false);
        break;
    default:
        break;
    }
    // Validation reads every widget back, overwriting the record that was just stored.
    validateProxySettings();
}

void WizardProxySettingsDialog::checkEmptyProxyHost()
{
    // The host field is flagged only while it is enabled.
    const bool empty = _ui.hostLineEdit->isEnabled() && _ui.hostLineEdit->text().isEmpty();
    _ui.hostLineEdit->setStyleSheet(empty ? redBorder : QString());
}

void WizardProxySettingsDialog::checkEmptyProxyCredentials()
{
    // Without required authentication, any earlier red border on the credentials is cleared.
    if (!_ui.authRequiredcheckBox->isChecked()) {
        _ui.userLineEdit->setStyleSheet(QString());
        _ui.passwordLineEdit->setStyleSheet(QString());
        return;
    }
    _ui.userLineEdit->setStyleSheet(_ui.userLineEdit->text().isEmpty() ? redBorder : QString());
    _ui.passwordLineEdit->setStyleSheet(_ui.passwordLineEdit->text().isEmpty() ? redBorder : QString());
}

void WizardProxySettingsDialog::checkAccountLocalhost()
{
    const QString host = _serverUrl.host(QUrl::FullyDecoded);
    const bool local = host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
        || host == QLatin1String("[::1]");
    // The note shows only in manual mode for a host of "localhost", "[::1]", or one starting with
    // "127.".
    _ui.labelLocalhost->setVisible(_ui.manualProxyRadioButton->isChecked() && local);
}

void WizardProxySettingsDialog::validateProxySettings()
{
    checkEmptyProxyHost();
    checkEmptyProxyCredentials();
    checkAccountLocalhost();

    // The fields are copied whatever the choice, so the record keeps the last typed values even
    // outside manual mode.
    _proxySettings.user = _ui.userLineEdit->text();
    _proxySettings.password = _ui.passwordLineEdit->text();
    _proxySettings.host = _ui.hostLineEdit->text();
    _proxySettings.port = static_cast<quint16>(_ui.portSpinBox->value());
    // Stores 0 when authentication is required and 1 when it is not, matching the struct's
    // encoding.
    _proxySettings.authentication = _ui.authRequiredcheckBox->isChecked() ? 0 : 1;
    // Starts from NoProxy and invalid; each branch below then sets both.
    _proxySettings.type = QNetworkProxy::NoProxy;
    _valid = false;

    if (_ui.noProxyRadioButton->isChecked()) {
        _valid = true;
    } else if (_ui.systemProxyRadioButton->isChecked()) {
        _proxySettings.type = QNetworkProxy::DefaultProxy;
        _valid = true;
    } else if (_ui.manualProxyRadioButton->isChecked()) {
        _proxySettings.type = static_cast<QNetworkProxy::ProxyType>(_ui.typeComboBox->currentData().toInt());
        _valid = true;
        // Example: manual mode, host "proxy", authentication checked and an empty password. The
        // type falls back to NoProxy, _valid becomes false and OK is disabled.
        if (_proxySettings.host.isEmpty()
            || (_ui.authRequiredcheckBox->isChecked() && (_proxySettings.user.isEmpty() || _proxySettings.password.isEmpty()))) {
            _proxySettings.type = QNetworkProxy::NoProxy;
            _valid = false;
        }
    }
    // OK is enabled exactly when the record is valid.
    _ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(_valid);
}

void WizardProxySettingsDialog::settingsDone()
{
    // The signal carries the last validated record; OK can be pressed only while that record was
    // valid.
    emit proxySettingsAccepted(_proxySettings);
    accept();
}

} // namespace TWC

#include "moc_wizardproxysettingsdialog.cpp"
