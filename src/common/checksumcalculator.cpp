/*
 * Computes a file's checksum for a named algorithm: Adler-32 through zlib, and MD5, SHA-1, SHA-256
 * and SHA3-256 through an OpenSSL digest context. The constructor maps the name and prepares the
 * state. calculate opens the file, feeds it chunk by chunk to addChunk, and then has finalResult
 * turn the state into hex. A mutex guards the device and is taken for one chunk at a time, so a
 * close between chunks ends the read with an empty result.
 */
#include "checksumcalculator.h"

#include "checksumconsts.h"

#include <QFile>
#include <QLoggingCategory>

#include <openssl/evp.h>
#include <zlib.h>

namespace TWC {

namespace {

    Q_LOGGING_CATEGORY(lcChecksumCalculator, "vantory.common.checksumcalculator", QtInfoMsg)

    constexpr qint64 maxChunkSize = 512000;

    // Fetched once: an implicit fetch on every initialisation costs a lookup in the
    // provider store, which shows when the discovery checksums many small files.
    const EVP_MD *fetchedDigest(ChecksumCalculator::AlgorithmType type)
    {
        using AT = ChecksumCalculator::AlgorithmType;
        // Function-local statics are set up once and safely across threads, on the first call,
        // which fetches all four digests whatever type is asked for.
        static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
        static EVP_MD *const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        static EVP_MD *const sha3 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
        switch (type) {
        case AT::MD5:
            return md5;
        case AT::SHA1:
            return sha1;
        case AT::SHA256:
            return sha256;
        case AT::SHA3_256:
            return sha3;
        // Adler-32 goes through zlib and has no digest, so it and Undefined both give null.
        case AT::Adler32:
        case AT::Undefined:
            break;
        }
        return nullptr;
    }

} // namespace

void ChecksumCalculator::DigestDeleter::operator()(EVP_MD_CTX *ctx) const
{
    EVP_MD_CTX_free(ctx);
}

ChecksumCalculator::AlgorithmType ChecksumCalculator::algorithmTypeFromName(const QByteArray &name)
{
    const auto is = [&name](const char *canonical) {
        // Names are compared with the constants without regard to case; any other name, empty
        // included, gives Undefined.
        return name.compare(canonical, Qt::CaseInsensitive) == 0;
    };
    if (is(checksumMD5C)) {
        return AlgorithmType::MD5;
    }
    if (is(checksumSHA1C)) {
        return AlgorithmType::SHA1;
    }
    if (is(checksumSHA2C)) {
        return AlgorithmType::SHA256;
    }
    if (is(checksumSHA3C)) {
        return AlgorithmType::SHA3_256;
    }
    if (is(checksumAdlerC)) {
        return AlgorithmType::Adler32;
    }
    return AlgorithmType::Undefined;
}

QByteArray ChecksumCalculator::canonicalTypeName(const QByteArray &checksumTypeName)
{
    // A name that differs only in case comes back in the constant's own spelling; an unknown name
    // gives an empty array.
    switch (algorithmTypeFromName(checksumTypeName)) {
    case AlgorithmType::MD5:
        return QByteArray(checksumMD5C);
    case AlgorithmType::SHA1:
        return QByteArray(checksumSHA1C);
    case AlgorithmType::SHA256:
        return QByteArray(checksumSHA2C);
    case AlgorithmType::SHA3_256:
        return QByteArray(checksumSHA3C);
    case AlgorithmType::Adler32:
        return QByteArray(checksumAdlerC);
    case AlgorithmType::Undefined:
        break;
    }
    return {};
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName)
    : _device(new QFile(filePath))
    , _algorithmType(algorithmTypeFromName(checksumTypeName))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_deviceMutex);
    if (_device->isOpen()) {
        _device->close();
    }
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }

    if (_algorithmType == AlgorithmType::Adler32) {
        // adler32 with a null buffer returns zlib's starting value, so each calculator begins a
        // fresh sum.
        _adler32Value = static_cast<quint32>(adler32(0L, Z_NULL, 0));
    } else {
        const EVP_MD *md = fetchedDigest(_algorithmType);
        _digest.reset(EVP_MD_CTX_new());
        // On any failure the context is dropped and _initialized stays false, so calculate returns
        // empty without opening the file.
        if (!md || !_digest || EVP_DigestInit_ex(_digest.get(), md, nullptr) != 1) {
            qCWarning(lcChecksumCalculator) << "Could not set up the digest for" << static_cast<int>(_algorithmType);
            _digest.reset();
            return;
        }
    }

    _initialized = true;
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_initialized) {
        return {};
    }

    // What the file holds when reading starts; -1 for a device without a size.
    qint64 expectedSize = -1;
    {
        QMutexLocker locker(&_deviceMutex);
        // A device already open is read from its current position, which is why the expected size
        // subtracts pos.
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else if (!_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _device->fileName()
                                            << "for reading to compute a checksum" << _device->errorString();
            return {};
        }
        if (!_device->isSequential()) {
            expectedSize = qMax<qint64>(0, _device->size() - _device->pos());
        }
    }

    // Reading goes on until the end of the file, not only up to the size seen at the
    // start: pseudo files report no size, and a file that grows is read as it is now.
    const qint64 bufferSize = expectedSize < 0 ? maxChunkSize : qBound<qint64>(4096, expectedSize + 1, maxChunkSize);
    // The buffer is one byte larger than the file, kept between 4096 and 512000: a 100000-byte
    // file gets 100001 bytes, one read takes all of it, and the next returns 0. A file of unknown
    // size gets 512000.
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    qint64 totalRead = 0;
    bool failed = false;
    for (;;) {
        // A device found closed here stops the loop, and the check after the loop then returns
        // empty.
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen()) {
            break;
        }
        const qint64 got = _device->read(buffer.data(), bufferSize);
        if (got < 0) {
            qCWarning(lcChecksumCalculator) << "Error reading file" << _device->fileName()
                                            << "to compute a checksum" << _device->errorString();
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        totalRead += got;
        if (!addChunk(buffer, got)) {
            failed = true;
            break;
        }
    }

    {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen()) {
            return {};
        }
        _device->close();
    }

    // A file that shrank while it was read: what was read is not this file's content.
    if (!failed && expectedSize >= 0 && totalRead < expectedSize) {
        qCWarning(lcChecksumCalculator) << "Could read only" << totalRead << "of" << expectedSize << "bytes of"
                                        << _device->fileName() << "to compute a checksum";
        failed = true;
    }
    if (failed) {
        return {};
    }
    return finalResult();
}

QByteArray ChecksumCalculator::finalResult()
{
    if (_algorithmType == AlgorithmType::Adler32) {
        // The sum is written in hex without leading zeros, so 0x00ab01cd gives "ab01cd".
        return QByteArray::number(_adler32Value, 16);
    }
    if (!_digest) {
        return {};
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_digest.get(), md, &length) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not finish the digest of" << _device->fileName();
        return {};
    }
    // length is the digest's size, for example 16 bytes for MD5 and 32 for SHA-256, so the hex
    // text is twice as long.
    return QByteArray(reinterpret_cast<const char *>(md), static_cast<qsizetype>(length)).toHex();
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    // The size is clamped to the chunk, so a negative size adds nothing and a larger one cannot
    // read past the buffer.
    size = qBound<qint64>(0, size, chunk.size());

    if (_algorithmType == AlgorithmType::Adler32) {
        _adler32Value = static_cast<quint32>(
            adler32_z(_adler32Value, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<z_size_t>(size)));
        return true;
    }
    if (_digest) {
        return EVP_DigestUpdate(_digest.get(), chunk.constData(), static_cast<size_t>(size)) == 1;
    }
    // A digest algorithm whose set-up failed has no context and rejects every chunk.
    return false;
}

} // namespace TWC
