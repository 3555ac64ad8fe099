#pragma once

#include "accounts/ocsjob.h"

namespace TWC {

// One sharee search on the server: made without a parent by the sharee model, started with
// `getSharees`, deleted after the reply.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(AccountPtr account);

    void getSharees(const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

signals:
    void shareeJobFinished(QJsonDocument reply);

private slots:
    void jobDone(QJsonDocument reply);
};

} // namespace TWC
