/*
 * Declares the status dialog's model to QML. The edited message, emoji and online state share
 * userStatusChanged, while the clear-at text, the predefined list, the error and busy support each
 * have their own signal. Public slots are what the page calls to bind an account, pick a clear-at
 * or a predefined status, and send or clear. The private slots take the connector's answers. The
 * constructors combine a connector, a status and a DateTimeProvider; only those taking a connector
 * start loading at once.
 */
#pragma once

#include "services/userstatusconnector.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <vector>

namespace TWC {

// The model behind the tray's user-status dialog: it binds to one user of the tray's user list,
// loads that account's status and predefined statuses through the account's connector, holds
// what the user edits and sends it. The dialog page makes one per opening and destroys it
// with the dialog, so unsent edits go with it.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(TWC::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<TWC::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // The clear-at choices, in the order the dialog lists them. Q_ENUM lets these values travel to
    // QML inside the maps returned by clearStageTypes.
    enum class ClearStageType {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    explicit UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent = nullptr);
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
        QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    [[nodiscard]] int userIndex() const { return _userIndex; }
    [[nodiscard]] QString userStatusMessage() const { return _userStatus.message(); }
    void setUserStatusMessage(const QString &message);
    [[nodiscard]] QString userStatusEmoji() const { return _userStatus.icon(); }
    void setUserStatusEmoji(const QString &emoji);
    [[nodiscard]] UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    void setOnlineStatus(TWC::UserStatus::OnlineStatus status);
    // Returns a copy of the last list received from the connector.
    [[nodiscard]] QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    [[nodiscard]] QVariantList clearStageTypes() const;
    [[nodiscard]] QString clearAtDisplayString() const;
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }
    [[nodiscard]] bool busyStatusSupported() const;
    [[nodiscard]] QUrl onlineIcon() const;
    [[nodiscard]] QUrl awayIcon() const;
    [[nodiscard]] QUrl dndIcon() const;
    [[nodiscard]] QUrl busyIcon() const;
    [[nodiscard]] QUrl invisibleIcon() const;

    // Lets the page show the clear-at of any status, such as each predefined one, not only the one
    // being edited.
    Q_INVOKABLE QString clearAtReadable(const TWC::UserStatus &status) const;

signals:
    void userIndexChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    // Shared by message, emoji and online state, so a change to any one of them makes QML re-read
    // all three.
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    // Emitted once the connector reports that a set or a clear succeeded.
    void finished();

public slots:
    void setUserIndex(int userIndex);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(TWC::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const TWC::UserStatus &predefinedStatus);

private slots:
    void onStatusFetched(const TWC::UserStatus &userStatus);
    void onPredefinedStatusesReceived(const QList<TWC::UserStatus> &statuses);
    void onStatusSet();
    void onStatusCleared();
    void onError(TWC::UserStatusConnector::Error error);

private:
    void init();
    void releaseConnector();
    void setError(const QString &reason);
    void clearError();

    [[nodiscard]] QString clearStageText(ClearStageType stage) const;
    // Static because it needs no clock; an empty Optional stands for "don't clear".
    [[nodiscard]] static Optional<ClearAt> clearStageToClearAt(ClearStageType stage);
    // The only helper that needs the current time, and only for timestamp clear-ats.
    [[nodiscard]] QString readableClearAt(const Optional<ClearAt> &clearAt) const;
    [[nodiscard]] QString durationText(int seconds) const;

    // Stays -1 until setUserIndex accepts an index.
    int _userIndex = -1;
    // Null while unbound; every sending path checks it first.
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    UserStatus _userStatus;
    // Source of the current time for timestamp clear-ats; the constructors that take one let it be
    // replaced.
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    // Filled from the file-wide list in every constructor and listed by clearStageTypes.
    std::vector<ClearStageType> _clearStages;

    // Whether the bound account's status has arrived. Until then the edited status is not the
    // account's, and a state sent with it would also send its empty message and erase the one
    // on the server.
    bool _statusLoaded = false;
};

} // namespace TWC
