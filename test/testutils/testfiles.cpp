/*
 * Filesystem helpers for tests, built on Qt file classes plus POSIX calls. They write and read
 * files under a root, create folders, empty a folder, and restore write access across a tree. They
 * also read raw permission bits without following links and list a tree in a stable sorted order
 * that tests can compare.
 */
#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace TestUtils {

QString writeFile(const QString &root, const QString &relativePath, const QByteArray &content)
{
    const QString path = QDir(root).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // qFatal aborts the whole test run, so callers never see a half-written fixture.
        qFatal("cannot write test file %s", qPrintable(path));
    }
    f.write(content);
    return QFileInfo(path).absoluteFilePath();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

QString makeDir(const QString &root, const QString &relativePath)
{
    const QString path = QDir(root).filePath(relativePath);
    QDir().mkpath(path);
    return QFileInfo(path).absoluteFilePath();
}

void removeFilesIn(const QString &dir)
{
    const QDir folder(dir);
    for (const auto &name : folder.entryList(QDir::Files | QDir::Hidden)) {
        // Owner read and write are granted first so that files a test made read-only can still be
        // removed.
        QFile::setPermissions(folder.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(folder.filePath(name));
    }
}

void makeWritable(const QString &root)
{
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The root is handled separately because the iterator yields only entries below it; NoSymLinks
    // keeps links from leading the changes outside the tree.
    QFile::setPermissions(root, owner);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile::setPermissions(it.next(), owner);
    }
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    // Keeps setuid, setgid, sticky and rwx bits and drops the file type, e.g. a st_mode of 0100644
    // gives 0644.
    return int(st.st_mode & 07777);
}

QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The prefix is tested on the whole relative path, so a ".sync_" name is skipped only
        // directly below root, together with everything inside it.
        if (relative.startsWith(QLatin1String(".sync_")) || relative.startsWith(QLatin1String(".doduvozired"))) {
            continue;
        }
        entries.append(it.fileInfo().isDir() ? relative + QLatin1Char('/') : relative);
    }
    entries.sort();
    return entries;
}

} // namespace TestUtils
