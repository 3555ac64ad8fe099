/*
 * Drives a TallowinPropagator for tests. Items come either from text lines parsed by item() or
 * from a real discovery run over the fixture. The constructor wires the propagator's itemCompleted
 * and finished signals into the recorded reports. run() or start() followed by waitFinished() then
 * pumps the event loop until finished arrives. The journal is committed after discovery and again
 * after the propagator finishes. The destructor tears the propagator down while the fixture still
 * exists.
 */
#include "propagationrun.h"

#include "discovery/discoveryphase.h"
#include "excludedfiles.h"
#include "discovery/processdirectoryjob.h"
#include "remotepermissions.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>

using namespace TWC;

namespace TestUtils {

namespace {

    // Like a folder's, the virtual-file object outlives every run.
    QSharedPointer<Vfs> plainVfs()
    {
        // Made on the first call and shared by every discovery and run afterwards.
        static const QSharedPointer<Vfs> vfsOff(new VfsOff);
        return vfsOff;
    }

    template <typename Enum>
    bool enumValue(const QString &name, const QString &prefix, Enum *value)
    {
        bool ok = false;
        // The prefix is prepended before the lookup: "NEW" with "TUNDRO_INSTRUCTION_" looks up
        // "TUNDRO_INSTRUCTION_NEW". An unknown key leaves *value untouched.
        const int v = QMetaEnum::fromType<Enum>().keyToValue((prefix + name).toLatin1().constData(), &ok);
        if (ok) {
            *value = static_cast<Enum>(v);
        }
        return ok;
    }

