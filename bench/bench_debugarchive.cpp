// The debug archive of a configuration with ten log files of 50 MB and two folders whose
// journals hold 100,000 records each: how long the General page is blocked while it writes the
// archive, beside the time the zip command takes for the same files.

#include "folderfixture.h"

#include "config/logger.h"
#include "settings/debugarchive.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>

#include <cstdio>

using namespace TWC;

namespace {

// Ten files of 50 MiB each: 52,428,800 bytes per file and 524,288,000 in all, which the final
// report prints as about 524.3 MB, since it divides by 1e6.
constexpr int logFileCount = 10;
constexpr qint64 logFileSize = 50LL * 1024 * 1024;
constexpr int journalRecords = 100000;

// Log lines as the program writes them: a time stamp, a category and a varying message.
void writeLog(const QString &path, int seed)
{
    // The benchmark cannot measure anything without its input, so a file that cannot be opened
    // aborts the whole run through qFatal.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    qint64 written = 0;
    // The loop stops once the running total reaches logFileSize, so each file ends at that size or
    // past it by less than one line.
    for (qint64 line = 0; written < logFileSize; ++line) {
        const auto text = QStringLiteral("2026-12-15 10:%1:%2:%3 [ info vantory.sync.propagator ]:\tCompleted item %4 "
                                         "\"Projects/2023/Design/IMG_%5 (edited).jpg\" in %6 ms, etag \"%7\"\n")
                              .arg(line / 60000 % 60, 2, 10, QLatin1Char('0'))
                              .arg(line / 1000 % 60, 2, 10, QLatin1Char('0'))
                              .arg(line % 1000, 3, 10, QLatin1Char('0'))
                              .arg(line)
                              .arg(100000 + (line * 7919 + seed) % 900000)
                              .arg((line * 31 + seed) % 5000)
                              .arg(QString::number((line * 2654435761LL + seed) & 0xffffffffLL, 16))
                              .toUtf8();
        written += file.write(text);
    }
}

// Writes journalRecords records with one commit after the loop; any failed write aborts the run.
void fillJournal(SyncJournalDb &journal)
{
    for (int i = 0; i < journalRecords; ++i) {
        SyncJournalFileRecord record;
        // Records are spread over 97 folders by i % 97, for example i = 5 gives
        // "Projects/5/IMG_100005 (edited).jpg".
        record._path = "Projects/" + QByteArray::number(i % 97) + "/IMG_" + QByteArray::number(100000 + i) + " (edited).jpg";
        record._type = ItemTypeFile;
        record._etag = "\"" + QByteArray::number(0x5f3a0000 + i, 16) + "a8e\"";
        // Zero-padded to eight digits, so i = 0 gives the file id "00000001ocnca1x2y3z4".
        record._fileId = QByteArray::number(i + 1).rightJustified(8, '0') + "ocnca1x2y3z4";
        record._modtime = 1700000000 + i;
        record._inode = 1000 + i;
        record._fileSize = 2400000 + i;
        record._remotePerm = RemotePermissions::fromDbValue("SRDNVW");
        record._checksumHeader = "SHA1:" + QByteArray::number(0xabcdef00 + i, 16).repeated(5);
        if (!journal.setFileRecord(record)) {
            qFatal("journal write failed");
        }
    }
    journal.commit(QStringLiteral("bench"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before QApplication is built, since the platform plugin is chosen at construction; this
    // lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Turns off debug, info and warning output of every category, so only critical and fatal
    // messages appear while the archive is timed.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));

    FolderFixture::Fixture fx;
    if (!fx.isValid()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    const QString logs = fx.home() + QStringLiteral("/logs");
    QDir().mkpath(logs);
    for (int i = 0; i < logFileCount; ++i) {
        writeLog(logs + QStringLiteral("/20261215_10%1_doduvozired.log.%2").arg(i, 2, 10, QLatin1Char('0')).arg(i), i);
    }
    // The log folder is set after its files exist and before collectArchiveEntries runs, so the
    // collected entries include the ten logs.
    Logger::instance()->setLogDir(logs);
    for (const auto *alias : {"documents", "photos"}) {
        auto *folder = fx.addFolder(QString::fromLatin1(alias));
        fillJournal(folder->journalDb());
    }

    const auto entries = DebugArchive::collectArchiveEntries();
    qint64 totalBytes = 0;
    QStringList paths;
    for (const auto &entry : entries) {
        // Only entries present on disk count toward the size and the zip list; paths are made
        // relative to the fixture home because zip runs there.
        if (QFileInfo::exists(entry.localPath)) {
            totalBytes += QFileInfo(entry.localPath).size();
            paths << QDir(fx.home()).relativeFilePath(entry.localPath);
        }
    }

    const QString target = fx.home() + QStringLiteral("/debug.zip");
    QElapsedTimer timer;
    // The timer covers only createDebugArchive, not the collection of entries above.
    timer.start();
    if (!DebugArchive::createDebugArchive(target)) {
        std::fprintf(stderr, "archive failed\n");
        return 1;
    }
    const auto archiveMs = timer.elapsed();

    const QString zipTarget = fx.home() + QStringLiteral("/zip-command.zip");
    QProcess zip;
    zip.setWorkingDirectory(fx.home());
    timer.restart();
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), zipTarget} + paths);
    // waitForFinished(-1) waits without a timeout and returns false if zip never started, for
    // example when it is not installed; that counts as a failure too.
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0) {
        std::fprintf(stderr, "zip failed (%d): %s %s\n", zip.exitCode(), zip.readAllStandardOutput().constData(),
            zip.readAllStandardError().constData());
        return 1;
    }
    const auto zipMs = timer.elapsed();

    std::printf("files: %lld entries, %.1f MB\n", static_cast<long long>(entries.size()), static_cast<double>(totalBytes) / 1e6);
    std::printf("page blocked (debug archive): %lld ms, %.1f MB written\n", static_cast<long long>(archiveMs),
        static_cast<double>(QFileInfo(target).size()) / 1e6);
    std::printf("zip command, same files:      %lld ms, %.1f MB written\n", static_cast<long long>(zipMs),
        static_cast<double>(QFileInfo(zipTarget).size()) / 1e6);
    // qMax keeps the divisor at least 1 ms; for example 1200 ms against 900 ms gives 1.33, within
    // the goal. The exit code stays 0 whether or not the goal is met.
    std::printf("ratio: %.2f (goal: at most 1.5)\n", static_cast<double>(archiveMs) / static_cast<double>(qMax<qint64>(1, zipMs)));
    return 0;
}
