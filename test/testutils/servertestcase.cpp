/*
 * Implements the fixture slots: one loopback server per test case, reset and given a fresh account
 * before each test, plus a helper that scripts server replies for one exact path.
 */
#include "servertestcase.h"

#include <QStandardPaths>

namespace NetworkFixture {

void ServerTestCase::injectAnswer(const QByteArray &method, const QString &path, int status, const QByteArray &body,
    const QByteArray &contentType, int count)
{
    // The fault matches only this method and exact path and answers count requests; a rejected
    // fault fails the current test through QVERIFY.
    TestUtils::TestServer::Fault fault;
    fault.method = method;
    fault.path = path;
    fault.match = TestUtils::TestServer::Fault::Match::Exact;
    fault.status = status;
    fault.body = body;
    fault.headers = { { "Content-Type", contentType } };
    fault.count = count;
    QVERIFY(_server->injectFault(fault));
}

void ServerTestCase::initTestCase()
{
    // The access manager keeps strict-transport-security policies on disk; the tests'
    // policies go to a place of their own.
    QStandardPaths::setTestModeEnabled(true);
    _server = std::make_unique<TestUtils::TestServer>();
    QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
}

void ServerTestCase::init()
{
    // The reset comes first so that state left by the previous test cannot reach the new account.
    QVERIFY2(_server->reset(), qPrintable(_server->errorString()));
    _account = makeAccount(*_server);
}

void ServerTestCase::cleanup()
{
    _account.clear();
}

void ServerTestCase::cleanupTestCase()
{
    _server.reset();
}

} // namespace NetworkFixture
