#include "accounts/accountstate.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

// The state is shared through a count inside itself: a pointer made from a raw pointer the state
// hands out must not become a second owner.
class TestAccountStatePtr : public QObject
{
    Q_OBJECT

private slots:
    void sharedFromRawPointer()
    {
        QPointer<AccountState> watch;
        {
            AccountStatePtr first(new AccountState(Account::create()));
            watch = first.data();
            AccountStatePtr second(first.data());
            first.reset();
            QVERIFY(watch);
            QCOMPARE(second->state(), AccountState::Disconnected);
        }
        QVERIFY(!watch);
    }
};

QTEST_GUILESS_MAIN(TestAccountStatePtr)
#include "test_accountstateptr.moc"
