/*
 * Appends each URL handed to open() to the public list, in call order.
 */
#include "urlrecorder.h"

namespace TestUtils {

void UrlRecorder::open(const QUrl &url)
{
    urls.append(url);
}

} // namespace TestUtils
