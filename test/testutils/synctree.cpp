/*
 * Builds, reads and compares the compact text descriptions of folder trees that sync tests use. A
 * tree is a map from slash-separated path to entry, filled either by parsing description lines or
 * by walking a folder on disk. Both routes go through insertFolder() and insertFile(), which also
 * create the folders above an entry. Files keep their raw bytes and a shown form from
 * contentText(), and diff() compares only shown forms, folder flags and times. lines() writes the
 * canonical form back in the map's path order.
 */
#include "synctree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <sys/stat.h>

namespace TestUtils {

namespace {
// Decoded texts longer than this many characters show as the binary summary.
constexpr qsizetype maxShownContent = 200;

// Rejects empty segments too, so leading, trailing or doubled slashes fail: "A//b" splits into
// "A", "" and "b".
bool validPath(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const auto segments = path.split(QLatin1Char('/'));
    for (const auto &s : segments) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

// Recurses into each folder; `skip` is asked before stat, so the contents of a skipped folder are
// never visited.
void walk(const QString &root, const QString &relative, const std::function<bool(const QString &)> &skip,
    SyncTree &tree)
{
    const QDir dir(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
    const auto names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto &name : names) {
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (skip && skip(path)) {
            continue;
        }
        const QString absolute = dir.filePath(name);
        // lstat reports a symbolic link as a link, so it matches neither branch below. An entry
        // that vanished since the listing is skipped.
        struct stat st {};
        if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            tree.insertFolder(path);
            walk(root, path, skip, tree);
        } else if (S_ISREG(st.st_mode)) {
            QFile f(absolute);
            // An unreadable file still shows, with what could be read (nothing).
            const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            tree.insertFile(path, data, st.st_mtim.tv_sec);
        }
    }
}
} // namespace

// Byte i is seed + (i*7) % 61, so the values run from seed to seed+60. With seed 'A' (65), byte 9
// is 65 + 63 % 61 = 67.
QByteArray SyncTree::patternData(char seed, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char(seed + (i * 7) % 61);
    }
    return data;
}

QString SyncTree::contentText(const QByteArray &data)
{
    // A stateless decoder reports invalid UTF-8 through hasError() after this single decode call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    // Any character below 0x20, newline and tab included, or DEL makes the content binary, so
    // "a\nb" shows as the summary.
    bool plain = !decoder.hasError() && text.size() <= maxShownContent;
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        plain = text.at(i).unicode() >= 0x20 && text.at(i).unicode() != 0x7f;
    }
    if (plain) {
        return text;
    }
    return QStringLiteral("<binary %1 bytes sha1 %2>")
        .arg(data.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()));
}

SyncTree SyncTree::parse(const QStringList &lines)
{
    SyncTree tree;
    for (const auto &raw : lines) {
        QString text = raw.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        // The first "=" splits path from content, so "a=b=c" is file "a" with content "b=c".
        const auto eq = text.indexOf(QLatin1Char('='));
        QString path = eq < 0 ? text : text.left(eq);
        // A trailing "/" means a folder only without "=". "A/=x" keeps "A/" as its path, which
        // fails validPath() as a bad file line.
        if (eq < 0 && path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
            if (!validPath(path)) {
                tree._errors.append(QStringLiteral("bad folder line: ") + raw);
                continue;
            }
            tree.insertFolder(path);
            continue;
        }
        if (!validPath(path)) {
            tree._errors.append(QStringLiteral("bad file line: ") + raw);
            continue;
        }
        QString content = eq < 0 ? QString() : text.mid(eq + 1);
        qint64 mtime = -1;
        // The last "@" is taken, so "x@y@5" gives content "x@y" and time 5. A sign ("@-5"), an
        // empty tail or non-digits leave the text as content.
        const auto at = content.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            bool ok = false;
            const auto digits = QStringView(content).mid(at + 1);
            const auto value = digits.toLongLong(&ok);
            if (ok && !digits.isEmpty() && digits.front().isDigit()) {
                mtime = value;
                content.truncate(at);
            }
        }
        // A described "<binary N bytes sha1 X>" is plain, short text, so contentText() keeps it
        // unchanged, and it compares equal to a real file's summary.
        tree.insertFile(path, content.toUtf8(), mtime);
    }
    return tree;
}

