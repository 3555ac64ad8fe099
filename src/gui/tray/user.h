#pragma once

#include "tray/activity.h"
#include "tray/trayfolderinfo.h"

#include "accounts/accountstate.h"
#include "services/userstatusconnector.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <chrono>

namespace TWC {

class AccountApp;
class ActivityListModel;
class UnifiedSearchResultsListModel;

// One account in the tray. Made by the tray's user list (without a Qt parent) and kept while
// the account is listed. This form shows what its account state already knows; it fetches
// nothing of its own (notifications, status, assistant come with the tray account object).
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(TWC::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(TWC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ unifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantStateChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantStateChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantStateChanged)

public:
    User(AccountStatePtr accountState, bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const;
    [[nodiscard]] ActivityListModel *activityModel() const;
    [[nodiscard]] UnifiedSearchResultsListModel *unifiedSearchResultsListModel() const;
    [[nodiscard]] QList<AccountApp *> appList() const;
    [[nodiscard]] AccountApp *talkApp() const;

    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    [[nodiscard]] bool isPublicShareLink() const;

    [[nodiscard]] QString name() const;
    // The account's address; for a public-link account without its user part. Shortened:
    // without "https://" and "http://".
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] QImage avatarImage() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] bool hasLocalFolder() const;
    [[nodiscard]] bool isFeaturedAppEnabled() const;
    [[nodiscard]] QString featuredAppIcon() const;
    [[nodiscard]] QString featuredAppAccessibleName() const;
    [[nodiscard]] QUrl syncStatusIcon() const;
    [[nodiscard]] bool syncStatusOk() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] bool canLogout() const;
    [[nodiscard]] QVariantList groupFolders() const;
    [[nodiscard]] bool isAssistantEnabled() const;
    [[nodiscard]] QString assistantResponse() const { return _assistantResponse; }
    [[nodiscard]] QString assistantError() const { return _assistantError; }
    [[nodiscard]] QVariantList assistantMessages() const { return _assistantMessages; }
    [[nodiscard]] bool assistantRequestInProgress() const { return false; }

signals:
    void nameChanged();
    void avatarChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void accountStateChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void syncStatusChanged();
    void accentColorChanged();
    void headerColorChanged();
    void groupFoldersChanged();
    void assistantStateChanged();
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);

public slots:
    void slotRefresh();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void login() const;
    void logout() const;
    void removeAccount() const;
    void openLocalFolder();
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void submitAssistantQuestion(const QString &question);
    void clearAssistantResponse();
    void slotBuildNotificationDisplay(const TWC::ActivityList &list);
    void slotBuildIncomingCallDialogs(const TWC::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);

private:
    void slotAccountStateChanged();
    void slotFolderSyncStateChanged();

    AccountStatePtr _account;
    bool _isCurrentUser = false;
    ActivityListModel *_activityModel = nullptr;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel = nullptr;
    QTimer _notificationRefreshTimer;
    ActivityList _notifications;
    int _notificationRequestsRunning = 0;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
};

} // namespace TWC
