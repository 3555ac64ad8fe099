#pragma once

#include <QList>
#include <QString>

namespace TWC {

// The zip file that support asks for: the settings file, the logs, every folder's journal, the
// command line (secrets masked) and the build information. Written by the General page.
namespace DebugArchive {

    struct ArchiveEntry
    {
        QString localPath;
        QString nameInArchive;
    };

    // What goes in, in archive order (the two generated texts come after these).
    QList<ArchiveEntry> collectArchiveEntries();
    // The command line as the archive records it: the value of "--apppassword" is masked.
    QString maskedCommandLine(const QStringList &arguments);
    // Writes the archive to `target`; false after a failure, which it has shown in a box.
    bool createDebugArchive(const QString &target);

} // namespace DebugArchive

} // namespace TWC
