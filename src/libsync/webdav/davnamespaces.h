#pragma once

#include "twcsynclib.h"

#include <QByteArray>

namespace TWC {

// The server family's WebDAV property namespaces. The test server keeps its own copy of
// the two strings; a test checks that both agree.
namespace DavNamespaces {
    TWC_SYNC_EXPORT QByteArray tw(); // written with the prefix "tw:" in request bodies
    TWC_SYNC_EXPORT QByteArray vy();
    TWC_SYNC_EXPORT QByteArray dav();
    // The properties the OCS specification defines ("share-permissions").
    TWC_SYNC_EXPORT QByteArray ocs();
}

} // namespace TWC
