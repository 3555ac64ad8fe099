/*
 * Creates one fixture for the whole test case, resets its three sides before every test and
 * destroys it after the last.
 */
#include "synctestcase.h"

#include <QTest>

namespace TestUtils {

void SyncTestCase::initTestCase()
{
    _fixture = std::make_unique<SyncFixture>();
    QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
}

void SyncTestCase::init()
{
    QVERIFY2(_fixture->reset(), qPrintable(_fixture->errorString()));
}

void SyncTestCase::cleanupTestCase()
{
    _fixture.reset();
}

} // namespace TestUtils
