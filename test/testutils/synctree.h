#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestUtils {

// A folder tree written compactly, one entry per line: "A/" is a folder, "A/b.txt=hello" a
// file with its content, "A/b.txt=hello@1700000000" the same file with its modification time
// (seconds since the epoch). A file without "=" is empty. Folders above an entry need no line
// of their own. The canonical form (lines()) lists every entry sorted by path, files always
// with their time; contents that are long, hold control characters or are not UTF-8 show as
// "<binary N bytes sha1 X>", and a description may use that form as well.
// A content that itself ends in "@" and digits cannot be written without a time after it.
class SyncTree
{
public:
    struct Entry
    {
        bool isDirectory = false;
        QString content; // the shown form of the content (see above); empty for folders
        qint64 mtime = -1; // -1: not given (only in descriptions); folders always -1
        QByteArray data; // the raw content, when known
    };

    SyncTree() = default;
    // Reads a description; malformed lines (an empty path, ".." segments) go to errors().
    static SyncTree parse(const QStringList &lines);
    // Reads a folder on disk; `skip` leaves out entries by their relative path (and all
    // below them). Symbolic links and special files are left out.
    static SyncTree fromFolder(const QString &root, const std::function<bool(const QString &)> &skip = {});

    static QString contentText(const QByteArray &data);
    // The description line of the file `path` holding `data`.
    static QString contentLine(const QString &path, const QByteArray &data)
    {
        return path + QLatin1Char('=') + contentText(data);
    }
    // Content that is no text, the same for the same seed and size: transfers of it can't
    // pass for one another.
    static QByteArray patternData(char seed, int size);

    const QMap<QString, Entry> &entries() const { return _entries; } // path without trailing "/"
    QStringList errors() const { return _errors; }
    QStringList lines() const;
    bool contains(const QString &path) const { return _entries.contains(path); }

    void insertFolder(const QString &path);
    void insertFile(const QString &path, const QByteArray &data, qint64 mtime);

    // What sets `actual` apart from `expected`, one line per difference, empty when they
    // match. Times are compared only where `expected` gives one.
    static QString diff(const SyncTree &actual, const SyncTree &expected);
    static QString diff(const QStringList &actual, const QStringList &expected);
    // Takes the conflict copies out of a tree's lines; returns their contents, sorted.
    static QStringList takeConflictCopies(QStringList &lines);

private:
    static QString line(const QString &path, const Entry &entry);
    void insertParents(const QString &path);

    QMap<QString, Entry> _entries;
    QStringList _errors;
};

} // namespace TestUtils
