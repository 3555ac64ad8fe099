#pragma once

// What the browser-login tests share: a test server of each scheme, an account of one whose
// credentials may or may not name a user, a flow whose one-second timer never fires on its
// own (tests invoke the tick), and the browser replaced by a recorder.

#include "creds/flow2auth.h"

#include "account/account.h"
#include "networkfixture.h"
#include "testserver.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace Flow2AuthFixture {

using TestUtils::TestServer;

// `path` below the server's address; `user` for the credentials, empty as in the wizard.
inline TWC::AccountPtr makeAccount(TestServer &server, const QString &path = {}, const QString &user = {})
{
    auto account = NetworkFixture::makeAccount(server);
    account->setCredentials(new NetworkFixture::PasswordCredentials(user, QString()));
    QUrl url = server.url();
    url.setPath(path);
    account->setUrl(url);
    return account;
}

inline QTimer *pollTimer(QObject *flow)
{
    return flow->findChild<QTimer *>(QStringLiteral("pollTimer"));
}

// Keeps the real timer from ticking during the test; the test ticks by hand.
inline void freezeTimer(QObject *flow)
{
    pollTimer(flow)->setInterval(24 * 3600 * 1000);
}

inline void tick(QObject *flow)
{
    QMetaObject::invokeMethod(flow, "slotPollTimerTimeout");
}

// The browser: every http(s) link it is asked to open.
class Browser
{
public:
    Browser()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    }
    ~Browser()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    TestUtils::UrlRecorder recorder;
};

} // namespace Flow2AuthFixture
