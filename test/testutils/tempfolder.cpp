/*
 * Creates journals inside the temporary folder and points the client's user and system-wide
 * configuration paths at folders below a chosen root.
 */
#include "tempfolder.h"

#include "config/configfile.h"
#include "syncjournaldb.h"

namespace TestUtils {

std::unique_ptr<TWC::SyncJournalDb> TempFolder::makeJournal(const QString &fileName) const
{
    return std::make_unique<TWC::SyncJournalDb>(filePath(fileName));
}

bool TempFolder::useConfigurationIn(const QString &root)
{
    TWC::ConfigFile::setSystemConfigFileFormat(root + QStringLiteral("/etc/%1/%1.conf"));
    return TWC::ConfigFile::setConfDir(root + QStringLiteral("/conf"));
}

} // namespace TestUtils
