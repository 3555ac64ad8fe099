/*
 * Runs one sync in a relaunched copy of the test binary, so a test can kill it mid-run. On the
 * parent side, start() closes the fixture's journal, packs server, account and folder settings
 * into environment variables and launches the child. go() then writes one line to the child's
 * stdin, and waitForEnd() drains the merged output until the child exits. In the child,
 * runInChild() rebuilds the account and journal from those variables, blocks until it reads "go",
 * runs the engine once and reports through its exit code.
 */
#include "syncchild.h"

#include "childprocess.h"
#include "networkfixture.h"
#include "engine/syncengine.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThreadPool>

#include <cstdio>
#include <memory>

namespace TestUtils {

namespace {
    const QString urlKey = QStringLiteral("TWC_SYNC_CHILD_URL");
    const QString userKey = QStringLiteral("TWC_SYNC_CHILD_USER");
    const QString passwordKey = QStringLiteral("TWC_SYNC_CHILD_PASSWORD");
    const QString localKey = QStringLiteral("TWC_SYNC_CHILD_LOCAL");
    const QString remoteKey = QStringLiteral("TWC_SYNC_CHILD_REMOTE");
    const QString journalKey = QStringLiteral("TWC_SYNC_CHILD_JOURNAL");
    const QString versionKey = QStringLiteral("TWC_SYNC_CHILD_VERSION");
    const QString capabilitiesKey = QStringLiteral("TWC_SYNC_CHILD_CAPABILITIES");
}

SyncChild::SyncChild(SyncFixture &fixture)
    : _fixture(fixture)
{
}

SyncChild::~SyncChild()
{
    // A child still running here is killed and reaped so it does not outlive the test.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished();
    }
}

bool SyncChild::start(const QString &testFunction)
{
    auto &server = _fixture.server();
    const auto capabilities = server.capabilities();
    // The capabilities are fetched once here and handed to the child as JSON, which the child sets
    // on its account directly.
    if (capabilities.isEmpty()) {
        _error = QStringLiteral("the capabilities request failed: ") + server.errorString();
        return false;
    }

    // The journal is locked by whoever has it open; the child must be its only user, and the
    // parent opens it again (as after any crash) when it next reads it.
    _fixture.journal().close();

    auto env = QProcessEnvironment::systemEnvironment();
    // A killed child must not have QtTest attach a debugger first.
    env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    env.insert(QStringLiteral("TWC_TEST_CHILD_PROCESS"), QStringLiteral("1"));
    env.insert(urlKey, server.url().toString());
    env.insert(userKey, server.user());
    // The test server's throw-away password, handed to the child only.
    env.insert(passwordKey, server.password());
    env.insert(localKey, _fixture.localPath());
    env.insert(remoteKey, _fixture.remotePath());
    env.insert(journalKey, _fixture.journalPath());
    env.insert(versionKey, _fixture.account()->serverVersion());
    // Compact JSON keeps the whole capabilities object in one variable; the child parses it back
    // into a variant map.
    env.insert(capabilitiesKey, QString::fromUtf8(QJsonDocument(capabilities).toJson(QJsonDocument::Compact)));
    _process.setProcessEnvironment(env);
    // Merged channels put the child's stderr reports into the one stream that output() collects.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same binary, given one test function as its only argument.
    _process.start(QCoreApplication::applicationFilePath(), {testFunction});
    if (!_process.waitForStarted(scaledMs(30000))) {
        _error = QStringLiteral("the child did not start: ") + _process.errorString();
        return false;
    }
    return true;
}

void SyncChild::go()
{
    _process.write("go\n");
    // Blocks until the line has left the parent's write buffer.
    _process.waitForBytesWritten();
}

bool SyncChild::waitForEnd(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Read as it comes, so a chatty child never blocks on a full pipe.
    while (_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
        _process.waitForFinished(100);
        _output += _process.readAll();
    }
    // A last read after exit picks up whatever arrived between the final wait and the end.
    _output += _process.readAll();
    return _process.state() == QProcess::NotRunning;
}

bool SyncChild::killed() const
{
    // SIGKILL shows as CrashExit. A nonzero exit code such as 2, 3 or 4 from runInChild is a
    // NormalExit and does not count as killed.
    return _process.state() == QProcess::NotRunning && _process.exitStatus() == QProcess::CrashExit;
}

QByteArray SyncChild::output()
{
    _output += _process.readAll();
    return _output;
}

int SyncChild::runInChild()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    // Test mode keeps the child's standard paths apart from the user's, as the parent fixture
    // does.
    QStandardPaths::setTestModeEnabled(true);

    auto account = TWC::Account::create();
    account->setUrl(QUrl(env.value(urlKey)));
    account->setDavUser(env.value(userKey));
    account->setCredentials(new NetworkFixture::PasswordCredentials(env.value(userKey), env.value(passwordKey)));
    account->setServerVersion(env.value(versionKey));
    // An empty or unparsable capabilities value yields an empty object and so empty capabilities.
    account->setCapabilities(QJsonDocument::fromJson(env.value(capabilitiesKey).toUtf8()).object().toVariantMap());

    TWC::SyncJournalDb journal(env.value(journalKey));
    // The exit codes tell the parent where the child stopped: 2 at the journal, 3 without a go, 4
    // when the run timed out, 0 when it finished.
    if (!journal.open()) {
        std::fprintf(stderr, "child: cannot open the journal\n");
        return 2;
    }
    TWC::SyncOptions options;
    options.vfs = QSharedPointer<TWC::Vfs>(new TWC::VfsOff);
    auto engine = std::make_unique<TWC::SyncEngine>(account, env.value(localKey), options, env.value(remoteKey), &journal);

    // Wait for the parent's word: by then the server knows this process.
    QFile in;
    // readLine blocks until the parent calls go(); any other line, or the end of input, ends the
    // child with 3.
    if (!in.open(stdin, QIODevice::ReadOnly) || in.readLine().trimmed() != "go") {
        std::fprintf(stderr, "child: no go\n");
        return 3;
    }

    bool finished = false;
    bool success = false;
    QObject::connect(engine.get(), &TWC::SyncEngine::finished, [&](bool ok) {
        finished = true;
        success = ok;
    });
    // Queued, so startSync runs inside the event loop below, after the finished handler is
    // connected.
    QMetaObject::invokeMethod(engine.get(), &TWC::SyncEngine::startSync, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    // Waits at most defaultTimeoutMs, processing events in slices of up to 50 ms.
    while (!finished && timer.elapsed() < SyncFixture::defaultTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::fprintf(stderr, "child: run %s\n", finished ? (success ? "succeeded" : "failed") : "timed out");
    // Teardown runs in a fixed order: the engine, then the thread-pool work, then deferred
    // deletions, and the journal last.
    engine.reset();
    // Local listings of the run may still be at work on other threads.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    journal.close();
    // A failed run still returns 0, because the code reports only whether the run finished.
    return finished ? 0 : 4;
}

} // namespace TestUtils
