#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

namespace TWC {

// Tells whether this process is the first instance of the program for this user, and carries
// one message from a later instance to the first one. The first instance holds a lock file
// and listens on a local socket, both in the user's runtime folder; the socket is open to
// its owner only, and connections from other users are closed unread. A message that reaches
// the first instance while it quits is answered as such, not left without an answer.
class SingleApplication : public QObject
{
    Q_OBJECT

public:
    explicit SingleApplication(const QString &name, QObject *parent = nullptr);
    ~SingleApplication() override;

    [[nodiscard]] bool isPrimaryInstance() const { return _primary; }
    [[nodiscard]] QString socketPath() const { return _socketPath; }

    // Sends the message to the first instance and waits until it confirmed the receipt. False
    // also when the first instance answered that it is quitting and will not handle the
    // message; `quitting` then becomes true.
    bool sendMessage(const QByteArray &message, int timeoutMs = 10000, bool *quitting = nullptr);

signals:
    void messageReceived(const QByteArray &message);

private:
    void slotNewConnection();
    void readFrom(QLocalSocket *socket);
    // Answers, as quitting, every instance that is connected and has not been answered.
    void answerWhileQuitting();
    // In a later instance: whether the first one has ended, waiting for it until the deadline.
    bool firstInstanceEnded(const QDeadlineTimer &deadline);

    bool _primary = false;
    QString _socketPath;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};

} // namespace TWC
