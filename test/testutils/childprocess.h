#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace TestUtils {

// Some settings are read from the environment once per process. Such checks run in a
// child: the test binary starts itself again with only the named test function and the
// extra environment. Inside the child, inChildProcess() is true.
//
//   void MyTest::testEnv() {
//       if (!TestUtils::inChildProcess()) {
//           QVERIFY(TestUtils::runTestFunctionInChild("testEnv", {{"VAR", "1"}}));
//           return;
//       }
//       ... the real check ...
//   }
bool inChildProcess();

struct ChildResult
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray output;
};

ChildResult runTestFunctionInChildDetailed(const QString &testFunction, const QMap<QString, QString> &environment,
    const QStringList &unsetVariables = {});
// True when the child's test function passed; prints the child's output otherwise.
bool runTestFunctionInChild(const QString &testFunction, const QMap<QString, QString> &environment,
    const QStringList &unsetVariables = {});

// A test that needs a tool the machine lacks: locally only a skip; in CI (CI=true, as CI
// services set it) a failure, so that a run without that coverage cannot pass unnoticed.
void reportUnavailable(const QString &message, const char *file, int line);

} // namespace TestUtils
