#pragma once

// The WebDAV and OCS jobs of an account, each in a file named after its class, and the
// helper that finds the private link of a server file.

#include "network/abstractnetworkjob.h"
#include "network/avatarjob.h"
#include "account/checkredirectcostfreeurljob.h"
#include "account/checkserverjob.h"
#include "ocs/deleteapijob.h"
#include "webdav/entityexistsjob.h"
#include "webdav/httperror.h"
#include "ocs/jsonapijob.h"
#include "webdav/lscoljob.h"
#include "webdav/lscolxmlparser.h"
#include "webdav/mkcoljob.h"
#include "webdav/propfindjob.h"
#include "webdav/proppatchjob.h"
#include "webdav/remoteinfo.h"
#include "webdav/requestetagjob.h"
#include "ocs/simpleapijob.h"
#include "webdav/simplefilejob.h"
#include "network/simplenetworkjob.h"

#include <functional>

namespace TWC {

// Calls `targetFun` once, later, with the private link of the file at `remotePath`
// (relative to the WebDAV root): the server's "privatelink", else a link built from its
// file id, else the link built from `numericFileId` (empty when that is empty). Nothing is
// called when `target` goes first.
TWC_SYNC_EXPORT void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace TWC
