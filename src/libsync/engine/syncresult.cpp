/*
 * Keeps the outcome of one folder's sync: a status stamped with the time it was set, the error
 * texts, and per-kind counts of completed items with the first item of each kind.
 * processCompletedItem is called once per finished item and sorts it into these tallies.
 */
#include "engine/syncresult.h"

#include "engine/progressinfo.h"

namespace TWC {

using namespace TundroEnums;

namespace {
// Counts one item and keeps the first one seen, which the notifications name.
void tally(int &count, SyncFileItemPtr &first, const SyncFileItemPtr &item)
{
    ++count;
    if (!first) {
        first = item;
    }
}
}

SyncResult::SyncResult() = default;
SyncResult::SyncResult(const SyncResult &other) = default;
SyncResult::SyncResult(SyncResult &&other) noexcept = default;
SyncResult &SyncResult::operator=(const SyncResult &other) = default;
SyncResult &SyncResult::operator=(SyncResult &&other) noexcept = default;
SyncResult::~SyncResult() = default;

void SyncResult::setStatus(Status status)
{
    _status = status;
    // The stamp is in UTC.
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    // Log and diagnostic words, not shown to users: untranslated on purpose.
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // Reached for a status value that names none of the states; such a value has no text.
    return {};
}

void SyncResult::appendErrorString(const QString &error)
{
    _errors.append(error);
}

QString SyncResult::errorString() const
{
    // Only the first error is returned; errorStrings gives them all.
    return _errors.isEmpty() ? QString() : _errors.first();
}

void SyncResult::clearErrors()
{
    _errors.clear();
}

void SyncResult::setFolder(const QString &folder)
{
    _folder = folder;
}

void SyncResult::reset()
{
    *this = SyncResult();
}

// Checks run in order. Warning kinds mark unsynced files, directory changes mark the structure as
// changed, and locked items are counted before reaching the status switch. Errors and conflicts
// return early, so they never count as downloads. Of the rest, only items coming down without an
// error and not ignored are tallied by instruction; an ignore instruction otherwise marks unsynced
// files.
void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status)) {
        _hasUnsyncedFiles = true;
    }

    if (item->isDirectory()
        && (item->_instruction == TUNDRO_INSTRUCTION_NEW || item->_instruction == TUNDRO_INSTRUCTION_TYPE_CHANGE
            || item->_instruction == TUNDRO_INSTRUCTION_REMOVE || item->_instruction == TUNDRO_INSTRUCTION_RENAME)) {
        _folderStructureChanged = true;
    }

    if (item->_status == SyncFileItem::FileLocked) {
        tally(_lockedItemCount, _firstLockedItem, item);
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // Each error is stored as the file name followed by its error text.
        _errors.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        tally(_errorItemCount, _firstErrorItem, item);
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        // Only an item whose instruction is a conflict counts as new; the others are counted as
        // earlier conflicts, without a first item.
        if (item->_instruction == TUNDRO_INSTRUCTION_CONFLICT) {
            tally(_newConflictCount, _firstNewConflict, item);
        } else {
            ++_oldConflictCount;
        }
        return;
    default:
        break;
    }

    // Only what came from the server is worth telling the user about.
    if (!item->hasErrorStatus() && item->_status != SyncFileItem::FileIgnored
        && item->_direction == SyncFileItem::Down) {
        switch (item->_instruction) {
        case TUNDRO_INSTRUCTION_NEW:
        case TUNDRO_INSTRUCTION_TYPE_CHANGE:
            tally(_newItemCount, _firstNewItem, item);
            break;
        case TUNDRO_INSTRUCTION_REMOVE:
            tally(_removedItemCount, _firstRemovedItem, item);
            break;
        case TUNDRO_INSTRUCTION_SYNC:
            tally(_updatedItemCount, _firstUpdatedItem, item);
            break;
        case TUNDRO_INSTRUCTION_RENAME:
            tally(_renamedItemCount, _firstRenamedItem, item);
            break;
        default:
            break;
        }
    } else if (item->_instruction == TUNDRO_INSTRUCTION_IGNORE) {
        _hasUnsyncedFiles = true;
    }
}

} // namespace TWC

#include "moc_syncresult.cpp"
