/*
 * Drives the rclone tool as a second WebDAV client of the test server. prepareEnvironment obscures
 * the user's password through rclone itself and describes a remote named "testserver" entirely
 * through environment variables, with rclone's cache and config pointed into a temporary folder.
 * startCopy calls it before each run and then starts "rclone copy" in the background.
 * waitForFinished and output gather the merged stdout and stderr into one buffer, and the
 * destructor kills a command that is still running.
 */
#include "rcloneclient.h"
#include "waiting.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

namespace TestUtils {

namespace {
    QString rclonePath()
    {
        return QStandardPaths::findExecutable(QStringLiteral("rclone"));
    }
}

bool RcloneClient::available()
{
    // Availability is only whether an rclone executable is found on the search path.
    return !rclonePath().isEmpty();
}

RcloneClient::RcloneClient(TestServer &server, const QString &user)
    : _server(server)
    , _user(user.isEmpty() ? server.user() : user)
{
}

RcloneClient::~RcloneClient()
{
    if (_process.state() != QProcess::NotRunning) {
        // Killed before the wait so that a hung copy does not hold up teardown.
        _process.kill();
        _process.waitForFinished();
    }
}

bool RcloneClient::prepareEnvironment()
{
    if (!available()) {
        _error = QStringLiteral("rclone is not installed");
        return false;
    }
    if (!_cache.isValid()) {
        _error = QStringLiteral("cannot make rclone's cache folder");
        return false;
    }
    // rclone wants the password obscured; through stdin it stays off every command line.
    QProcess obscure;
    obscure.start(rclonePath(), {QStringLiteral("obscure"), QStringLiteral("-")});
    // With "-" rclone reads the password from stdin; closing the write channel ends that input.
    obscure.write(_server.password(_user).toUtf8() + '\n');
    obscure.closeWriteChannel();
    // On a timeout or a nonzero exit, _error carries rclone's stderr; the 30-second limit passes
    // through scaledMs.
    if (!obscure.waitForFinished(scaledMs(30000)) || obscure.exitCode() != 0) {
        _error = QStringLiteral("rclone obscure failed: ") + QString::fromUtf8(obscure.readAllStandardError());
        return false;
    }
    const auto obscured = QString::fromUtf8(obscure.readAllStandardOutput().trimmed());

    auto env = QProcessEnvironment::systemEnvironment();
    const QString prefix = QStringLiteral("RCLONE_CONFIG_TESTSERVER_");
    env.insert(prefix + QStringLiteral("TYPE"), QStringLiteral("webdav"));
    env.insert(prefix + QStringLiteral("URL"), _server.davUrl(_user).toString());
    env.insert(prefix + QStringLiteral("VENDOR"), QStringLiteral("other"));
    env.insert(prefix + QStringLiteral("USER"), _user);
    env.insert(prefix + QStringLiteral("PASS"), obscured);
    env.insert(QStringLiteral("RCLONE_CACHE_DIR"), _cache.path());
    // RCLONE_CONFIG names a file in the temporary folder rather than the user's own configuration,
    // so only the variables above describe the remote.
    env.insert(QStringLiteral("RCLONE_CONFIG"), _cache.filePath(QStringLiteral("none.conf")));
    _process.setProcessEnvironment(env);
    // Merged channels put rclone's -v log and its errors into the one stream that output()
    // returns.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    return true;
}

bool RcloneClient::startCopy(const QString &localFolder, const QString &remoteFolder)
{
    // One command at a time: a second start while one runs is refused instead of replacing it.
    if (_process.state() != QProcess::NotRunning) {
        _error = QStringLiteral("rclone is still running");
        return false;
    }
    if (!prepareEnvironment()) {
        return false;
    }
    // Output of an earlier command is dropped so output() covers only this one.
    _output.clear();
    _process.start(rclonePath(),
        {QStringLiteral("copy"), localFolder, QStringLiteral("testserver:") + remoteFolder,
            // A failure shows at once instead of after rclone's own rounds of retries.
            QStringLiteral("--retries=1"), QStringLiteral("--low-level-retries=1"), QStringLiteral("-v")});
    if (!_process.waitForStarted(scaledMs(30000))) {
        _error = QStringLiteral("rclone did not start: ") + _process.errorString();
        return false;
    }
    return true;
}

bool RcloneClient::waitForFinished(int timeoutMs)
{
    // A process that has already ended skips the wait; the result is true only for a normal exit
    // with code 0.
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs)) {
        _error = QStringLiteral("rclone did not finish in time");
        return false;
    }
    _output += _process.readAll();
    return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
}

QByteArray RcloneClient::output()
{
    // Appends whatever arrived since the last read, so repeated calls return the growing whole.
    _output += _process.readAll();
    return _output;
}

} // namespace TestUtils
