#pragma once

#include "accounts/ocsjob.h"

namespace TWC {

// The server's list of navigation apps (the apps of its web interface).
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT

public:
    explicit OcsNavigationAppsJob(AccountPtr account);

    // Links in the answer are absolute.
    void getNavigationApps();

signals:
    void appsJobFinished(QJsonDocument reply, int statusCode);

private slots:
    void jobDone(QJsonDocument reply, int statusCode);
};

} // namespace TWC
