#pragma once

#include "ga4/datacollectionwrapper.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace TWC {

class IgnoreListEditor;

namespace Ui {
    class GeneralSettings;
}

// The settings window's "General" page: the program-wide switches, the update section, the
// usage-report consent and the legal links. It keeps no copy of the settings: each value is read
// from the settings file when the controls are filled and written back as soon as a control
// changes. The settings window owns it.
class GeneralSettings : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

public slots:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &channel);
    void restoreUpdateChannel();

private slots:
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotShowInExplorerNavigationPane(bool checked);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotShowLegalNotice();
    void slotRemotePollIntervalChanged(int seconds);
    void slotOpenMoreInformationLink();
    void slotOpenLegalNoticeLink();
    void slotOpenPrivacyLink();
    void slotOpenOpenSourceLink();
    void slotToggleSendData();
    void updatePollIntervalVisibility();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    void customizeStyle();
    // Opens the address the translation catalogue gives for the key.
    void openLink(const char *key);

    DataCollectionWrapper _dataCollection;
    Ui::GeneralSettings *_ui;
    QPointer<IgnoreListEditor> _ignoreEditor;
    bool _currentlyLoading = false;
    QStringList _currentUpdateChannelList;
    QMetaObject::Connection _updateLabelLinkConnection;
};

} // namespace TWC
