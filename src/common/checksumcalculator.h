#pragma once

#include "tundroexport.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class QFile;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace TWC {

// Reads one file in chunks and feeds a running digest or Adler-32 value. Used for one
// computation: construct, calculate() once, destroy.
class TUNDRO_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5,
        SHA1,
        SHA256,
        SHA3_256,
        Adler32,
    };

    // The type name is matched without regard to letter case, since servers send
    // "ADLER32" or "sha1" as well.
    ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName);
    ~ChecksumCalculator();

    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The checksum text of the whole file; null when the file could not be read completely.
    [[nodiscard]] QByteArray calculate();

    // Feeds the first size bytes of chunk to the running checksum.
    bool addChunk(const QByteArray &chunk, qint64 size);
    // The checksum text of the chunks fed so far; ends the computation. Empty on failure.
    [[nodiscard]] QByteArray finalResult();

    static AlgorithmType algorithmTypeFromName(const QByteArray &checksumTypeName);
    // The canonical type name ("MD5", "SHA1", "SHA256", "SHA3-256", "Adler32") for a name
    // in any letter case; empty for an unknown name.
    static QByteArray canonicalTypeName(const QByteArray &checksumTypeName);

private:
    struct DigestDeleter
    {
        void operator()(EVP_MD_CTX *ctx) const;
    };

    void initChecksumAlgorithm();

    std::unique_ptr<QFile> _device;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> _digest;
    quint32 _adler32Value = 0;
    bool _initialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace TWC
