#pragma once

#include "updater/updateinfo.h"
#include "updater/updater.h"

#include <QTimer>
#include <QUrl>

#include <chrono>

namespace TWC {

class AccessManager;

// The updater that asks the update server: it keeps the state of the last check and the answer,
// and announces a newer version once per change into that state. What an answer means is left
// to the subclass (versionInfoArrived).
class TWUpdater : public Updater
{
    Q_OBJECT

public:
    enum DownloadState { NotChecked = 0, Checking, NoUpdate, CheckFailed, NewVersionAvailable };
    Q_ENUM(DownloadState)
    enum StatusTextFormat { PlainText = 0, Html = 1 };

    explicit TWUpdater(const QUrl &url);

    void setUpdateUrl(const QUrl &url);
    [[nodiscard]] QUrl updateUrlInUse() const { return _updateUrl; }
    [[nodiscard]] DownloadState downloadState() const { return _state; }
    void setDownloadState(DownloadState state);
    [[nodiscard]] QString statusString(StatusTextFormat format = PlainText) const;
    [[nodiscard]] UpdateInfo updateInfo() const { return _updateInfo; }

    void checkForUpdate() override;

    // How long a check may take before it counts as failed; tests shorten it.
    void setWatchdogInterval(std::chrono::milliseconds interval) { _watchdogInterval = interval; }

    virtual void versionInfoArrived(const UpdateInfo &info) = 0;

signals:
    void downloadStateChanged();
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    void requestRestart();

protected:
    void setUpdateInfo(const UpdateInfo &info) { _updateInfo = info; }

protected slots:
    void backgroundCheckForUpdate() override;

private slots:
    void slotVersionInfoArrived();
    void slotTimedOut();

private:
    QUrl _updateUrl;
    DownloadState _state = NotChecked;
    AccessManager *_accessManager;
    QTimer *_timeoutWatchdog;
    std::chrono::milliseconds _watchdogInterval{30000};
    UpdateInfo _updateInfo;
};

} // namespace TWC
