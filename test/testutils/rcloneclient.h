#pragma once

// A second, independent WebDAV client on the test server: rclone's WebDAV backend, set up on
// the fly through its environment (no configuration file), working as one of the server's
// users. Each object runs one rclone command at a time, in the background.
//
//   TestUtils::RcloneClient other(server);
//   QVERIFY(other.startCopy(sourceFolder, QStringLiteral("In")));
//   ... the sync runs meanwhile ...
//   QVERIFY2(other.waitForFinished(), other.output().constData());

#include "testserver.h"
#include "waiting.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestUtils {

class RcloneClient
{
public:
    // False when rclone is not installed.
    static bool available();

    explicit RcloneClient(TestServer &server, const QString &user = {});
    ~RcloneClient();

    RcloneClient(const RcloneClient &) = delete;
    RcloneClient &operator=(const RcloneClient &) = delete;

    // `rclone copy` of a local folder's contents into a folder below the user's root ("" the
    // root itself): new and changed files are sent, nothing is deleted.
    bool startCopy(const QString &localFolder, const QString &remoteFolder);
    QProcess &process() { return _process; }
    // True when the command ended with exit code 0.
    bool waitForFinished(int timeoutMs = scaledMs(60000));
    QByteArray output();
    QString errorString() const { return _error; }

private:
    bool prepareEnvironment();

    TestServer &_server;
    QString _user;
    QTemporaryDir _cache;
    QProcess _process;
    QByteArray _output;
    QString _error;
};

} // namespace TestUtils
