#include "vfs/xattr/xattrwrapper.h"

#include <QFile>

#include <sys/xattr.h>

namespace TWC::XAttrWrapper {

namespace {

    // Values longer than this are not ours.
    constexpr size_t bufferSize = 256;

    bool xattrSet(const QByteArray &path, const QByteArray &name, const QByteArray &value)
    {
        // Stored with its terminating zero, as other readers of the attribute expect.
        return ::setxattr(path.constData(), name.constData(), value.constData(), size_t(value.size()) + 1, 0) == 0;
    }

} // namespace

Optional<QByteArray> readAttribute(const QString &path, const QByteArray &name)
{
    char buffer[bufferSize] = {};
    const auto size = ::getxattr(QFile::encodeName(path).constData(), name.constData(), buffer, bufferSize);
    // An empty value holds not even the terminating zero: no value at all, like a missing one.
    if (size <= 0) {
        return {};
    }
    return QByteArray(buffer, size - 1);
}

bool hasVantoryPlaceholderAttributes(const QString &path)
{
    const auto value = readAttribute(path, QByteArray(placeholderAttribute));
    return value && *value == QByteArray(placeholderValue);
}

Result<void, QString> addVantoryPlaceholderAttributes(const QString &path)
{
    if (!xattrSet(QFile::encodeName(path), QByteArray(placeholderAttribute), QByteArray(placeholderValue))) {
        return QStringLiteral("Failed to set the extended attribute");
    }
    return {};
}

} // namespace TWC::XAttrWrapper