    bool failWith(QString *error, const QString &message)
    {
        // The error pointer may be null; the answer is always false, so callers can return it
        // directly.
        if (error) {
            *error = message;
        }
        return false;
    }

} // namespace

// _bulkUploadBlackList is declared before _propagator, so it already exists when it is handed to
// the propagator here.
PropagationRun::PropagationRun(SyncFixture &fixture)
    : _fixture(fixture)
    , _propagator(std::make_unique<TallowinPropagator>(
          fixture.account(), fixture.localPath(), fixture.remotePath(), &fixture.journal(), _bulkUploadBlackList))
{
    options.vfs = plainVfs();
    // The propagator is the connection context, so these connections end with it. Status and error
    // text are copied when reported, so later changes to the shared item do not alter the record.
    QObject::connect(_propagator.get(), &TallowinPropagator::itemCompleted, _propagator.get(),
        [this](const SyncFileItemPtr &item, ErrorCategory category) {
            _completed.append(Completed{item, item->_status, item->_errorString, category});
        });
    QObject::connect(_propagator.get(), &TallowinPropagator::finished, _propagator.get(),
        [this](SyncFileItem::Status status) {
            // Every emission is counted, so a test can see whether finished came more than once.
            ++_finishedCount;
            _finishedStatus = status;
        });
}

PropagationRun::~PropagationRun()
{
    // Finished jobs are deleted later; let that happen while the fixture still stands.
    _propagator.reset();
    // Jobs released with deleteLater are destroyed now, while the fixture and its journal still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SyncFileItemPtr PropagationRun::uploadItem(SyncFixture &fixture, const QString &path, bool isNew)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_type = ItemTypeFile;
    item->_direction = SyncFileItem::Up;
    item->_instruction = isNew ? TundroEnums::TUNDRO_INSTRUCTION_NEW : TundroEnums::TUNDRO_INSTRUCTION_SYNC;
    const QFileInfo info(fixture.localPath(path));
    item->_size = info.size();
    // Size and mtime come from the local file. For a change, etag, file id and the previous size
    // and mtime come from the journal's record.
    item->_modtime = info.lastModified().toSecsSinceEpoch();
    if (!isNew) {
        const auto record = fixture.journalRecord(path);
        item->_etag = record._etag;
        item->_fileId = record._fileId;
        item->_previousSize = record._fileSize;
        item->_previousModtime = record._modtime;
    }
    return item;
}

SyncFileItemPtr PropagationRun::item(const QString &line, QString *error)
{
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto item = SyncFileItemPtr::create();
    // "A -> B RENAME Up Directory" sets the rename target to B and leaves the words "A RENAME Up
    // Directory".
    if (words.size() >= 3 && words.at(1) == QStringLiteral("->")) {
        item->_renameTarget = words.at(2);
        words.remove(1, 2);
    }
    if (words.size() < 4) {
        failWith(error, QStringLiteral("want path, instruction, direction and type: ") + line);
        return {};
    }
    item->_file = words.at(0);
    item->_originalFile = item->_file;
    // The default is set before the optional words are read, so mtime= overrides it.
    item->_modtime = SyncFixture::defaultMtime;

    TundroEnums::SyncInstructions instruction;
    SyncFileItem::Direction direction;
    ItemType type;
    // The type word gets the prefix "ItemType", so "File" becomes ItemTypeFile; direction names
    // such as "Down" are looked up as they are.
    if (!enumValue(words.at(1), QStringLiteral("TUNDRO_INSTRUCTION_"), &instruction)
        || !enumValue(words.at(2), QString(), &direction) || !enumValue(words.at(3), QStringLiteral("ItemType"), &type)) {
        failWith(error, QStringLiteral("unknown instruction, direction or type: ") + line);
        return {};
    }
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;

    for (const auto &word : words.mid(4)) {
        const QString key = word.section(QLatin1Char('='), 0, 0);
        // The key is the text before the first '=' and the value is everything after it, so
        // "etag=a=b" gives the value "a=b". A flag word with no '=' is its own key with an empty
        // value.
        const QString value = word.section(QLatin1Char('='), 1);
        if (key == QStringLiteral("size")) {
            item->_size = value.toLongLong();
        } else if (key == QStringLiteral("mtime")) {
            item->_modtime = value.toLongLong();
        } else if (key == QStringLiteral("etag")) {
            item->_etag = value.toUtf8();
        } else if (key == QStringLiteral("fileid")) {
            item->_fileId = value.toUtf8();
        } else if (key == QStringLiteral("perm")) {
            item->_remotePerm =
                RemotePermissions::fromServerString(value, RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
        } else if (key == QStringLiteral("original")) {
            item->_originalFile = value;
        } else if (key == QStringLiteral("status")) {
            SyncFileItem::Status status;
            if (!enumValue(value, QString(), &status)) {
                failWith(error, QStringLiteral("unknown status: ") + line);
                return {};
            }
            item->_status = status;
        } else if (key == QStringLiteral("http")) {
            // A value that is not a number gives 0.
            item->_httpErrorCode = static_cast<quint16>(value.toUInt());
        } else if (key == QStringLiteral("blacklisted")) {
            item->_hasBlacklistEntry = true;
        } else if (key == QStringLiteral("restoration")) {
            item->_isRestoration = true;
        } else {
            // One unknown word rejects the whole line.
            failWith(error, QStringLiteral("unknown word \"%1\": %2").arg(word, line));
            return {};
        }
    }
    return item;
}

SyncFileItemVector PropagationRun::items(const QStringList &lines, QString *error)
{
    SyncFileItemVector result;
    for (const auto &line : lines) {
        // An unreadable line adds a null item in its place, and `error` keeps the last message;
        // run() refuses such a list.
        result.append(item(line, error));
    }
    return result;
}

bool PropagationRun::discover(SyncFixture &fixture, SyncFileItemVector *items, QString *error)
{
    DiscoveryPhase phase;
    ExcludedFiles excludes(fixture.localPath());
    excludes.reloadExcludeFiles();
    phase.localPath = fixture.localPath();
    phase.remotePath = fixture.remotePath();
    phase.journal = &fixture.journal();
    phase.account = fixture.account();
    phase.excludedFiles = &excludes;
    phase.filesystemPermissionsReliable = true;
    phase.syncOptions.vfs = plainVfs();
    bool ok = false;
    // The ok flags are not checked; whatever lists the journal answers are used.
    phase.setSelectiveSyncBlackList(
        fixture.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase.setSelectiveSyncWhiteList(
        fixture.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));

    SyncFileItemVector found;
    bool finished = false;
    QString fatalError;
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &phase,
        [&found](const SyncFileItemPtr &item) { found.append(item); });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &phase, [&fatalError](const QString &message) {
        // Only the first fatal error is kept, and an empty message still stops the loop below.
        if (fatalError.isEmpty()) {
            fatalError = message.isEmpty() ? QStringLiteral("fatal error") : message;
        }
    });
    QObject::connect(&phase, &DiscoveryPhase::finished, &phase, [&finished] { finished = true; });

