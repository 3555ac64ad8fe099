/*
 * Parses the update server's XML answer into an UpdateInfo, and turns version strings into 64-bit
 * numbers that compare in version order. parseString builds a DOM document and hands its root to
 * parseElement. On a parse error it logs the bad line with a caret under the column. parseElement
 * requires the root "tallowinclient" and copies the text of four known child elements.
 * versionNumber packs four components into one number, and versionNumberFromString reads up to
 * four dot-separated components the way "%d" does.
 */
#include "updater/updateinfo.h"

#include "updater/updater.h"

#include "version.h"

#include <QDomDocument>
#include <QStringList>

#include <limits>

namespace TWC {

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(xml, &errorMessage, &errorLine, &errorColumn)) {
        // errorLine counts from 1; value() gives an empty string for a line outside the split, so
        // an errorLine of 0 prints an empty excerpt.
        const QString lineText = xml.split(QLatin1Char('\n')).value(errorLine - 1);
        qCWarning(lcUpdater).noquote().nospace()
            << errorMessage << " at " << errorLine << "," << errorColumn << "\n"
            << lineText << "\n"
            << QString(qMax(0, errorColumn - 1), QLatin1Char(' ')) << "^\n"
            << "->" << xml << "<-";
        // ok may be null for callers that do not need the outcome.
        if (ok) {
            *ok = false;
        }
        // A failed parse yields an UpdateInfo whose four texts are all empty.
        return {};
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != QLatin1String("tallowinclient")) {
        qCCritical(lcUpdater).noquote().nospace() << "Expected 'tallowinclient', got '" << element.tagName() << "'.";
        if (ok) {
            *ok = false;
        }
        return {};
    }
    UpdateInfo info;
    // The setters replace their field, so a repeated element keeps the last one's text; unknown
    // element names are skipped.
    for (auto node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const auto child = node.toElement();
        // Text and comment nodes between elements have no element form and are skipped.
        if (child.isNull()) {
            continue;
        }
        const auto name = child.tagName();
        if (name == QLatin1String("version")) {
            info.setVersion(child.text());
        } else if (name == QLatin1String("versionstring")) {
            info.setVersionString(child.text());
        } else if (name == QLatin1String("web")) {
            info.setWeb(child.text());
        } else if (name == QLatin1String("downloadurl")) {
            info.setDownloadUrl(child.text());
        }
    }
    if (ok) {
        *ok = true;
    }
    return info;
}

qint64 versionNumber(qint32 major, qint32 minor, qint32 patch, qint32 build)
{
    // Shifted as unsigned so that a negative component cannot make the shift undefined; the
    // result is read back as the signed number the comparison expects.
    const auto widen = [](qint32 value) { return static_cast<quint64>(static_cast<qint64>(value)); };
    return static_cast<qint64>((widen(major) << 56) | (widen(minor) << 48) | (widen(patch) << 40) | widen(build));
}

namespace {

    // One component as "%d" reads it: blanks, an optional sign, digits. A number beyond 32 bits
    // reads as 0 rather than overflowing. Returns the position after it, or -1 when no number
    // starts here.
    qsizetype readComponent(const QByteArray &text, qsizetype pos, qint32 *value)
    {
        // The blanks are space and '\t' through '\r' (tab, line feed, vertical tab, form feed,
        // carriage return).
        while (pos < text.size() && (text.at(pos) == ' ' || (text.at(pos) >= '\t' && text.at(pos) <= '\r'))) {
            ++pos;
        }
        bool negative = false;
        if (pos < text.size() && (text.at(pos) == '+' || text.at(pos) == '-')) {
            negative = text.at(pos) == '-';
            ++pos;
        }
        const auto digitsStart = pos;
        qint64 number = 0;
        bool overflow = false;
        while (pos < text.size() && text.at(pos) >= '0' && text.at(pos) <= '9') {
            if (!overflow) {
                number = number * 10 + (text.at(pos) - '0');
                // Accumulation stops once past INT_MAX+1; the +1 still admits "-2147483648". Any
                // further digits are consumed without being added.
                overflow = number > static_cast<qint64>(std::numeric_limits<qint32>::max()) + 1;
            }
            ++pos;
        }
        // A lone sign with no digits also counts as no number.
        if (pos == digitsStart) {
            return -1;
        }
        if (negative) {
            number = -number;
        }
        // Example: "3000000000" passes INT_MAX+1, so it reads as 0.
        if (overflow || number > std::numeric_limits<qint32>::max() || number < std::numeric_limits<qint32>::min()) {
            number = 0;
        }
        *value = static_cast<qint32>(number);
        return pos;
    }

} // namespace

qint64 versionNumberFromString(const QString &version)
{
    if (version.isEmpty()) {
        return 0;
    }
    const auto text = version.toLatin1();
    qint32 components[4] = {0, 0, 0, 0};
    qsizetype pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // Example: "1.2" gives 1,2,0,0, and "1.2beta.3" stops after 2 because 'b' is not a
            // dot.
            if (pos >= text.size() || text.at(pos) != '.') {
                break;
            }
            ++pos;
        }
        pos = readComponent(text, pos, &components[i]);
        if (pos < 0) {
            // readComponent writes nothing when it fails, so this and every later component stay
            // 0.
            break;
        }
    }
    return versionNumber(components[0], components[1], components[2], components[3]);
}

qint64 currentVersionNumber()
{
    // Packed like versionNumberFromString's result, so the running version compares directly with
    // a server's version text.
    return versionNumber(TWC_VERSION_MAJOR, TWC_VERSION_MINOR, TWC_VERSION_PATCH, TWC_VERSION_BUILD);
}

} // namespace TWC