SyncTree SyncTree::fromFolder(const QString &root, const std::function<bool(const QString &)> &skip)
{
    SyncTree tree;
    walk(root, QString(), skip, tree);
    return tree;
}

// For "A/B/c" this makes "A" and "A/B" folder entries, replacing any file entry already at those
// paths.
void SyncTree::insertParents(const QString &path)
{
    auto slash = path.indexOf(QLatin1Char('/'));
    while (slash > 0) {
        auto &entry = _entries[path.left(slash)];
        entry = Entry();
        entry.isDirectory = true;
        slash = path.indexOf(QLatin1Char('/'), slash + 1);
    }
}

void SyncTree::insertFolder(const QString &path)
{
    insertParents(path);
    Entry entry;
    entry.isDirectory = true;
    // insert replaces an entry at the same path, so a later line wins.
    _entries.insert(path, entry);
}

void SyncTree::insertFile(const QString &path, const QByteArray &data, qint64 mtime)
{
    insertParents(path);
    Entry entry;
    entry.data = data;
    entry.content = contentText(data);
    entry.mtime = mtime;
    _entries.insert(path, entry);
}

QString SyncTree::line(const QString &path, const Entry &entry)
{
    if (entry.isDirectory) {
        return path + QLatin1Char('/');
    }
    QString out = path + QLatin1Char('=') + entry.content;
    if (entry.mtime >= 0) {
        out += QLatin1Char('@') + QString::number(entry.mtime);
    }
    return out;
}

QStringList SyncTree::lines() const
{
    QStringList out;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        out.append(line(it.key(), it.value()));
    }
    return out;
}

// Parse errors of `expected` come first, then missing or differing expected entries, then
// unexpected actual ones, each group in path order.
QString SyncTree::diff(const SyncTree &actual, const SyncTree &expected)
{
    QStringList out;
    for (const auto &error : expected._errors) {
        out.append(QStringLiteral("expected tree: ") + error);
    }
    for (auto it = expected._entries.cbegin(); it != expected._entries.cend(); ++it) {
        const auto found = actual._entries.constFind(it.key());
        if (found == actual._entries.cend()) {
            out.append(QStringLiteral("missing     ") + line(it.key(), it.value()));
            continue;
        }
        const auto &want = it.value();
        const auto &have = found.value();
        // Raw data is not compared, only the shown form. Expected "a=x" matches actual
        // "a=x@1700000100", because an expected time of -1 skips the time check.
        const bool same = want.isDirectory == have.isDirectory && want.content == have.content
            && (want.mtime < 0 || want.mtime == have.mtime);
        if (!same) {
            out.append(QStringLiteral("differs     ") + line(it.key(), have) + QStringLiteral("   expected ")
                + line(it.key(), want));
        }
    }
    for (auto it = actual._entries.cbegin(); it != actual._entries.cend(); ++it) {
        if (!expected._entries.contains(it.key())) {
            out.append(QStringLiteral("unexpected  ") + line(it.key(), it.value()));
        }
    }
    return out.join(QLatin1Char('\n'));
}

QString SyncTree::diff(const QStringList &actual, const QStringList &expected)
{
    return diff(parse(actual), parse(expected));
}

QStringList SyncTree::takeConflictCopies(QStringList &lines)
{
    QStringList contents;
    for (auto it = lines.begin(); it != lines.end();) {
        // The marker may appear anywhere in the line, path or content.
        if (it->contains(QStringLiteral(" (conflicted copy "))) {
            // Keeps the text between the first "=" and the first "@" after it, which drops the
            // time.
            contents.append(it->section(QLatin1Char('='), 1).section(QLatin1Char('@'), 0, 0));
            it = lines.erase(it);
        } else {
            ++it;
        }
    }
    // Sorted, so the result does not depend on the path order of the copies.
    contents.sort();
    return contents;
}

} // namespace TestUtils
