#pragma once

#include "twcsynclib.h"

#include <QString>
#include <QUrl>

namespace TWC {

// Where an address leads, as far as an account's credentials are concerned: every request that
// carries them, and every address taken from a server answer, is checked here, so that one rule
// decides for the whole program.
class TWC_SYNC_EXPORT UrlOrigin
{
public:
    // The port a connection to the address uses: its own, else the scheme's default (80 for
    // http and ws, 443 for https and wss), else -1.
    static int effectivePort(const QUrl &url);

    // Whether `url` has the origin of `base`: the same scheme (a web socket counts as the HTTP
    // scheme it upgrades: ws as http, wss as https), the same host (letter case and the IDN
    // spelling aside) and the same effective port. User information is not part of an origin:
    // callers that must not meet any check for it themselves.
    static bool isSameOrigin(const QUrl &url, const QUrl &base);

    // Whether `url` has the origin of `base` and its path lies at or below the path of `base`,
    // at a segment boundary ("/cloud" holds "/cloud/x", not "/cloudy"), without a ".." segment
    // that could climb out of it.
    static bool isWithin(const QUrl &url, const QUrl &base);

    // Whether a relative path from a server answer stays inside the folder it is joined to: no
    // segment between either separator is "." or "..".
    static bool isConfinedPath(const QString &path);
};

} // namespace TWC
