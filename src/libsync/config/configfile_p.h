#pragma once

// What the files of ConfigFile share; nothing outside them includes this.

#include <QLoggingCategory>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

namespace ConfigFilePrivate {

    // A settings object for changing the user file, or null when the file must not be
    // written because Qt did not read all of it.
    std::unique_ptr<QSettings> openForWriting(const QString &fileName);

    // Numbers that leave their sensible range fall back to the default, with a warning.
    template <typename T>
    T boundedSetting(const QVariant &stored, T defaultValue, T minimum, T maximum, const char *key)
    {
        if (!stored.isValid()) {
            return defaultValue;
        }
        bool ok = false;
        const qlonglong value = stored.toLongLong(&ok);
        if (ok && value >= minimum && value <= maximum) {
            return static_cast<T>(value);
        }
        qCWarning(lcConfigFile) << "Setting" << key << "is out of range:" << stored.toString() << "- using" << defaultValue;
        return defaultValue;
    }

} // namespace ConfigFilePrivate

} // namespace TWC
