#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &name : unsetVariables) {
        env.remove(name);
    }
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        env.insert(it.key(), it.value());
    }
    env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), { testFunction });
    ChildResult result;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        result.output = p.readAll();
        return result;
    }
    result.output = p.readAll();
    result.crashed = p.exitStatus() != QProcess::NormalExit;
    result.exitCode = p.exitCode();
    return result;
}

bool runTestFunctionInChild(const QString &testFunction, const QMap<QString, QString> &environment,
    const QStringList &unsetVariables)
{
    const auto result = runTestFunctionInChildDetailed(testFunction, environment, unsetVariables);
    if (result.crashed || result.exitCode != 0) {
        std::fprintf(stderr, "child test %s failed:\n%s\n", qPrintable(testFunction), result.output.constData());
        return false;
    }
    return true;
}

} // namespace TestUtils
