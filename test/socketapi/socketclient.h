#pragma once

// A file-manager extension's end of the program's socket, for tests: it writes raw bytes and
// collects the lines the program sends.



#include "waiting.h"

#include <QLocalSocket>
#include <QStringList>
#include <QTest>

class SocketClient
{
public:
    explicit SocketClient(const QString &path)
    {
        _socket.connectToServer(path);
        _connected = _socket.waitForConnected(5000);
        QObject::connect(&_socket, &QLocalSocket::readyRead, [this] { collect(); });
    }

    [[nodiscard]] bool isConnected() const { return _connected; }
    void write(const QByteArray &bytes)
    {
        _socket.write(bytes);
        _socket.flush();
    }
    void send(const QString &line) { write(line.toUtf8() + '\n'); }

    // Waits until at least `count` lines arrived, then hands them over and forgets them.
    QStringList take(int count, int timeoutMs = TestUtils::scaledMs(10000))
    {
        [[maybe_unused]] const bool arrived = QTest::qWaitFor([&] { return _lines.size() >= count; }, timeoutMs);
        return std::exchange(_lines, {});
    }
    // Waits for the line and hands over everything up to it.
    QStringList takeUntil(const QString &last, int timeoutMs = TestUtils::scaledMs(10000))
    {
        [[maybe_unused]] const bool arrived = QTest::qWaitFor([&] { return _lines.contains(last); }, timeoutMs);
        const auto index = _lines.indexOf(last);
        if (index < 0) {
            return std::exchange(_lines, {});
        }
        const QStringList head = _lines.mid(0, index + 1);
        _lines = _lines.mid(index + 1);
        return head;
    }
    // What arrived so far, without waiting.
    QStringList pending() const { return _lines; }
    void close() { _socket.disconnectFromServer(); }
    QLocalSocket &socket() { return _socket; }

private:
    void collect()
    {
        _buffer += _socket.readAll();
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            _lines.append(QString::fromUtf8(_buffer.left(end)));
            _buffer.remove(0, end + 1);
        }
    }

    QLocalSocket _socket;
    QByteArray _buffer;
    QStringList _lines;
    bool _connected = false;
};
