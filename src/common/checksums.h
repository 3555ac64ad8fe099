#pragma once

#include "tundroexport.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <memory>

namespace TWC {

class ChecksumCalculator;

TUNDRO_EXPORT const QLoggingCategory &lcChecksums();

// A checksum header is the type name, ":" and the checksum text; empty means no checksum.
// Returns the empty header when either part is empty.
TUNDRO_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits at the first ":". The empty header gives two empty parts; a header without ":"
// is malformed (false) and leaves both outputs untouched.
TUNDRO_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

TUNDRO_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// The preferred entry of a server checksum list ("TYPE:checksum" entries separated by
// spaces, possibly followed by XML markup), as written in the list.
TUNDRO_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// Lower-case hexadecimal SHA-256; empty for empty input.
TUNDRO_EXPORT QByteArray calcSha256(const QByteArray &data);

// Whether uploads carry a checksum header; TALLOWIN_DISABLE_CHECKSUM_UPLOAD switches it
// off, read once per process.
TUNDRO_EXPORT bool uploadChecksumEnabled();

// Computes the checksum of one file on the global thread pool. One job per computation.
class TUNDRO_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    // Blocks until a running computation has finished.
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    [[nodiscard]] QByteArray checksumType() const;

    // The result arrives through done().
    void start(const QString &filePath);

    // Computes on the calling thread. TALLOWIN_DISABLE_CHECKSUM_COMPUTATIONS (read once per
    // process) turns this into a null answer.
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    // The canonical type name and the checksum; both empty when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    std::unique_ptr<ChecksumCalculator> _calculator;
};

// Checks a local file against a checksum header, typically the one a download came with.
class TUNDRO_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // Exactly one of validated() and validationFailed() follows: before this returns for an
    // empty or malformed header, later on this object's thread otherwise.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // As start(), for a checksum computed elsewhere (an empty one counts as of an unknown
    // type); the answer comes before this returns.
    void validate(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

    [[nodiscard]] QByteArray calculatedChecksumType() const;
    [[nodiscard]] QByteArray calculatedChecksum() const;

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, TWC::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);
    // Reads the expected type and checksum; false after reporting a header that says nothing
    // to check or a malformed one.
    bool readHeader(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

// Computes the local counterpart of another checksum header synchronously.
class TUNDRO_EXPORT TundroChecksumHook : public QObject
{
    Q_OBJECT
public:
    TundroChecksumHook();

    // The header of the file at the UTF-8 path with the other header's type; null when the
    // other header has no type or nothing could be computed.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *thisObj);
};

} // namespace TWC
