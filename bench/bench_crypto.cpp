// Throughput of the encryption of file contents through the library's interfaces, next to
// the same work done with bare OpenSSL EVP calls in this program.
//
//   TWC_BENCH_CRYPTO_MB  size of the plain file in MiB (default 1024)
//   TWC_BENCH_DIR        folder for the files (default: the temp folder); a RAM-backed one
//                        (/dev/shm) keeps the disk out of the figures
//
// Three pairs, each reading its input from a file in the page cache and (but for the stream)
// writing its output to a file:
//   file encryption     EncryptionHelper::fileEncryption       vs EVP encryption, 1 MiB blocks
//   file decryption     EncryptionHelper::fileDecryption       vs EVP decryption, 1 MiB blocks
//   stream decryption   StreamingDecryptor, 64 KiB chunks as   vs EVP decryption of the same
//                       a download delivers them                  chunks
// The goal is at most 1.20x the bare EVP time for each.

#include "encryption/encryptionhelper.h"
#include "encryption/streamingdecryptor.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// GCM tag length; the encrypted files end with this 16-byte tag after the ciphertext.
constexpr qint64 tagLength = 16;
// The bare file side does one read, one EVP update and one write per 1 MiB block.
constexpr qint64 evpBlock = 1024 * 1024;
constexpr qint64 networkChunk = 64 * 1024;

// A 16-byte key, which suits AES-128 in gcm; the 16-byte IV is longer than the GCM default of 12
// bytes, so gcm sets its length.
const QByteArray key = QByteArray::fromHex("8f1c2a3b4c5d6e7f8091a2b3c4d5e6f7");
const QByteArray iv = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");

QString plainFile;
QString encryptedFile;
QString outputFile;
qint64 plainSize = 0;

std::map<std::string, double> bestSeconds;

// Keeps the fastest pass per label; the summary compares best against best.
void record(const std::string &label, double seconds)
{
    auto it = bestSeconds.find(label);
    if (it == bestSeconds.end() || seconds < it->second) {
        bestSeconds[label] = seconds;
    }
}

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Ctx gcm(bool encrypt)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    // The cipher is chosen first with no key so that the IV length can be set to 16 before the key
    // and IV are loaded; loading the IV first would use the default length.
    EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
        reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0);
    return ctx;
}

