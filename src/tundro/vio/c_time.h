#pragma once

#include "tundroexport.h"

#include <QString>

#include <ctime>

namespace TWC {

// Sets the access and modification times of the file to the given second; the result of
// utimes (0 or -1 with errno).
TUNDRO_EXPORT int c_utimes(const QString &uri, time_t time);

} // namespace TWC
