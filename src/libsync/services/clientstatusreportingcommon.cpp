/*
 * Maps each counted problem to the fixed text name under which it is stored and reported.
 */
#include "services/clientstatusreportingcommon.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "vantory.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    // The names are what the server groups by: they never change for a value.
    switch (status) {
    case DownloadError_ConflictCaseClash:
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case DownloadError_ConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case DownloadError_ServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case DownloadError_VirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case E2EeError_General:
        return QByteArrayLiteral("E2EeError.General");
    case UploadError_ServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case UploadResult_VirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    // Count and any value outside the enumeration reach the warning below and get an empty name. A
    // listed status that had no case would end up the same way, and that empty name would keep
    // ClientStatusReporting from initializing.
    case Count:
        break;
    }
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace TWC
