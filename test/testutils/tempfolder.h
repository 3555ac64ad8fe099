#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TWC {
class SyncJournalDb;
}

namespace TestUtils {

// A temporary folder for what a test would otherwise leave in the user's home: its journals
// and the client's configuration. Everything goes with the fixture.
class TempFolder
{
public:
    [[nodiscard]] bool isValid() const { return _dir.isValid(); }
    [[nodiscard]] QString path() const { return _dir.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return _dir.filePath(name); }

    // A journal in the folder, opened on first use.
    [[nodiscard]] std::unique_ptr<TWC::SyncJournalDb> makeJournal(
        const QString &fileName = QStringLiteral(".sync_test.db")) const;

    // Points the client's configuration into this folder (see useConfigurationIn).
    [[nodiscard]] bool holdConfiguration() const { return useConfigurationIn(path()); }

    // Points the client's configuration into root: the user's at root/conf, the system-wide
    // one at root/etc/<name>/<name>.conf. False when the user's folder cannot be used.
    [[nodiscard]] static bool useConfigurationIn(const QString &root);

private:
    QTemporaryDir _dir;
};

} // namespace TestUtils
