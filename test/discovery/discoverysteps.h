#pragma once

// The steps with which discovery tests change the three sides of a SyncFixture.

#include "syncfixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

#include <sys/stat.h>

namespace DiscoveryTest {
// One step: "verb arguments". Server: sw PATH=CONTENT[@MTIME], sput PATH=CONTENT, smkdir, srm,
// smv FROM TO, sperm PATH LETTERS, sprop PATH NAME [VALUE] (without a value: no such property).
// Local: lw PATH=CONTENT[@MTIME], lmkdir, lrm, lmv FROM TO, ltouch PATH MTIME, lchmod PATH OCTAL.
// Journal: jinode PATH OTHER (PATH's row takes OTHER's local inode), jfileid PATH OTHER (PATH's
// row takes the file id OTHER has on the server), jcase COPY BASE (a case-clash record),
// jserver PATH (PATH's row takes the server's ETag and permissions), jupload PATH (the upload
// record this client keeps of PATH: the server's checksum, the local size and time).
// Server version: sversion MAJOR.MINOR.PATCH (status.php reports it and the account learns it).
inline bool applyStep(TestUtils::SyncFixture &f, const QString &step)
{
    // Steps whose paths hold spaces separate their words with "|".
    const auto words = step.split(step.contains(QLatin1Char('|')) ? QLatin1Char('|') : QLatin1Char(' '));
    const auto &verb = words.at(0);
    const QString arg = words.value(1);
    auto splitWrite = [&arg](QString *path, QByteArray *content, qint64 *mtime) {
        const auto eq = arg.indexOf(QLatin1Char('='));
        *path = arg.left(eq);
        QString rest = arg.mid(eq + 1);
        *mtime = -1;
        const auto at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            *mtime = rest.mid(at + 1).toLongLong();
            rest = rest.left(at);
        }
        *content = rest.toUtf8();
    };
    QString path;
    QByteArray content;
    qint64 mtime = -1;
    if (verb == QLatin1String("sw")) {
        splitWrite(&path, &content, &mtime);
        return f.serverWrite(path, content, mtime);
    }
    if (verb == QLatin1String("sput")) {
        // Through WebDAV: the server's ETags change at once, whatever the clock's resolution.
        splitWrite(&path, &content, &mtime);
        return f.server().putFile(f.user(), path, content);
    }
    if (verb == QLatin1String("lw")) {
        splitWrite(&path, &content, &mtime);
        return f.localWrite(path, content, mtime);
    }
    if (verb == QLatin1String("smkdir")) {
        return f.serverMkdir(arg);
    }
    if (verb == QLatin1String("srm")) {
        return f.serverRemove(arg);
    }
    if (verb == QLatin1String("smv")) {
        return f.serverMove(arg, words.value(2));
    }
    if (verb == QLatin1String("sperm")) {
        return f.serverSetPermissions(arg, words.value(2), words.value(3) == QLatin1String("r"));
    }
    if (verb == QLatin1String("sprop")) {
        // Without a value the server lists no such property.
        const QJsonValue value = words.size() > 3 ? QJsonValue(words.value(3)) : QJsonValue(QJsonValue::Null);
        return f.serverSetProperties(arg, QJsonObject{ { words.value(2), value } });
    }
    if (verb == QLatin1String("smount")) {
        const auto kind = words.value(2) == QLatin1String("external") ? TestUtils::TestServer::MountKind::External
                                                                       : TestUtils::TestServer::MountKind::ReceivedShare;
        return f.server().setMount(f.user(), arg, kind, words.value(3));
    }
    if (verb == QLatin1String("sversion")) {
        return f.server().setStatus(QJsonObject{ { "version", arg + QStringLiteral(".0") }, { "versionstring", arg } })
            && f.refreshServerInfo();
    }
    if (verb == QLatin1String("fault")) {
        // fault METHOD PATH STATUS: every request of METHOD to PATH (or below it) under the
        // user's WebDAV root gets STATUS; STATUS 0 drops the connection.
        TestUtils::TestServer::Fault fault;
        fault.method = words.value(1).toLatin1();
        fault.path = f.server().davUrl().path() + (words.value(2) == QLatin1String("/") ? QString() : words.value(2));
        fault.match = TestUtils::TestServer::Fault::Match::Prefix;
        fault.status = words.value(3).toInt();
        fault.drop = fault.status == 0;
        fault.count = -1;
        return f.server().injectFault(fault) != 0;
    }
    if (verb == QLatin1String("lmkdir")) {
        return f.localMkdir(arg);
    }
    if (verb == QLatin1String("lrm")) {
        return f.localRemove(arg);
    }
    if (verb == QLatin1String("lmv")) {
        return f.localMove(arg, words.value(2));
    }
    if (verb == QLatin1String("ltouch")) {
        return f.localTouch(arg, words.value(2).toLongLong());
    }
    if (verb == QLatin1String("lchmod")) {
        return f.localChmod(arg, QFileDevice::Permissions(words.value(2).toInt(nullptr, 16)));
    }
    if (verb == QLatin1String("jinode")) {
        const auto other = f.journalRecord(words.value(2));
        quint64 inode = other._inode;
        if (!other.isValid()) {
            struct stat sb;
            if (::lstat(QFile::encodeName(f.localPath(words.value(2))).constData(), &sb) != 0) {
                return false;
            }
            inode = sb.st_ino;
        }
        return f.journalAlter(arg, [inode](TWC::SyncJournalFileRecord &rec) { rec._inode = inode; });
    }
    if (verb == QLatin1String("jfileid")) {
        const auto fileId = f.serverEntry(words.value(2)).fileId;
        return !fileId.isEmpty() && f.journalAlter(arg, [fileId](TWC::SyncJournalFileRecord &rec) { rec._fileId = fileId; });
    }
    if (verb == QLatin1String("jserver")) {
        // The row takes what the server lists now, as if a run had recorded it.
        const auto entry = f.serverEntry(arg);
        return !entry.path.isEmpty() && f.journalAlter(arg, [entry](TWC::SyncJournalFileRecord &rec) {
            rec._etag = entry.etag;
            rec._remotePerm = entry.permissions;
        });
    }
    if (verb == QLatin1String("jupload")) {
        const auto entry = f.serverEntry(arg);
        const QFileInfo local(f.localPath(arg));
        if (entry.checksumHeader.isEmpty() || !local.exists()) {
            return false;
        }
        TWC::SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._size = local.size();
        upload._modtime = local.lastModified().toSecsSinceEpoch();
        upload._contentChecksum = entry.checksumHeader;
        f.journal().setUploadInfo(arg, upload);
        return true;
    }
    if (verb == QLatin1String("jcase")) {
        TWC::ConflictRecord record;
        record._path = arg.toUtf8();
        record._initialBasePath = words.value(2).toUtf8();
        record._baseFileId = "x";
        f.journal().setCaseConflictRecord(record);
        return true;
    }
    return false;
}

// Whether the steps take a permission away locally, which does not stop root.
inline bool changeLocalPermissions(const QStringList &steps)
{
    return std::any_of(steps.cbegin(), steps.cend(),
        [](const QString &step) { return step.startsWith(QLatin1String("lchmod ")); });
}

} // namespace DiscoveryTest
