/*
 * Runs the test binary again as a child process with one test function and a changed environment;
 * a marker variable lets the child know it is one. The detailed runner returns the exit code, a
 * crash flag and the merged output; runTestFunctionInChild turns that into pass or fail and prints
 * the output on failure. reportUnavailable makes a missing tool a skip locally and a failure when
 * CI=true.
 */
#include "childprocess.h"

#include "testfiles.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace TestUtils {

namespace {
    const char childMarker[] = "TWC_TEST_CHILD_PROCESS";
}

bool inChildProcess()
{
    return qEnvironmentVariableIsSet(childMarker);
}

ChildResult runTestFunctionInChildDetailed(const QString &testFunction, const QMap<QString, QString> &environment,
    const QStringList &unsetVariables)
{
    // Files that a child crashing on purpose leaves behind go with this folder.
    QTemporaryDir tmp;
    // Starts from the parent's environment; removals come before insertions, so a name both unset
    // and given ends up with the given value.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A crashing child would have QtTest attach a debugger for a stack dump, which takes
    // seconds and tells nothing here.
    env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    if (tmp.isValid()) {
        // TMPDIR points into a folder that tmp removes when this function returns.
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
    }
    for (const auto &name : unsetVariables) {
        env.remove(name);
    }
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    // The marker goes in last, so the caller's environment can neither override it nor remove it.
    env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The only argument is the function name, so QtTest runs just that function.
    p.start(QCoreApplication::applicationFilePath(), { testFunction });
    ChildResult result;
    // On timeout the child is killed; the result keeps exitCode -1 and crashed false, which
    // runTestFunctionInChild treats as a failure.
    if (!p.waitForFinished(scaledMs(120000))) {
        p.kill();
        p.waitForFinished();
        result.output = p.readAll();
    } else {
        result.output = p.readAll();
        result.crashed = p.exitStatus() != QProcess::NormalExit;
        result.exitCode = p.exitCode();
    }
    if (tmp.isValid()) {
        // Runs on the folder before tmp goes out of scope and removes it.
        makeWritable(tmp.path());
    }
    return result;
}

bool runTestFunctionInChild(const QString &testFunction, const QMap<QString, QString> &environment,
    const QStringList &unsetVariables)
{
    const auto result = runTestFunctionInChildDetailed(testFunction, environment, unsetVariables);
    // A crash or any nonzero exit code counts as a failure.
    if (result.crashed || result.exitCode != 0) {
        std::fprintf(stderr, "child test %s failed:\n%s\n", qPrintable(testFunction), result.output.constData());
        return false;
    }
    return true;
}

void reportUnavailable(const QString &message, const char *file, int line)
{
    // The comparison ignores case, so "TRUE" also counts; any other value, or none, gives a skip.
    if (qEnvironmentVariable("CI").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        QTest::qFail(qPrintable(message + QStringLiteral(" (a failure in CI, where CI=true)")), file, line);
    } else {
        QTest::qSkip(qPrintable(message), file, line);
    }
}

} // namespace TestUtils
