#pragma once

#include "account/account.h"
#include "twcsynclib.h"

#include <QObject>

namespace TWC {

// Finds out which login method a server expects before the user is asked: three probes
// (GET of the account URL and PROPFIND of the WebDAV root, both without credentials, and the
// capabilities) are sent at once; when the last has answered, their verdicts, the server
// version and the "forceLoginV2" setting decide. Emits authType once, then deletes itself.
class TWC_SYNC_EXPORT DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType, // verdict not known yet; never the result
        WebViewFlow,
        Basic, // also for accounts made from a public share link
        LoginFlowV2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    void start();

signals:
    void authType(TWC::DetermineAuthTypeJob::AuthType type);

private:
    void checkAllDone();

    AccountPtr _account;
    AuthType getProbeResult = NoAuthType;
    AuthType propfindProbeResult = NoAuthType;
    AuthType capabilitiesProbeResult = NoAuthType;
    bool getProbeDone = false;
    bool propfindProbeDone = false;
    bool capabilitiesProbeDone = false;
    bool loginV2Forced = false;
};

} // namespace TWC
