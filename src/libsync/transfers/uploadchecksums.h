#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace TWC {

class UploadFile;

// Reads an upload's file once, on the global thread pool, for the checksums the upload
// still lacks: the content checksum the journal keeps and, where the server wants another
// type, the one the upload's final request declares. A chunked upload runs it beside its
// chunks; a single request, whose headers carry the checksum, waits for it. Owned by the
// upload job; destroying it stops the reading.
class TWC_SYNC_EXPORT UploadChecksums : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Computed, Changed, ReadError };
    Q_ENUM(Outcome)

    // Types as the checksum headers name them; an empty type is not computed.
    UploadChecksums(std::shared_ptr<UploadFile> file, const QByteArray &contentType,
        const QByteArray &transmissionType, QObject *parent = nullptr);
    // Blocks until a running read stopped.
    ~UploadChecksums() override;

    void start();
    bool isFinished() const { return _finished; }

    Outcome outcome() const { return _outcome; }
    // The checksum headers ("type:checksum"); empty for a type that was not asked for or
    // could not be computed.
    QByteArray contentChecksumHeader() const { return _contentHeader; }
    QByteArray transmissionChecksumHeader() const { return _transmissionHeader; }
    QString errorString() const { return _errorString; }

signals:
    void finished();

private:
    struct Result
    {
        Outcome outcome = Outcome::Computed;
        QByteArray content;
        QByteArray transmission;
        QString errorString;
    };
    static Result compute(const UploadFile &file, const QByteArray &contentType, const QByteArray &transmissionType,
        const std::atomic_bool &cancelled);
    void slotComputed();

    std::shared_ptr<UploadFile> _file;
    QByteArray _contentType;
    QByteArray _transmissionType;
    std::shared_ptr<std::atomic_bool> _cancelled = std::make_shared<std::atomic_bool>(false);
    QFutureWatcher<Result> _watcher;
    bool _finished = false;
    Outcome _outcome = Outcome::Computed;
    QByteArray _contentHeader;
    QByteArray _transmissionHeader;
    QString _errorString;
};

} // namespace TWC
