#pragma once

#include "propagateitemjob.h"

namespace TWC {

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

    bool _deleteExistingFile = false;
};

} // namespace TWC
