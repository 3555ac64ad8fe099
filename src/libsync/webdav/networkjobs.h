#pragma once

// The WebDAV and OCS jobs of an account, each in a file named after its class, and the
// helper that finds the private link of a server file.

#include "abstractnetworkjob.h"
#include "avatarjob.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "deleteapijob.h"
#include "entityexistsjob.h"
#include "httperror.h"
#include "jsonapijob.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"
#include "mkcoljob.h"
#include "propfindjob.h"
#include "proppatchjob.h"
#include "remoteinfo.h"
#include "requestetagjob.h"
#include "simpleapijob.h"
#include "simplefilejob.h"
#include "simplenetworkjob.h"

#include <functional>

namespace TWC {

// Calls `targetFun` once, later, with the private link of the file at `remotePath`
// (relative to the WebDAV root): the server's "privatelink", else a link built from its
// file id, else the link built from `numericFileId` (empty when that is empty). Nothing is
// called when `target` goes first.
TWC_SYNC_EXPORT void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace TWC
