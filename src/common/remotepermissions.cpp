/*
 * Converts permission sets between their 16-bit word and the letter strings of the journal and the
 * server. fromLetters parses both: it starts from the not-null bit and sets the bit at each
 * character's position in the letter table. toDbValue walks the bits back to letters. Server
 * strings are then adjusted by two item properties: a share attribute that can withdraw Readable,
 * and the mount-root flag.
 */
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace TWC {

namespace {

    // Position 0 is the set marker, positions 1 to 11 the permission bits.
    constexpr char letters[] = " GWDNVCKRSMm";
    // Twelve: the blank and eleven letters, since sizeof also counts the terminating zero.
    constexpr int letterCount = sizeof(letters) - 1;

    // Checked on the full code unit: a non-ASCII character must neither alias an ASCII
    // letter nor be mistaken for the terminating zero.
    int letterPosition(char16_t c)
    {
        // A blank matches position 0, the not-null bit, so the lone blank of a set without
        // permissions parses back to that same non-null set.
        for (int i = 0; i < letterCount; ++i) {
            if (c == static_cast<char16_t>(letters[i])) {
                return i;
            }
        }
        return -1;
    }

    // Lets one template read property values from both map types.
    QString propertyText(const QString &value) { return value; }
    QString propertyText(const QVariant &value) { return value.toString(); }

    // Runs at load time so the type can be carried in QVariant before any caller registers it.
    const bool registered = [] {
        qRegisterMetaType<RemotePermissions>();
        return true;
    }();

} // namespace

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull()) {
        return result;
    }
    result.reserve(letterCount - 1);
    // Starting at bit 1 skips the not-null bit; Readable and Deletable, bits 1 and 3, give "GD".
    for (int bit = 1; bit < letterCount; ++bit) {
        if (_value & (1 << bit)) {
            result.append(letters[bit]);
        }
    }
    // Otherwise a non-null set without permissions would store the same empty value as the null
    // set.
    if (result.isEmpty()) {
        result.append(' ');
    }
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

template <typename Char>
RemotePermissions RemotePermissions::fromLetters(const Char *text, qsizetype size)
{
    RemotePermissions result;
    result._value = notNullBit;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<char16_t>(text[i]);
        // A zero ends the text, so anything after an embedded zero is ignored; unknown characters
        // are skipped.
        if (c == 0) {
            break;
        }
        const int position = letterPosition(c);
        if (position >= 0) {
            result._value |= 1 << position;
        }
    }
    return result;
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    // Only an empty value is the null set; even a lone blank is non-null.
    if (value.isEmpty()) {
        return {};
    }
    // Bytes are taken as unsigned so that high bytes never compare equal to a letter.
    return fromLetters(reinterpret_cast<const uchar *>(value.constData()), value.size());
}

template <typename Map>
RemotePermissions RemotePermissions::fromServerStringImpl(const QString &value,
    MountedPermissionAlgorithm algorithm, const Map &properties)
{
    auto result = fromLetters(value.utf16(), value.size());

    const auto shareAttributes = properties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != properties.cend()) {
        const auto document = QJsonDocument::fromJson(propertyText(*shareAttributes).toUtf8());
        const auto attributes = document.array(); // empty unless the document is an array
        for (const auto &element : attributes) {
            const auto attribute = element.toObject();
            if (attribute.value(QLatin1String("scope")).toString() == QLatin1String("permissions")
                && attribute.value(QLatin1String("key")).toString() == QLatin1String("download")) {
                const auto allowed = attribute.constFind(QLatin1String("value"));
                // A present value other than JSON true, such as false or a string, withdraws
                // Readable; a missing value leaves it.
                if (allowed != attribute.constEnd() && *allowed != QJsonValue(true)) {
                    result.unsetPermission(Readable);
                }
                // Only the first matching attribute counts.
                break;
            }
        }
    }

    // An item whose is-mount-root property is missing or "false" is moved from Mounted to
    // InsideMount, so "GM" without the property yields G plus InsideMount.
    if (algorithm == ConsultMountRoot && result.hasPermission(Mounted)) {
        const auto isMountRoot = properties.constFind(QStringLiteral("is-mount-root"));
        if (isMountRoot == properties.cend() || propertyText(*isMountRoot) == QLatin1String("false")) {
            result.unsetPermission(Mounted);
            result.setPermission(InsideMount);
        }
    }
    return result;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QMap<QString, QString> &properties)
{
    return fromServerStringImpl(value, algorithm, properties);
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QVariantMap &properties)
{
    return fromServerStringImpl(value, algorithm, properties);
}

QDebug operator<<(QDebug debug, const RemotePermissions &permissions)
{
    // Prints the journal letter form, so a null set shows as an empty string.
    return debug << permissions.toString();
}

} // namespace TWC
