#pragma once

#include "network/abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QMap>

#include <chrono>
#include <memory>
#include <vector>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPutMultiFileJob)

// One file of a multi-file request: its bytes and the headers of its part.
struct TWC_SYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

// A POST that carries several files as the parts of one multipart/related body. It reads no
// answer: its owner reads the reply when finishedSignal() comes, a failed request included.
// It owns the devices; every part's bytes are taken in start(), so no file stays
// open while the request runs. Deletes itself after finishedSignal().
class TWC_SYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices,
        QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_elapsed.elapsed()); }

signals:
    void finishedSignal();
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

protected:
    bool finished() override;

private:
    QHttpMultiPart _multiPart { QHttpMultiPart::RelatedType };
    std::vector<SingleUploadFileData> _files;
    QUrl _url;
    QElapsedTimer _elapsed;
};

} // namespace TWC
