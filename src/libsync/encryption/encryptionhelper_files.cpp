/*
 * Runs AES-128-GCM over files and byte buffers with one streaming loop per direction.
 * encryptDevice and decryptDevice read the input in blocks, write each block's output at once, and
 * handle the 16-byte tag that follows the cipher text. The file and buffer entry points only open
 * the devices and choose how loudly failures are logged, and on a failed decryption they discard
 * what was already written. The gzip pair wraps the buffer routines, compressing before encryption
 * and inflating after decryption.
 */
#include "encryption/encryptionhelper.h"

#include "encryption/cipherctx.h"
#include "encryption/encryptionhelper_p.h"

#include <QBuffer>
#include <QFile>

#include <openssl/evp.h>

#include <zlib.h>

namespace TWC::EncryptionHelper {

namespace {
    constexpr int gcmTagLength = 16;
    constexpr int aes128KeyLength = 16;

    // GCM gives exactly as many bytes as it takes, so the block size does not show in the
    // output. Small blocks cost a call each (1 KiB blocks run at a third of the cipher's
    // speed); the buffers stay the same for any file size, and small inputs get small ones.
    qint64 blockSizeFor(const QIODevice *input)
    {
        // For example, a 300-byte input gets 1024-byte buffers, a 200 KiB input buffers of its own
        // size, and a 50 MiB input 1 MiB blocks.
        constexpr qint64 largestBlock = 1024 * 1024;
        return qBound<qint64>(1024, input->size(), largestBlock);
    }

    // How loud a routine reports its failed steps: the buffer decryption, whose callers read
    // metadata, at warning; the others at info.
    struct Reporter
    {
        bool warning;
        void operator()(const char *message) const
        {
            if (warning) {
                qCWarning(lcCse) << message;
            } else {
                qCInfo(lcCse) << message;
            }
        }
    };

    // Sets up AES-128-GCM with the key and IV. A key of another size would be read past its
    // end, and an empty IV leaves the nonce unset: both are refused before OpenSSL sees them.
    bool initCipher(EVP_CIPHER_CTX *ctx, bool encrypt, const QByteArray &key, const QByteArray &iv, const Reporter &report)
    {
        if (!ctx) {
            report("Could not create context");
            return false;
        }
        // The first call only picks the cipher and direction, because the IV length must be set
        // before the key and IV are given; the key and IV go in the second call.
        if (!EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0)) {
            report("Could not init cipher");
            return false;
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // The IV length is taken from the IV itself, so callers may pass an IV of any non-empty
        // size.
        if (iv.isEmpty() || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            report("Could not set iv length");
            return false;
        }
        if (key.size() != aes128KeyLength
            || !EVP_CipherInit_ex(ctx, nullptr, nullptr, unsignedData(key), unsignedData(iv), encrypt ? 1 : 0)) {
            report("Could not set key and iv");
            return false;
        }
        return true;
    }

