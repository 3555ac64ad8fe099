// Descriptors handed to the closer of removed folders: every one it takes is closed, also
// those still waiting when the closer goes.

#include "propagation/handlecloser.h"

#include <QTest>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace TWC;

class TestHandleCloser : public QObject
{
    Q_OBJECT

private slots:
    void closesEverythingTaken()
    {
        // The write ends of pipes go to the closer; a read end sees the end of its pipe only
        // once its write end is closed, and would answer "try again" before.
        std::vector<int> readEnds;
        {
            HandleCloser closer;
            for (std::size_t i = 0; i < HandleCloser::maximumWaiting; ++i) {
                int fds[2];
                QCOMPARE(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
                readEnds.push_back(fds[0]);
                if (!closer.close(fds[1])) {
                    // Full for the moment: the descriptor stayed ours.
                    ::close(fds[1]);
                }
            }
        }
        for (const int fd : readEnds) {
            char byte = 0;
            QCOMPARE(::read(fd, &byte, 1), ssize_t(0));
            ::close(fd);
        }
    }
};

QTEST_GUILESS_MAIN(TestHandleCloser)
#include "test_handlecloser.moc"
