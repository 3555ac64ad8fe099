#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace TWC {

class AccountState;
class JsonApiJob;

// Keeps the signed-in user's id, display name and quota of one account current, repeating the
// user request while it is active (after an answer and, sooner, after a failure).
class UserInfo : public QObject
{
    Q_OBJECT

public:
    // Tests shorten these instead of waiting.
    struct Timings
    {
        std::chrono::milliseconds refresh { 30000 };
        std::chrono::milliseconds retryAfterFailure { 5000 };
        std::chrono::milliseconds requestTimeout { 20000 };
    };
    static Timings timings();
    static void setTimings(const Timings &timings);

    // Why a request gave no user data.
    enum class Failure {
        RequestFailed,
        // The server took the credentials for another user than the account's.
        WrongUser,
    };
    Q_ENUM(Failure)

    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);

public slots:
    void slotFetchInfo();

private slots:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

signals:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(TWC::UserInfo *userInfo);
    // A request ended without usable user data; fetchedLastInfo() does not follow for it.
    void fetchFailed(TWC::UserInfo::Failure failure);

private:
    [[nodiscard]] bool canGetInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace TWC