    const qint64 lastSync = fixture.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    // The root job starts with the last sync time the journal keeps, or 0 when there is none.
    auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, lastSync, &phase);
    phase.startJob(root);
    QElapsedTimer timer;
    timer.start();
    while (!finished && fatalError.isEmpty() && timer.elapsed() < SyncFixture::defaultTimeoutMs) {
        // Each round waits at most 50 ms for events before it checks the finished flag, the error
        // and the time-out again.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Local listings may still run on the pool and read through the phase.
    QThreadPool::globalInstance()->waitForDone();
    if (!fatalError.isEmpty()) {
        return failWith(error, QStringLiteral("discovery failed: ") + fatalError);
    }
    if (!finished) {
        return failWith(error, QStringLiteral("discovery came to no end"));
    }
    // Metadata-only changes are written at once, as the engine does after discovery.
    fixture.journal().commit(QStringLiteral("Post discovery"));
    // The items' own ordering is used, the same one start() applies, so tests see them in run
    // order.
    std::sort(found.begin(), found.end());
    *items = found;
    return true;
}

void PropagationRun::start(SyncFileItemVector items)
{
    std::sort(items.begin(), items.end());
    // Options are applied only here, so changes a test makes after construction take effect.
    _propagator->setSyncOptions(options);
    _propagator->start(std::move(items));
}

bool PropagationRun::waitFinished(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // _finishedCount is never reset, so a second waitFinished after a finished run returns true at
    // once.
    while (_finishedCount == 0 && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (_finishedCount == 0) {
        _error = QStringLiteral("the propagator did not finish");
        return false;
    }
    _fixture.journal().commit(QStringLiteral("All Finished."));
    return true;
}

bool PropagationRun::run(SyncFileItemVector items, int timeoutMs)
{
    // Null items from unreadable lines stop the run before the propagator ever sees them.
    for (const auto &item : std::as_const(items)) {
        if (!item) {
            _error = QStringLiteral("an item line was unreadable");
            return false;
        }
    }
    start(std::move(items));
    return waitFinished(timeoutMs);
}

bool PropagationRun::discoverAndRun(int timeoutMs)
{
    SyncFileItemVector found;
    if (!discover(_fixture, &found, &_error)) {
        return false;
    }
    return run(found, timeoutMs);
}

QStringList PropagationRun::completedLines(bool withErrors) const
{
    QStringList lines;
    for (const auto &completed : _completed) {
        QString line = completed.item->destination() + QLatin1Char(' ') + statusName(completed.status);
        if (withErrors && !completed.errorString.isEmpty()) {
            line += QStringLiteral(": ") + completed.errorString;
        }
        lines.append(line);
    }
    // Sorted, so comparisons do not depend on the order in which items completed.
    lines.sort();
    return lines;
}

PropagationRun::Completed PropagationRun::completedItem(const QString &path) const
{
    // Searched from the end, so the last report for a destination wins.
    for (auto it = _completed.crbegin(); it != _completed.crend(); ++it) {
        if (it->item->destination() == path) {
            return *it;
        }
    }
    // No match gives a default record: a null item, NoStatus and NoError.
    return {};
}

QString PropagationRun::statusName(SyncFileItem::Status status)
{
    // A value with no enum key gives an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(status));
}

} // namespace TestUtils
