#pragma once

// The base of the test classes that run jobs against the loopback test server: one server for
// the whole test case, reset before each test, and a fresh account of its first user.
// QtTest finds the inherited initTestCase/init/cleanup/cleanupTestCase slots through the
// meta-object, so a test class only adds its test functions.

#include "networkfixture.h"

#include <QObject>

#include <memory>

namespace NetworkFixture {

class ServerTestCase : public QObject
{
    Q_OBJECT

protected:
    // Answers the next `count` requests of `method` to exactly `path` with the given reply.
    void injectAnswer(const QByteArray &method, const QString &path, int status, const QByteArray &body,
        const QByteArray &contentType = "application/xml; charset=utf-8", int count = 1);

    std::unique_ptr<TestUtils::TestServer> _server;
    TWC::AccountPtr _account;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
};

} // namespace NetworkFixture
