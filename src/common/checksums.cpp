/*
 * Builds and parses checksum headers of the form type, ":" and checksum text, picks the preferred
 * entry from a server's checksum list, and checks files against headers. ComputeChecksum runs a
 * ChecksumCalculator on the global thread pool and reports through done() under the canonical type
 * name, while computeNowOnFile() does the same work on the calling thread. ValidateChecksumHeader
 * reads the expected type and checksum from a header, then either starts a ComputeChecksum of that
 * type or takes a checksum computed elsewhere, and compares the two in slotChecksumCalculated().
 * TundroChecksumHook builds the local header that matches another header's type, synchronously.
 */
#include "checksums.h"

#include "checksumcalculator.h"
#include "checksumconsts.h"

#include <QCryptographicHash>
#include <QMetaType>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace TWC {

// Messages below info level, such as the debug line in start(), are hidden unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcChecksums, "vantory.sync.checksums", QtInfoMsg)

namespace {

    // Registering at load time lets FailureReason travel through queued connections before any
    // validation has run.
    const bool failureReasonRegistered = [] {
        qRegisterMetaType<ValidateChecksumHeader::FailureReason>();
        return true;
    }();

    // Keeps at least one character, so "000" gives "0", "00ab" gives "ab", and the empty input
    // stays empty.
    QByteArray withoutLeadingZeros(const QByteArray &hex)
    {
        qsizetype i = 0;
        while (i + 1 < hex.size() && hex.at(i) == '0') {
            ++i;
        }
        return hex.mid(i);
    }

    // Servers may write hexadecimal digits in either case and an Adler-32 value with its
    // leading zeros; neither makes a correct checksum wrong.
    bool sameChecksum(const QByteArray &canonicalType, const QByteArray &expected, const QByteArray &calculated)
    {
        // For example, an expected "0a1b2c3d" and a calculated "A1B2C3D" count as the same
        // Adler-32 value.
        if (canonicalType == checksumAdlerC) {
            return withoutLeadingZeros(expected).compare(withoutLeadingZeros(calculated), Qt::CaseInsensitive) == 0;
        }
        return expected.compare(calculated, Qt::CaseInsensitive) == 0;
    }

} // namespace

// For example, "SHA1" and "abc" give "SHA1:abc".
QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty()) {
        return QByteArray();
    }
    QByteArray header = checksumType;
    header.append(':');
    header.append(checksum);
    return header;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }

    // Only the first ":" splits the header, so "SHA1:ab:cd" gives the type "SHA1" and the checksum
    // "ab:cd". A header ":abc" parses with an empty type, which readHeader() then refuses.
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return false;
    }

    *type = header.left(idx);
    *checksum = header.mid(idx + 1);
    return true;
}

// Gives the empty type for a header without ":", including the empty header, and also for a header
// that starts with ":".
QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return QByteArray();
    }
    return header.left(idx);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty()) {
        return QByteArray();
    }

    // Byte-wise upper-casing keeps every position of the list.
    const QByteArray upper = checksums.toUpper();
    // The list is searched once per marker in this order, so the strongest type present wins
    // wherever it stands. For example, "MD5:aa SHA1:bb" gives "SHA1:bb", and "sha1:bb" keeps its
    // lower-case type name, because the text is cut from the original list.
    static const char *const preference[] = { "SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:" };
    for (const char *marker : preference) {
        const auto start = upper.indexOf(marker);
        if (start < 0) {
            continue;
        }
        // Neither a space nor "<" can belong to an entry; whichever comes first ends it,
        // so markup that follows the list never becomes part of the checksum.
        auto end = checksums.indexOf(' ', start);
        const auto markup = checksums.indexOf('<', start);
        if (end < 0 || (markup >= 0 && markup < end)) {
            end = markup;
        }
        // Without a following space or "<", the entry runs to the end of the list.
        return end < 0 ? checksums.mid(start) : checksums.mid(start, end - start);
    }

    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return QByteArray();
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty()) {
        return QByteArray();
    }
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("TALLOWIN_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    // The task reads _calculator; it must end before the calculator goes.
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << checksumType() << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // With a unique connection, calling start() again does not add a second connection, so each
    // finished computation emits done() once.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone,
        Qt::UniqueConnection);

    // The task gets only the raw pointer. This object keeps ownership, and its destructor waits
    // for the task to finish.
    _calculator = std::make_unique<ChecksumCalculator>(filePath, _checksumType);
    ChecksumCalculator *calculator = _calculator.get();
    _watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [calculator] {
        return calculator->calculate();
    }));
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    // An unset or empty variable leaves computations on, and any non-empty value turns them off.
    // The value is read on the first call only.
    static const bool enabled = qEnvironmentVariableIsEmpty("TALLOWIN_DISABLE_CHECKSUM_COMPUTATIONS");
    if (!enabled) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return QByteArray();
    }

    ChecksumCalculator calculator(filePath, checksumType);
    return calculator.calculate();
}

void ComputeChecksum::slotCalculationDone()
{
    // The calculator returns null when the file could not be read completely. That case becomes
    // two empty values, which the validator treats as an unknown type.
    const QByteArray checksum = _watcher.future().result();
    if (!checksum.isNull()) {
        // Whatever letter case the caller used, the checksum goes on under the canonical
        // type name.
        emit done(ChecksumCalculator::canonicalTypeName(_checksumType), checksum);
    } else {
        emit done(QByteArray(), QByteArray());
    }
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    // prepareStart() returns null after it has already emitted the answer for an empty or
    // malformed header.
    if (auto job = prepareStart(checksumHeader)) {
        job->start(filePath);
    }
}

void ValidateChecksumHeader::validate(const QByteArray &checksumHeader, const QByteArray &checksumType,
    const QByteArray &checksum)
{
    if (readHeader(checksumHeader)) {
        // An empty checksum has its type emptied here, so slotChecksumCalculated() reports it as
        // ChecksumTypeUnknown.
        slotChecksumCalculated(checksum.isEmpty() ? QByteArray() : checksumType, checksum);
    }
}

bool ValidateChecksumHeader::readHeader(const QByteArray &checksumHeader)
{
    // No checksum is nothing to check.
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return false;
    }

    // A header without a type name cannot say what to compute; it is refused here rather
    // than compared with the empty result of a failed computation.
    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)
        || _expectedChecksumType.isEmpty()) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum,
            ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    if (!readHeader(checksumHeader)) {
        return nullptr;
    }

    // The job is a child of this validator, and its done() arrives on this object's thread.
    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // The computation reports its type by the canonical name, and an empty one when it failed.
    if (checksumType.isEmpty() || checksumType != ChecksumCalculator::canonicalTypeName(_expectedChecksumType)) {
        emit validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                  .arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    if (!sameChecksum(checksumType, _expectedChecksum, checksum)) {
        emit validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                  .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    // The canonical name is passed on, not the spelling the header used.
    emit validated(checksumType, checksum);
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

TundroChecksumHook::TundroChecksumHook() = default;

QByteArray TundroChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *thisObj)
{
    Q_UNUSED(thisObj);

    // Without a type there is nothing to compute, so the result is the null header.
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty()) {
        return QByteArray();
    }

    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return QByteArray();
    }
    // For example, the other header "sha1:xyz" gives "SHA1:" followed by the local checksum.
    return makeChecksumHeader(ChecksumCalculator::canonicalTypeName(type), checksum);
}

} // namespace TWC

#include "moc_checksums.cpp"
