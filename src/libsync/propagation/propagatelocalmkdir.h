#pragma once

#include "propagation/propagateitemjob.h"

namespace TWC {

class RootedPath;

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateLocalMkdir)

// Creates the local folder of a folder that is new on the server, replacing a file that
// stands in its way when asked to. Created by the propagator, finishes inside start().
class TWC_SYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(TallowinPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;

    void setDeleteExistingFile(bool enabled) { _deleteExistingFile = enabled; }

private:
    void startLocalMkdir();
    // Clears the way (a file of that name goes, or is kept as a conflict copy), opens a
    // read-only parent for the moment and creates the folder with any missing parents (the
    // path is reached again for those). Ends the job with the error when it answers false.
    bool createFolderCarefully(RootedPath &path, const QString &newDir, bool *conflictMade);

    bool _deleteExistingFile = false;
};

} // namespace TWC
