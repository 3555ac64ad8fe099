#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace TWC {

// Performs one action of a server notification (one of its declared actions, or its
// dismissal) as a plain request and reports the OCS status of the answer. Made by the
// account's tray object; it deletes itself once it reported.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit NotificationConfirmJob(AccountPtr account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

public slots:
    void start() override;

signals:
    // Once per start: the reply text and the OCS status it carries (0 for JSON and failures).
    // A link that may not be requested ends with an empty reply and 0, without a request.
    void jobFinished(const QString &reply, int replyCode);

private:
    bool finished() override;

    QByteArray _verb;
    QUrl _link;
};

} // namespace TWC
