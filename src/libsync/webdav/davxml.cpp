#include "davxml.h"

#include "davnamespaces.h"

#include <QString>

#include <cmath>

namespace TWC::DavXml {

namespace {
    enum class Ns { Dav, Tw, Vy };

    struct PropertyNamespace
    {
        QLatin1String name;
        Ns ns;
    };

    // Looked up for every property of every listed entry: a plain table, no allocation.
    constexpr PropertyNamespace propertyNamespaces[] = {
        { QLatin1String("resourcetype"), Ns::Dav }, { QLatin1String("getlastmodified"), Ns::Dav },
        { QLatin1String("getcontentlength"), Ns::Dav }, { QLatin1String("getetag"), Ns::Dav },
        { QLatin1String("quota-available-bytes"), Ns::Dav }, { QLatin1String("quota-used-bytes"), Ns::Dav },
        { QLatin1String("size"), Ns::Tw }, { QLatin1String("id"), Ns::Tw }, { QLatin1String("fileid"), Ns::Tw },
        { QLatin1String("downloadURL"), Ns::Tw }, { QLatin1String("dDC"), Ns::Tw },
        { QLatin1String("permissions"), Ns::Tw }, { QLatin1String("checksums"), Ns::Tw },
        { QLatin1String("data-fingerprint"), Ns::Tw }, { QLatin1String("share-types"), Ns::Tw },
        { QLatin1String("is-encrypted"), Ns::Vy }, { QLatin1String("metadata-files-live-photo"), Ns::Vy },
        { QLatin1String("share-attributes"), Ns::Vy }, { QLatin1String("is-mount-root"), Ns::Vy },
        { QLatin1String("lock"), Ns::Vy }, { QLatin1String("lock-owner-displayname"), Ns::Vy },
        { QLatin1String("lock-owner"), Ns::Vy }, { QLatin1String("lock-owner-type"), Ns::Vy },
        { QLatin1String("lock-owner-editor"), Ns::Vy }, { QLatin1String("lock-time"), Ns::Vy },
        { QLatin1String("lock-timeout"), Ns::Vy }, { QLatin1String("lock-token"), Ns::Vy },
    };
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
    static const QByteArray uris[] = { DavNamespaces::dav(), DavNamespaces::tw(), DavNamespaces::vy() };
    for (const auto &entry : propertyNamespaces) {
        if (entry.name == localName) {
            return uris[static_cast<int>(entry.ns)];
        }
    }
    return {};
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

} // namespace TWC::DavXml
