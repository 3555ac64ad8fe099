/*
 * Stamps a file's access and modification times with one whole second through POSIX utimes.
 */
#include "vio/c_time.h"

#include <QFile>

#include <sys/time.h>

namespace TWC {

int c_utimes(const QString &uri, time_t time)
{
    // Entry 0 is the access time and entry 1 the modification time; both get the same second and
    // zero microseconds.
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time;
    times[0].tv_usec = times[1].tv_usec = 0;
    return utimes(QFile::encodeName(uri).constData(), times);
}

} // namespace TWC
