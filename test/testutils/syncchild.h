#pragma once

// One sync run in another process, so that a test can kill it (SIGKILL) anywhere and then
// look at what it left. The test binary starts itself again with one test function, which
// calls SyncChild::runInChild(); the child waits for go() before it syncs, so the test can
// hand its pid to the server first.
//
//   void childSync() {
//       if (!TestUtils::inChildProcess()) QSKIP("runs in a child");
//       QCOMPARE(TestUtils::SyncChild::runInChild(), 0);
//   }
//   ...
//   TestUtils::SyncChild child(*_fixture);
//   QVERIFY(child.start(QStringLiteral("childSync")));
//   ... arm the server with child.pid() ...
//   child.go();
//   QVERIFY(child.waitForEnd());

#include "syncfixture.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace TestUtils {

class SyncChild
{
public:
    explicit SyncChild(SyncFixture &fixture);
    ~SyncChild();

    SyncChild(const SyncChild &) = delete;
    SyncChild &operator=(const SyncChild &) = delete;

    // Starts the child with `testFunction`; false (see errorString()) when it did not start.
    bool start(const QString &testFunction);
    qint64 pid() const { return _process.processId(); }
    // Lets the child start its run.
    void go();
    // Waits until the child ended (killed, or its run finished); false after the time-out.
    bool waitForEnd(int timeoutMs = SyncFixture::defaultTimeoutMs);
    bool killed() const;
    // The child's exit code when it was not killed: 0 after a finished run.
    int exitCode() const { return _process.exitCode(); }
    QByteArray output();
    QString errorString() const { return _error; }

    // In the child: one engine run on the folder the parent described; 0 when the run
    // finished (successfully or not), else what went wrong before it could.
    static int runInChild();

private:
    SyncFixture &_fixture;
    QProcess _process;
    QByteArray _output;
    QString _error;
};

} // namespace TestUtils
