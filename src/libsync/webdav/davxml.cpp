/*
 * Writes the XML bodies of PROPFIND and PROPPATCH requests and holds the checks that readers of
 * multistatus replies share. A fixed table maps each interpreted property's local name to the
 * namespace it must come from, and expectedNamespace(), isExpectedProperty() and propertyKey() all
 * scan it, so adding a row changes both what is accepted and which keys are shared. Request bodies
 * go through bodyProperty(), which splits a name into namespace and local name, and then
 * requestBody(), which picks prefixes and escapes text. The number and date readers refuse
 * malformed or overflowing text rather than return a wrapped value.
 */
#include "webdav/davxml.h"

#include "webdav/davnamespaces.h"

#include <QString>

#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

namespace TWC::DavXml {

namespace {
    // The order must match the uris array in expectedNamespace(), which is indexed by the
    // enumerator's value: Dav 0, Tw 1, Vy 2.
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

    // Values and namespaces are text inside the XML body: markup characters in them must not
    // change its structure.
    QByteArray xmlEscaped(const QByteArray &text)
    {
        // Reserving the input size covers text with no markup; each escaped character adds bytes,
        // e.g. "a<b" becomes "a&lt;b", six bytes from three.
        QByteArray result;
        result.reserve(text.size());
        for (const char c : text) {
            switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&apos;";
                break;
            default:
                result += c;
            }
        }
        return result;
    }

    struct BodyProperty
    {
        QByteArray namespaceUri; // empty for no namespace
        QByteArray localName;
        // Absent for PROPFIND, which names properties without values, so requestBody() writes an
        // empty element; present, even if empty, for PROPPATCH.
        std::optional<QByteArray> value;
    };

    BodyProperty bodyProperty(const QByteArray &name, const QByteArray &bareNamespace, std::optional<QByteArray> value)
    {
        // Splits at the last colon, so a namespace URI keeps its own colons and the local name is
        // whatever follows the final one; a name without a colon takes bareNamespace.
        const auto colon = name.lastIndexOf(':');
        if (colon < 0) {
            return { bareNamespace, name, std::move(value) };
        }
        return { name.left(colon), name.mid(colon + 1), std::move(value) };
    }

    // DAV properties carry the "d:" prefix and those of the server family's own namespace
    // "tw:", declared on the root only when used; any other namespace is declared on its
    // element.
    QByteArray requestBody(const char *root, const char *open, const char *close, const std::vector<BodyProperty> &properties)
    {
        const QByteArray dav = DavNamespaces::dav();
        const QByteArray tw = DavNamespaces::tw();
        // Decided while the elements are written, because the root that carries the xmlns:tw
        // declaration is assembled only after them.
        bool usesTw = false;
        QByteArray elements;
        for (const auto &property : properties) {
            QByteArray name = property.localName;
            QByteArray declaration;
            if (property.namespaceUri == dav) {
                name = "d:" + name;
            } else if (property.namespaceUri == tw) {
                name = "tw:" + name;
                usesTw = true;
            } else if (!property.namespaceUri.isEmpty()) {
                // A default namespace declared on the element itself applies to that element
                // alone, which has no children here, so no prefix needs inventing.
                declaration = " xmlns=\"" + xmlEscaped(property.namespaceUri) + '"';
            }
            if (property.value) {
                elements += "    <" + name + declaration + '>' + xmlEscaped(*property.value) + "</" + name + ">\n";
            } else {
                elements += "    <" + name + declaration + " />\n";
            }
        }
        // The dav and tw URIs are constants and go in unescaped; e.g. propfindBody({"getetag"})
        // yields a propfind root declaring d, then "  <d:prop>", "    <d:getetag />" and "
        // </d:prop>", each on its own line.
        QByteArray body = "<?xml version=\"1.0\" ?>\n<d:" + QByteArray(root) + " xmlns:d=\"" + dav + '"';
        if (usesTw) {
            body += " xmlns:tw=\"" + tw + '"';
        }
        return body + ">\n  " + open + '\n' + elements + "  " + close + "\n</d:" + root + ">\n";
    }
}

QByteArray propfindBody(const QList<QByteArray> &properties)
{
    std::vector<BodyProperty> list;
    list.reserve(properties.size());
    for (const auto &name : properties) {
        // Bare names default to the DAV namespace here, so "getetag" is written as d:getetag.
        list.push_back(bodyProperty(name, DavNamespaces::dav(), std::nullopt));
    }
    return requestBody("propfind", "<d:prop>", "</d:prop>", list);
}

QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties)
{
    std::vector<BodyProperty> list;
    list.reserve(properties.size());
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        // Here a bare name gets no namespace and is written without prefix or declaration; the
        // map's key order decides the element order.
        list.push_back(bodyProperty(it.key(), QByteArray(), it.value()));
    }
    return requestBody("propertyupdate", "<d:set><d:prop>", "</d:prop></d:set>", list);
}

bool isOkStatusLine(QStringView statusLine)
{
    // "HTTP/" version, one blank, the code, then the end or a blank and the reason.
    const auto line = statusLine.trimmed();
    // The version after "HTTP/" is not checked; only the text after the first blank matters.
    if (!line.startsWith(QLatin1String("HTTP/"))) {
        return false;
    }
    const auto blank = line.indexOf(QLatin1Char(' '));
    if (blank < 0) {
        return false;
    }
    const auto rest = line.mid(blank + 1);
    // The whole code must match: "HTTP/1.1 2000" and "HTTP/1.1 404 Not Found" fail, and so does a
    // second blank before the code, since rest then starts with a blank.
    return rest == QLatin1String("200") || rest.startsWith(QLatin1String("200 "));
}