bool writeAll(int fd, const unsigned char *data, qint64 length)
{
    while (length > 0) {
        const auto n = ::write(fd, data, static_cast<size_t>(length));
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

// Returns fewer bytes than asked only at end of file or on an error, so callers compare the result
// with what they need.
qint64 readFull(int fd, unsigned char *data, qint64 length)
{
    qint64 total = 0;
    while (total < length) {
        const auto n = ::read(fd, data + total, static_cast<size_t>(length - total));
        if (n <= 0) {
            break;
        }
        total += n;
    }
    return total;
}

bool prepareFiles()
{
    bool ok = false;
    qint64 mib = qEnvironmentVariableIntValue("TWC_BENCH_CRYPTO_MB", &ok);
    if (!ok || mib <= 0) {
        mib = 1024;
    }
    // TWC_BENCH_DIR picks the folder; the three files share the plain file's name, with .encrypted
    // and .out appended.
    const QDir dir(qEnvironmentVariableIsSet("TWC_BENCH_DIR") ? qEnvironmentVariable("TWC_BENCH_DIR") : QDir::tempPath());
    plainFile = dir.filePath(QStringLiteral("twc-bench-crypto-%1MiB.bin").arg(mib));
    encryptedFile = plainFile + QStringLiteral(".encrypted");
    outputFile = plainFile + QStringLiteral(".out");
    plainSize = mib * 1024 * 1024;

    // A missing file has size 0 and is written; a plain file of the right size is reused across
    // runs.
    if (QFileInfo(plainFile).size() != plainSize) {
        std::fprintf(stderr, "writing %lld bytes to %s\n", static_cast<long long>(plainSize), qPrintable(plainFile));
        QFile f(plainFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ull;
        for (qint64 written = 0; written < plainSize; written += block.size()) {
            auto *words = reinterpret_cast<quint64 *>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                words[i] = state;
            }
            if (f.write(block) != block.size()) {
                return false;
            }
        }
    }
    // The reference stream, made by the library; the bare decryption checks its tag.
    QFile in(plainFile);
    QFile out(encryptedFile);
    QByteArray tag;
    // The returned tag is dropped; evpDecryptFile reads it from the end of the stream instead.
    return TWC::EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
}

// The bare side -------------------------------------------------------------------------------

bool evpEncryptFile()
{
    const int in = ::open(QFile::encodeName(plainFile).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto ctx = gcm(true);
    std::vector<unsigned char> inBuffer(evpBlock);
    std::vector<unsigned char> outBuffer(evpBlock + tagLength);
    bool ok = in >= 0 && out >= 0;
    qint64 n = 0;
    int length = 0;
    // A short read happens only at end of file, so every block but the last is a full 1 MiB, and
    // GCM emits as many bytes as it takes in.
    while (ok && (n = readFull(in, inBuffer.data(), evpBlock)) > 0) {
        ok = EVP_EncryptUpdate(ctx.get(), outBuffer.data(), &length, inBuffer.data(), static_cast<int>(n)) == 1
            && writeAll(out, outBuffer.data(), length);
    }
    unsigned char tag[tagLength];
    // GCM's final step emits no bytes, so only the tag follows the ciphertext, giving the layout
    // that evpDecryptFile reads back.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), outBuffer.data(), &length) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLength, tag) == 1 && writeAll(out, tag, tagLength);
    ::close(in);
    ::close(out);
    return ok;
}

bool evpDecryptFile()
{
    const int in = ::open(QFile::encodeName(encryptedFile).constData(), O_RDONLY);
    const int out = ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto ctx = gcm(false);
    std::vector<unsigned char> inBuffer(evpBlock);
    std::vector<unsigned char> outBuffer(evpBlock + tagLength);
    bool ok = in >= 0 && out >= 0;
    // Exactly plainSize ciphertext bytes are read, so the tag that follows is never fed to the
    // cipher; a read of 0 ends the loop with ok false.
    qint64 remaining = plainSize;
    int length = 0;
    while (ok && remaining > 0) {
        const auto n = readFull(in, inBuffer.data(), qMin(evpBlock, remaining));
        ok = n > 0 && EVP_DecryptUpdate(ctx.get(), outBuffer.data(), &length, inBuffer.data(), static_cast<int>(n)) == 1
            && writeAll(out, outBuffer.data(), length);
        remaining -= n;
    }
    unsigned char tag[tagLength];
    // EVP_DecryptFinal_ex returns 1 only when the tag matches, so success shows that the whole
    // file decrypts and authenticates under key and iv.
    ok = ok && readFull(in, tag, tagLength) == tagLength && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), outBuffer.data(), &length) == 1;
    ::close(in);
    ::close(out);
    return ok;
}

// Reads the encrypted file in network-sized chunks, the tag riding with the last one, and
// hands each to `decrypt`; false when a chunk fails.
template <typename Decrypt>
bool feedChunks(Decrypt &&decrypt)
{
    const int in = ::open(QFile::encodeName(encryptedFile).constData(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    const auto total = plainSize + tagLength;
    // A chunk can reach networkChunk + tagLength - 1 bytes: with 65546 bytes left, one chunk of
    // 65546 is taken, since a full chunk would leave only 10.
    std::vector<unsigned char> chunk(networkChunk + tagLength);
    qint64 offset = 0;
    bool ok = true;
    while (ok && offset < total) {
        auto length = qMin(networkChunk, total - offset);
        // When what would remain after a full chunk is shorter than the tag, the whole rest is
        // taken. For plainSize 100000 (total 100016) the chunks are 65536 and 34480. With a whole
        // number of MiB, 16 full chunks per MiB leave exactly 16 bytes, so the last chunk is the
        // tag alone.
        if (total - offset - length < tagLength) {
            length = total - offset;
        }
        // A short read fails the chunk; last is true only for the chunk that reaches the end.
        ok = readFull(in, chunk.data(), length) == length && decrypt(chunk.data(), length, offset + length == total);
        offset += length;
    }
    ::close(in);
    return ok;
}

bool evpDecryptStream()
{
    auto ctx = gcm(false);
    std::vector<unsigned char> plain(networkChunk + tagLength);
    return feedChunks([&](const unsigned char *data, qint64 length, bool last) {
        // The last chunk's final 16 bytes are the tag, not ciphertext; with a whole number of MiB,
        // cipherLength is then 0.
        const auto cipherLength = last ? length - tagLength : length;
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), plain.data(), &produced, data, static_cast<int>(cipherLength)) != 1) {
            return false;
        }
        // The plaintext is overwritten by the next chunk; DoNotOptimize keeps the compiler from
        // dropping the decryption.
        benchmark::DoNotOptimize(plain.data());
        if (!last) {
            return true;
        }
        // The const_cast only meets EVP_CIPHER_CTX_ctrl's non-const parameter; the tag is set
        // before the final call, which checks it.
        auto *tag = const_cast<unsigned char *>(data + cipherLength);
        return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag) == 1
            && EVP_DecryptFinal_ex(ctx.get(), plain.data(), &produced) == 1;
    });
}

