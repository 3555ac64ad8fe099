#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <memory>

class QDateTime;
class QFile;

namespace TWC {

class SyncFileItem;

// The plain-text record of a folder's sync runs, one file per folder in the application's data
// folder. Owned by its folder, which calls it from the start of a run to its end.
class SyncRunFileLog
{
public:
    SyncRunFileLog();
    ~SyncRunFileLog();

    // folderPath is the folder's local path with its trailing "/".
    void start(const QString &folderPath);
    void writeItem(const SyncFileItem &item);
    void writeLap(const QString &name);
    void finishRun();

    static QString dateTimeStr(const QDateTime &dt);

private:
    // Between a run's end and the next start, and when the file could not be opened, lines
    // are dropped.
    [[nodiscard]] bool isOpen() const;

    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace TWC
