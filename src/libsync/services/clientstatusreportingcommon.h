#pragma once

namespace TWC {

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

} // namespace TWC
