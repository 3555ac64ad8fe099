#pragma once

#include "accounts/accountstate.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace TWC {

class EditLocallyJob;
class EditLocallyVerificationJob;

// Opens a server file for local editing from an "ostriva://open" link: the server checks the
// link's token, then a job syncs, locks and opens the local copy. One per process, never
// destroyed; it keeps each verification and each job until it ends.
class EditLocallyManager : public QObject
{
    Q_OBJECT

public:
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();
    static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);
    static void showError(const QString &message, const QString &informativeText);

    [[nodiscard]] int pendingVerificationCount() const { return static_cast<int>(_pendingVerifications.size()); }
    [[nodiscard]] int runningJobCount() const { return static_cast<int>(_runningJobs.size()); }

public slots:
    void handleRequest(const QUrl &url);

private slots:
    void verify(const TWC::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    void editLocally(const TWC::AccountStatePtr &accountState, const QString &relPath, const QString &token);

private:
    EditLocallyManager();

    QHash<QString, QSharedPointer<EditLocallyVerificationJob>> _pendingVerifications;
    QHash<QString, QSharedPointer<EditLocallyJob>> _runningJobs;
};

} // namespace TWC
