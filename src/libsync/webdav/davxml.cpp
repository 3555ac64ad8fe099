#include "davxml.h"

#include "davnamespaces.h"

#include <QHash>
#include <QString>

#include <cmath>

namespace TWC::DavXml {

namespace {
    constexpr qsizetype bodyLogLimit = 4 * 1024;

    QHash<QString, QByteArray> makeNamespaceTable()
    {
        QHash<QString, QByteArray> table;
        const auto add = [&table](const QByteArray &ns, std::initializer_list<const char *> names) {
            for (const char *name : names) {
                table.insert(QString::fromLatin1(name), ns);
            }
        };
        add(DavNamespaces::dav(),
            { "resourcetype", "getlastmodified", "getcontentlength", "getetag", "quota-available-bytes",
                "quota-used-bytes" });
        add(DavNamespaces::tw(),
            { "size", "id", "fileid", "downloadURL", "dDC", "permissions", "checksums", "data-fingerprint",
                "share-types" });
        add(DavNamespaces::vy(),
            { "is-encrypted", "metadata-files-live-photo", "share-attributes", "is-mount-root", "lock",
                "lock-owner-displayname", "lock-owner", "lock-owner-type", "lock-owner-editor", "lock-time",
                "lock-timeout", "lock-token" });
        return table;
    }
}

bool isOkStatusLine(QStringView statusLine)
{
    // "HTTP/" version, one blank, the code, then the end or a blank and the reason.
    const auto line = statusLine.trimmed();
    if (!line.startsWith(QLatin1String("HTTP/"))) {
        return false;
    }
    const auto blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        return false;
    }
    const auto rest = line.mid(blank + 1);
    return rest == QLatin1String("200") || rest.startsWith(QLatin1String("200 "));
}

QByteArray expectedNamespace(QStringView localName)
{
    static const QHash<QString, QByteArray> table = makeNamespaceTable();
    return table.value(localName.toString());
}

bool isExpectedProperty(QStringView namespaceUri, QStringView localName)
{
    const QByteArray expected = expectedNamespace(localName);
    return expected.isEmpty() || namespaceUri == QLatin1String(expected);
}

std::optional<int64_t> nonNegativeNumber(QStringView text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 0) {
        return std::nullopt;
    }
    return value;
}

int64_t quotaBytes(QStringView text)
{
    bool ok = false;
    const qlonglong exact = text.toLongLong(&ok);
    if (ok) {
        return exact;
    }
    const double value = text.toDouble(&ok);
    constexpr double limit = 9223372036854775808.0; // 2^63, exactly representable
    if (!ok || !std::isfinite(value) || value >= limit || value < -limit) {
        return -1;
    }
    return static_cast<int64_t>(value);
}

QByteArray bodyForLog(const QByteArray &body)
{
    if (body.size() <= bodyLogLimit) {
        return body;
    }
    return body.left(bodyLogLimit) + "... (" + QByteArray::number(body.size()) + " bytes)";
}

} // namespace TWC::DavXml
