#pragma once

// The base of sync test classes: one SyncFixture for the whole test case, back to three
// empty sides before each test. QtTest finds the inherited slots through the meta-object, so
// a test class only adds its test functions and uses _fixture.

#include "syncfixture.h"

#include <QObject>

#include <memory>

namespace TestUtils {

class SyncTestCase : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<SyncFixture> _fixture;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
};

} // namespace TestUtils