// The library's side ------------------------------------------------------------------------

bool libraryEncryptFile()
{
    QFile in(plainFile);
    QFile out(outputFile);
    QByteArray tag;
    return TWC::EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
}

bool libraryDecryptFile()
{
    QFile in(encryptedFile);
    QFile out(outputFile);
    return TWC::EncryptionHelper::fileDecryption(key, iv, &in, &out);
}

bool libraryDecryptStream()
{
    // The decryptor is told the total length including the tag, and it gets the same chunks as the
    // bare side.
    TWC::EncryptionHelper::StreamingDecryptor decryptor(key, iv, static_cast<quint64>(plainSize + tagLength));
    const bool ok = feedChunks([&](const unsigned char *data, qint64 length, bool) {
        const auto plain = decryptor.chunkDecryption(reinterpret_cast<const char *>(data), static_cast<quint64>(length));
        benchmark::DoNotOptimize(plain.constData());
        // A chunk passes when it yields plaintext or leaves the decryptor finished; the run
        // succeeds only if the decryptor has finished by the end.
        return !plain.isEmpty() || decryptor.isFinished();
    });
    return ok && decryptor.isFinished();
}

struct Pair
{
    const char *name;
    bool (*library)();
    bool (*evp)();
};
constexpr Pair pairs[] = {
    {"file encryption", libraryEncryptFile, evpEncryptFile},
    {"file decryption", libraryDecryptFile, evpDecryptFile},
    {"stream decryption", libraryDecryptStream, evpDecryptStream},
};

// label names both the benchmark and its bestSeconds entry, such as "library file encryption",
// which printSummary looks up.
void run(benchmark::State &state, const std::string &label, bool (*work)())
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        record(label, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The output is removed after the clock stops, so each pass starts without an output file
        // and the removal time stays out of the figure.
        QFile::remove(outputFile);
        if (!ok) {
            state.SkipWithError("the work failed");
            break;
        }
    }
    // Rates count plainSize per pass for all six benchmarks, although the encrypted input is
    // plainSize plus the 16-byte tag.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(plainSize);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void printSummary()
{
    const double mb = static_cast<double>(plainSize) / 1e6;
    std::printf("\nSummary for %.1f MB, best pass each:\n", mb);
    std::printf("%-18s %14s %14s %12s\n", "work", "library", "bare EVP", "time ratio");
    for (const auto &p : pairs) {
        const auto ours = bestSeconds.find(std::string("library ") + p.name);
        const auto theirs = bestSeconds.find(std::string("evp ") + p.name);
        if (ours == bestSeconds.end() || theirs == bestSeconds.end()) {
            continue;
        }
        std::printf("%-18s %9.0f MB/s %9.0f MB/s %11.2fx\n", p.name, mb / ours->second, mb / theirs->second,
            ours->second / theirs->second);
    }
    std::printf("time ratio: library time / bare EVP time (goal: at most 1.20x)\n");
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!prepareFiles()) {
        std::fprintf(stderr, "cannot prepare the files\n");
        return 1;
    }
    // Both sides must do the same work: the bare decryption checks the library's stream.
    if (!evpDecryptFile() || !libraryDecryptStream()) {
        std::fprintf(stderr, "the library's stream does not decrypt\n");
        return 1;
    }
    QFile::remove(outputFile);

    for (const auto &p : pairs) {
        for (const auto &[side, work] : {std::pair{"library ", p.library}, std::pair{"evp ", p.evp}}) {
            const std::string label = std::string(side) + p.name;
            benchmark::RegisterBenchmark(label.c_str(), run, label, work)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only the encrypted file is removed; the plain file stays for the next run, which reuses it
    // when its size matches.
    QFile::remove(encryptedFile);
    printSummary();
    return 0;
}
