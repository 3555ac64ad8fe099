#include "abstractnetworkjob.h"

#include <QtGlobal>

namespace TWC {

// Read once, when the library is loaded: the environment wins over the "timeout" setting,
// which the application applies only while this is still 0.
int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("TALLOWIN_TIMEOUT");

} // namespace TWC
