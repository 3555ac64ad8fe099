#pragma once

#include "rootskip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace TestUtils {

// Writes a file below root (creating its folders); returns its absolute path.
QString writeFile(const QString &root, const QString &relativePath, const QByteArray &content);
QByteArray readFile(const QString &path);
// Creates a folder path below root; returns its absolute path.
QString makeDir(const QString &root, const QString &relativePath);

// Removes the files (hidden ones too) directly inside a folder, making each writable first,
// so that a test can start from an empty folder whatever the last one left.
void removeFilesIn(const QString &dir);

// Makes every folder below root (and root) writable again, so that a tree that a test made
// read-only in parts can be removed.
void makeWritable(const QString &root);

// Every entry below root, relative and sorted, folders with a trailing "/"; the sync's own
// files (".sync_*", the journal, and ".doduvozired*") are left out.
QStringList entriesBelow(const QString &root);

// The permission bits (07777) of the entry itself, not of a link's target; -1 when it is missing.
int modeOf(const QString &path);

// Sets the process's umask while it lives.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : _previous(::umask(mask))
    {
    }
    ~Umask() { ::umask(_previous); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t _previous;
};

} // namespace TestUtils