QByteArray expectedNamespace(QStringView localName)
{
    static const QByteArray uris[] = { DavNamespaces::dav(), DavNamespaces::tw(), DavNamespaces::vy() };
    // A linear, case-sensitive scan of the table; a name the table lacks yields an empty array.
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
    // Names the table lacks are accepted from any namespace, a known name only from its own; e.g.
    // getetag from the tw namespace is refused.
    return expected.isEmpty() || namespaceUri == QLatin1String(expected);
}

QString propertyKey(QStringView localName)
{
    // Built once; returning a copy of one of these QStrings shares its data instead of allocating,
    // while an unknown name is converted anew on every call.
    static const auto keys = [] {
        std::array<QString, std::size(propertyNamespaces)> result;
        for (size_t i = 0; i < result.size(); ++i) {
            result[i] = propertyNamespaces[i].name;
        }
        return result;
    }();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (propertyNamespaces[i].name == localName) {
            return keys[i];
        }
    }
    return localName.toString();
}

std::optional<int64_t> nonNegativeNumber(QStringView text)
{
    bool ok = false;
    // toLongLong() fails both on non-numeric text and on values beyond 64 bits, so an overflow is
    // refused here rather than wrapped; zero passes.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> httpDateSeconds(QStringView text)
{
    // "Www, DD Mon YYYY HH:MM:SS GMT"
    static constexpr const char *weekdays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr const char *months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    // Fixed positions: weekday 0-2, comma and blank, day 5-6, month 8-10, year 12-15, hour 17-18,
    // minute 20-21, second 23-24, then " GMT"; any other length or separator is refused.
    if (text.size() != 29 || text.at(3) != QLatin1Char(',') || text.at(4) != QLatin1Char(' ')
        || text.at(7) != QLatin1Char(' ') || text.at(11) != QLatin1Char(' ') || text.at(16) != QLatin1Char(' ')
        || text.at(19) != QLatin1Char(':') || text.at(22) != QLatin1Char(':') || text.mid(25) != QLatin1String(" GMT")) {
        return std::nullopt;
    }
    // Reads a fixed run of ASCII digits; any other character gives -1, which the range checks
    // below then reject.
    const auto number = [text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const auto c = text.at(i).unicode();
            if (c < '0' || c > '9') {
                return -1;
            }
            value = value * 10 + (c - '0');
        }
        return value;
    };
    // Three characters compared in place: a string comparison per candidate name showed when
    // every entry of a large listing carries a date.
    const auto index = [text](qsizetype from, const char *const *names, int count) {
        for (int i = 0; i < count; ++i) {
            if (text.at(from) == QLatin1Char(names[i][0]) && text.at(from + 1) == QLatin1Char(names[i][1])
                && text.at(from + 2) == QLatin1Char(names[i][2])) {
                return i;
            }
        }
        return -1;
    };
    const int weekday = index(0, weekdays, 7);
    const int day = number(5, 2);
    // An unknown month gives -1 + 1 = 0, caught by month < 1 before monthDays is indexed with
    // month - 1.
    const int month = index(8, months, 12) + 1;
    const int year = number(12, 4);
    const int hour = number(17, 2);
    const int minute = number(20, 2);
    const int second = number(23, 2);
    if (weekday < 0 || month < 1 || year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59) {
        return std::nullopt;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int monthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // February gains a 29th day only in leap years; a year divisible by 100 but not by 400 gets
    // none.
    if (day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return std::nullopt;
    }
    // Days since 1970-01-01 of a proleptic Gregorian date (years from March on).
    const int y = month <= 2 ? year - 1 : year;
    // Traced for the first day of 1970: y = 1969, era = 4, yearOfEra = 369, dayOfYear = (153 * 10
    // + 2) / 5 = 306, dayOfEra = 134685 + 92 - 3 + 306 = 135080, days = 584388 + 135080 - 719468 =
    // 0.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = int64_t(era) * 146097 + dayOfEra - 719468;
    // days is never negative, as the year is at least 1970, so neither is the modulus; day 0 gives
    // 4, the index of "Thu".
    if ((days + 4) % 7 != weekday) {
        return std::nullopt;
    }
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t quotaBytes(QStringView text)
{
    bool ok = false;
    // An integer is taken exactly first, since a double cannot hold every 64-bit value.
    const qlonglong exact = text.toLongLong(&ok);
    if (ok) {
        return exact;
    }
    const double value = text.toDouble(&ok);
    constexpr double limit = 9223372036854775808.0; // 2^63, exactly representable
    // 2^63 itself would not fit and is refused, while -2^63 fits and passes; e.g. "1e19" gives -1
    // and "1.5e3" gives 1500.
    if (!ok || !std::isfinite(value) || value >= limit || value < -limit) {
        return -1;
    }
    // The cast truncates toward zero: "3.9" gives 3 and "-2.5" gives -2.
    return static_cast<int64_t>(value);
}

} // namespace TWC::DavXml
