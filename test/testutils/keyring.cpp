/*
 * Lets one test function run again inside a private D-Bus session with an unlocked gnome-keyring
 * and a temporary home, and reads keychain entries back the way the account's credentials store
 * them. runInKeyring builds the child's environment and hands the shell wrapper to SessionChild,
 * which starts this binary again for the given test function. In the child it answers true, so the
 * test body goes on. The child finds its home through the environment variable set here, which
 * keyringHome reads.
 */
#include "keyring.h"
#include "waiting.h"

#include "childprocess.h"
#include "sessionchild.h"

#include "config/theme.h"
#include "creds/abstractcredentials.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qt6keychain/keychain.h>

namespace TestUtils {

namespace {
    // Carries the temporary home into the child: runInKeyring sets it and keyringHome reads it, so
    // it is empty in the parent.
    const char homeVariable[] = "TWC_KEYRING_HOME";

    // Runs inside dbus-run-session: unlocks a fresh keyring, then starts the test binary with
    // the given test function. Exit code 77 means the keyring could not be started.
    const char keyringWrapper[] = R"sh(
set -u
if ! printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >"$TWC_KEYRING_LOG" 2>&1; then
    echo "gnome-keyring-daemon --unlock failed:"; cat "$TWC_KEYRING_LOG"; exit 77
fi
exec "$0" "$@"
)sh";
}

QString keyringHome()
{
    return qEnvironmentVariable(homeVariable);
}

std::optional<QByteArray> readAccountKeychainEntry(const TWC::AccountPtr &account, const QString &user, const char *suffix)
{
    // The job lives on the stack, so auto-delete is off; with the insecure fallback off, the
    // answer comes only from the keychain.
    QKeychain::ReadPasswordJob job(TWC::Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    // The same keychainKey call the credentials use (account URL, user plus suffix, account id),
    // so this names the very entry they wrote.
    job.setKey(TWC::AbstractCredentials::keychainKey(account->url().toString(), user + QLatin1String(suffix), account->id()));
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    // The spy runs an event loop until finished arrives; a time-out or any keychain error gives
    // nullopt.
    if (!finished.wait(scaledMs(20000)) || job.error() != QKeychain::NoError) {
        return std::nullopt;
    }
    // Entries may be kept as binary or as text; when the binary data is empty the text is answered
    // as UTF-8 bytes, so an empty entry answers an empty array.
    return job.binaryData().isEmpty() ? job.textData().toUtf8() : job.binaryData();
}

bool runInKeyring(const char *testFunction)
{
    // The child already runs under the prepared session and home, so the test body may go on.
    if (inChildProcess()) {
        return true;
    }
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    // Without either tool nothing is started and the test body does not run.
    if (dbus.isEmpty() || keyring.isEmpty()) {
        reportUnavailable(QStringLiteral("keyring test not run: dbus-run-session or gnome-keyring-daemon is not installed"),
            __FILE__, __LINE__);
        return false;
    }
    // The temporary home is removed when this returns, after the child has finished.
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    // The XDG base directory rules want the runtime folder owned by the user and closed to others.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TWC_KEYRING_LOG"), home.filePath(QStringLiteral("keyring.log")));
    env.insert(QString::fromLatin1(homeVariable), home.path());

    SessionChild(QStringLiteral("keyring"), dbus, keyringWrapper, testFunction, env)
        .finish(TestUtils::scaledMs(120000), QStringLiteral("keyring test not run: the keyring could not be started: "));
    // The parent always answers false, so the caller returns instead of running the body a second
    // time.
    return false;
}

} // namespace TestUtils
