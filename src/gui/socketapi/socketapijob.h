#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TWC {

class SocketListener;

// One asynchronous request of an extension; it answers the listener that sent it once.
class SocketApiJob : public QObject
{
    Q_OBJECT

public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    void resolveWith(const QString &response) const;
    void rejectWith(const QString &response) const;

    [[nodiscard]] const QString &jobId() const { return _jobId; }
    [[nodiscard]] const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace TWC
