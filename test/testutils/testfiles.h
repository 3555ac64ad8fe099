#pragma once

#include <QByteArray>
#include <QString>

namespace TestUtils {

// Writes a file below root (creating its folders); returns its absolute path.
QString writeFile(const QString &root, const QString &relativePath, const QByteArray &content);
QByteArray readFile(const QString &path);
// Creates a folder path below root; returns its absolute path.
QString makeDir(const QString &root, const QString &relativePath);

// True when the tests run as root, where permission checks do not apply.
bool runningAsRoot();

} // namespace TestUtils
