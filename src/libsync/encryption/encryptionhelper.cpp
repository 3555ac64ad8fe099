/*
 * Shared helpers of the encryption code: the API base path chosen by the server's encryption
 * version, OpenSSL error text drained through a memory buffer, a debug stream operator for
 * std::string, and the splitting of stored cipher texts into their parts. openSslErrorText relies
 * on bioContents to read back what ERR_print_errors wrote into the buffer, while debugOpenssl
 * walks the error queue entry by entry and logs each one.
 */
#include "encryption/encryptionhelper.h"

#include "account/account.h"
#include "encryption/bio.h"
#include "encryption/encryptionhelper_p.h"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcCse, "vantory.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "vantory.sync.clientsideencryption.decryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseEncryption, "vantory.sync.clientsideencryption.encryption", QtInfoMsg)

QString e2eeBaseUrl(const QSharedPointer<Account> &account)
{
    // Without an account the path falls back to v1 after the warning. For example, a server
    // reporting version 2.0 gives "ocs/v2.php/apps/end_to_end_encryption/api/v2/".
    auto versionWord = QStringLiteral("v1");
    if (!account) {
        qCWarning(lcCse) << "Account must be not null!";
    } else if (account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        versionWord = QStringLiteral("v2");
    }
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(versionWord);
}

QByteArray openSslErrorText()
{
    Bio errorBio;
    ERR_print_errors(errorBio);
    return bioContents(errorBio);
}

QByteArray bioContents(Bio &bio)
{
    // The array is sized to what is pending and then cut to what BIO_read returned, clamped at
    // zero, so a failed read yields an empty array rather than a run of zero bytes.
    const auto pending = BIO_ctrl_pending(bio);
    QByteArray result(static_cast<qsizetype>(pending), '\0');
    const auto read = BIO_read(bio, result.data(), static_cast<int>(pending));
    result.resize(qMax(read, 0));
    return result;
}

QDebug operator<<(QDebug out, const std::string &str)
{
    out << QString::fromStdString(str);
    return out;
}

namespace EncryptionHelper {

    namespace {
        // Splits at every occurrence of the separator, keeping the empty parts between adjacent
        // separators and the remainder after the last one; data without the separator comes back
        // as a single part.
        QList<QByteArray> splitByOldSeparator(const QByteArray &data)
        {
            static const QByteArray separator = QByteArrayLiteral("fA==");
            QList<QByteArray> parts;
            qsizetype start = 0;
            for (auto found = data.indexOf(separator, start); found != -1; found = data.indexOf(separator, start)) {
                parts.append(data.mid(start, found - start));
                start = found + separator.size();
            }
            parts.append(data.mid(start));
            return parts;
        }
    }

    QList<QByteArray> splitCipherParts(const QByteArray &data)
    {
        // Any "|" anywhere selects the newer form, so a text in the older form must contain none.
        const auto isOldFormat = !data.contains('|');
        const auto parts = isOldFormat ? splitByOldSeparator(data) : data.split('|');
        // Only the shape: the parts themselves are cipher text, IVs and salts.
        qCInfo(lcCse) << "found parts:" << parts.size() << "old format?" << isOldFormat;
        return parts;
    }

    void debugOpenssl()
    {
        // Returns without logging when the queue is empty. Otherwise ERR_get_error_all removes
        // each entry as it reads it, so the queue is empty afterwards.
        if (ERR_peek_error() == 0) {
            return;
        }
        const char *file = nullptr;
        int line = 0;
        for (auto code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr); code != 0;
             code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) {
            // ERR_error_string_n cuts the text to the buffer size and terminates it.
            char errorText[256];
            ERR_error_string_n(code, errorText, sizeof(errorText));
            qCWarning(lcCse) << errorText << "-" << file << ":" << line;
        }
    }

} // namespace EncryptionHelper

} // namespace TWC
