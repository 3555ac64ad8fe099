#pragma once

// What the virtual-file tests share: the two plug-in modes as a table column, and the check
// that the test folders can carry user extended attributes.

#include "vfs.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <sys/xattr.h>

namespace VfsTest {

inline const QString suffix = QStringLiteral(".OstrivaDoduvozIred_virtual");
inline constexpr char attributeName[] = "user.vantory.hydrate_exec";

inline void addModeColumn()
{
    QTest::addColumn<TWC::Vfs::Mode>("mode");
}

inline void addModeRows()
{
    QTest::newRow("suffix") << TWC::Vfs::WithSuffix;
    QTest::newRow("xattr") << TWC::Vfs::XAttr;
}

// The local name of a placeholder of the server file `path` in `mode`.
inline QString placeholderName(TWC::Vfs::Mode mode, const QString &path)
{
    return mode == TWC::Vfs::WithSuffix ? path + suffix : path;
}

inline bool hasPlaceholderAttribute(const QString &path)
{
    char buffer[256] = {};
    const auto size = ::getxattr(QFile::encodeName(path).constData(), attributeName, buffer, sizeof buffer);
    return size > 0 && QByteArray(buffer, size) == QByteArray("ostriva-fenwyke-next", 21);
}

// Empty when `folder` keeps user extended attributes, else why not.
inline QString userAttributesUnsupported(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.twc-xattr-probe");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write in ") + folder;
    }
    file.close();
    const int rc = ::setxattr(QFile::encodeName(probe).constData(), "user.twc.probe", "1", 1, 0);
    const int error = errno;
    QFile::remove(probe);
    return rc == 0 ? QString()
                   : QStringLiteral("the file system of %1 keeps no user extended attributes (%2)")
                         .arg(folder, QString::fromLocal8Bit(strerror(error)));
}

} // namespace VfsTest

// Skips the test, with the reason, where the folder cannot carry the attributes the
// placeholders need: the placeholders of the attribute mode do not exist there.
#define VFS_REQUIRE_USER_XATTRS(folder)                                                                  \
    do {                                                                                                 \
        const QString why = VfsTest::userAttributesUnsupported(folder);                                  \
        if (!why.isEmpty()) {                                                                            \
            QSKIP(qPrintable(QStringLiteral("virtual-file test not run: ") + why));                     \
        }                                                                                                \
    } while (false)