    bool encryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output,
        QByteArray &returnTag, const Reporter &report)
    {
        CipherCtx ctx;
        if (!initCipher(ctx, true, key, iv, report)) {
            return false;
        }

        const auto blockSize = blockSizeFor(input);
        QByteArray in(blockSize, Qt::Uninitialized);
        // The 15 spare bytes follow the EVP bound of input length plus block size minus one for a
        // 16-byte block.
        QByteArray out(blockSize + gcmTagLength - 1, Qt::Uninitialized);
        int length = 0;
        // The loop reads until the device reports its end. A read of zero or fewer bytes before
        // that counts as a failure, not as the end, so a stalled device is not taken for a
        // complete input.
        while (!input->atEnd()) {
            const auto read = input->read(in.data(), blockSize);
            if (read <= 0) {
                report("Could not read data from file");
                return false;
            }
            if (!EVP_EncryptUpdate(ctx, unsignedData(out), &length, unsignedData(in), static_cast<int>(read))) {
                report("Could not encrypt");
                return false;
            }
            // A short write stops the run: output already written stays, but no tag is appended to
            // it.
            if (output->write(out.constData(), length) != length) {
                report("Could not write encrypted data");
                return false;
            }
        }

        // Finalising must come before the tag can be read, and whatever bytes it gives are written
        // ahead of the tag.
        if (1 != EVP_EncryptFinal_ex(ctx, unsignedData(out), &length)) {
            report("Could finalize encryption");
            return false;
        }
        if (output->write(out.constData(), length) != length) {
            report("Could not write encrypted data");
            return false;
        }

        // The tag is appended to the output and also handed back to the caller.
        QByteArray tag(gcmTagLength, '\0');
        if (1 != EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, gcmTagLength, unsignedData(tag))) {
            report("Could not get e2EeTag");
            return false;
        }
        if (output->write(tag) != gcmTagLength) {
            report("Could not write encrypted data");
            return false;
        }
        returnTag = tag;
        return true;
    }

    bool decryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output,
        const Reporter &report, const char *finalizeFailure)
    {
        CipherCtx ctx;
        if (!initCipher(ctx, false, key, iv, report)) {
            return false;
        }

        // The last 16 bytes of the input are the tag and are kept out of the cipher loop. For
        // example, a 1040-byte input decrypts bytes 0 to 1023 and reads bytes 1024 to 1039 as the
        // tag. An input shorter than 16 bytes gives a negative limit, skips the loop and fails on
        // the short tag read.
        const auto limit = input->size() - gcmTagLength;
        const auto blockSize = blockSizeFor(input);
        QByteArray in(blockSize, Qt::Uninitialized);
        QByteArray out(blockSize + gcmTagLength - 1, Qt::Uninitialized);
        int length = 0;
        while (input->pos() < limit) {
            // Each read is capped at the limit, so the tag stays unread until the loop ends.
            const auto read = input->read(in.data(), qMin(limit - input->pos(), blockSize));
            if (read <= 0) {
                report("Could not read data from file");
                return false;
            }
            if (!EVP_DecryptUpdate(ctx, unsignedData(out), &length, unsignedData(in), static_cast<int>(read))) {
                report("Could not decrypt");
                return false;
            }
            if (output->write(out.constData(), length) != length) {
                report("Could not write decrypted data");
                return false;
            }
        }

        auto tag = input->read(gcmTagLength);
        // GCM checks the expected tag in the final step, so it must be set before finalising.
        if (tag.size() != gcmTagLength || !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, gcmTagLength, unsignedData(tag))) {
            report("Could not set expected e2EeTag");
            return false;
        }
        // A failed final step means the tag did not match. The plain text already written is then
        // unauthenticated, which is why the callers discard it.
        if (1 != EVP_DecryptFinal_ex(ctx, unsignedData(out), &length)) {
            report(finalizeFailure);
            return false;
        }
        if (output->write(out.constData(), length) != length) {
            report("Could not write decrypted data");
            return false;
        }
        return true;
    }

    // The gzip form of the data (RFC 1952); empty when zlib fails.
    QByteArray gzip(const QByteArray &data)
    {
        z_stream stream = {};
        // Adding 16 to the 15-bit window makes zlib write a gzip header and trailer instead of the
        // zlib wrapper.
        constexpr int gzipWindowBits = 15 + 16;
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return {};
        }
        // deflateBound leaves room for the whole output, so a single deflate call with Z_FINISH
        // can complete. Any result other than Z_STREAM_END counts as a failure.
        QByteArray result(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef *>(result.data());
        stream.avail_out = static_cast<uInt>(result.size());
        const auto status = deflate(&stream, Z_FINISH);
        // total_out is read before deflateEnd releases the stream.
        const auto produced = static_cast<qsizetype>(stream.total_out);
        deflateEnd(&stream);
        if (status != Z_STREAM_END) {
            return {};
        }
        result.resize(produced);
        return result;
    }

    // The data of a whole gzip stream; nothing when it is cut short or damaged.
    std::optional<QByteArray> gunzip(const QByteArray &data)
    {
        z_stream stream = {};
        // With 16 added to the window, inflate accepts a gzip stream only.
        constexpr int gzipWindowBits = 15 + 16;
        if (inflateInit2(&stream, gzipWindowBits) != Z_OK) {
            return {};
        }
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = static_cast<uInt>(data.size());
        QByteArray result;
        QByteArray chunk(64 * 1024, '\0');
        int status = Z_OK;
        // Inflates in 64 KiB chunks and appends only the bytes each call produced, until zlib
        // reports the end of the stream or an error.
        while (status == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                break;
            }
            result.append(chunk.constData(), chunk.size() - static_cast<qsizetype>(stream.avail_out));
        }
        inflateEnd(&stream);
        // Input that ends mid-stream stops the loop with Z_BUF_ERROR and lands here, as does empty
        // input. Truncated data therefore yields nothing rather than a partial result.
        if (status != Z_STREAM_END) {
            return {};
        }
        return result;
    }
}

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    // Both files are opened here, so they must be closed on entry. Opening a QFile write-only
    // truncates an existing output file.
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
        return false;
    }
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    if (!encryptDevice(key, iv, input, output, returnTag, Reporter{false})) {
        return false;
    }
    // Closing flushes the output before success is reported.
    input->close();
    output->close();
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input->open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Failed to open input file";
        return false;
    }
    if (!output->open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Failed to open output file";
        return false;
    }
    // Failures are logged at info level here; only the buffer decryption reports at warning.
    if (!decryptDevice(key, iv, input, output, Reporter{false}, "Could finalize decryption")) {
        // What was written has not been authenticated: it must not pass for the file.
        output->resize(0);
        return false;
    }
    input->close();
    output->close();
    return true;
}

bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag)
{
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }
    // QBuffer takes a non-const array, so the const input is read through a local copy.
    auto inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    if (!inputBuffer.open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input buffer for reading" << inputBuffer.errorString();
    }
    // The encrypted bytes go into the caller's array through this buffer.
    QBuffer outputBuffer(&output);
    if (!outputBuffer.open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output buffer for writing" << outputBuffer.errorString();
    }
    qCDebug(lcCse) << "Starting to encrypt a buffer";
    if (!encryptDevice(key, iv, &inputBuffer, &outputBuffer, returnTag, Reporter{false})) {
        return false;
    }
    qCDebug(lcCse) << "Buffer Encrypted Successfully";
    return true;
}

bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    if (input.isEmpty()) {
        qCWarning(lcCse) << "Could not use empty input data";
    }
    auto inputCopy = input;
    QBuffer inputBuffer(&inputCopy);
    if (!inputBuffer.open(QIODevice::ReadOnly)) {
        qCWarning(lcCse) << "Could not open input buffer for reading" << inputBuffer.errorString();
    }
    QBuffer outputBuffer(&output);
    if (!outputBuffer.open(QIODevice::WriteOnly)) {
        qCWarning(lcCse) << "Could not oppen output buffer for writing" << outputBuffer.errorString();
    }
    if (!decryptDevice(key, iv, &inputBuffer, &outputBuffer, Reporter{true}, "Could not finalize decryption")) {
        // What was written has not been authenticated: it must not pass for the data.
        outputBuffer.close();
        // The buffer is closed first, so it no longer refers to the array when the array is
        // emptied.
        output.clear();
        return false;
    }
    return true;
}

QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag)
{
    // An empty result here means zlib failed. Even empty input compresses to a non-empty gzip
    // header and trailer, so this check does not reject empty input.
    const auto compressed = gzip(inputData);
    if (compressed.isEmpty()) {
        return {};
    }
    // encryptDevice sets the tag only on success, so clearing it first leaves an empty tag after
    // any failure instead of one from an earlier call.
    returnTag.clear();
    QByteArray encrypted;
    if (!dataEncryption(key, iv, compressed, encrypted, returnTag)) {
        return {};
    }
    return encrypted;
}

QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData, const QByteArray &iv)
{
    QByteArray decrypted;
    // Decryption comes first and inflation second. An authenticated plain text that is not gzip
    // also comes back empty, so callers cannot tell the two failures apart by the result.
    if (!dataDecryption(key, iv, inputData, decrypted)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    const auto decompressed = gunzip(decrypted);
    if (!decompressed) {
        qCWarning(lcCse) << "Could not decompress the decrypted data";
        return {};
    }
    return *decompressed;
}

} // namespace TWC::EncryptionHelper
