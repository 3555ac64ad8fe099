/*
 * Turns an item that discovery already settled into a finished job without touching any file. When
 * the item has no status yet, one is derived from its instruction. A name clash is reported under
 * the base path kept in the journal's case-conflict record.
 */
#include "propagation/propagateignorejob.h"

#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"

namespace TWC {

using namespace TundroEnums;

PropagateIgnoreJob::PropagateIgnoreJob(TallowinPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        // Example: an ERROR instruction with NoStatus ends as NormalError. IGNORE ends as
        // FileIgnored, and so does any other instruction, which also logs an assertion message.
        if (_item->_instruction == TUNDRO_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            if (_item->_instruction != TUNDRO_INSTRUCTION_IGNORE) {
                qCCritical(lcPropagator, "ASSERT: \"%s\" in file %s, line %d", "_item->_instruction == TUNDRO_INSTRUCTION_IGNORE",
                    __FILE__, __LINE__);
            }
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // The report names the path the user knows, not the renamed-aside one.
        const auto conflictRecord = propagator()->_journal->caseConflictRecordByPath(_item->_file);
        // Without a valid record, the item keeps its current path.
        if (conflictRecord.isValid()) {
            _item->_file = QString::fromUtf8(conflictRecord._initialBasePath);
        }
    }
    done(status, _item->_errorString, ErrorCategory::NoError);
}

} // namespace TWC

#include "moc_propagateignorejob.cpp"
