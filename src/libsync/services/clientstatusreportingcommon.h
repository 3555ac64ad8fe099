#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QLoggingCategory>

namespace TWC {

TWC_SYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcClientStatusReportingCommon)

// The client problems that are counted and reported to the server's diagnostics service.
// The fixed underlying type lets account.h declare it without this header.
enum ClientStatusReportingStatus : int {
    DownloadError_ConflictCaseClash = 0,
    DownloadError_ConflictInvalidCharacters,
    DownloadError_ServerError,
    DownloadError_VirtualFileHydrationFailure,
    E2EeError_General,
    UploadError_ServerError,
    UploadResult_VirusDetected,
    Count,
};

// The name under which a problem is stored and reported; empty for a value that names none.
TWC_SYNC_EXPORT QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

} // namespace TWC
