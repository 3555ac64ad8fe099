#pragma once

// What the remote-operation tests check after a run, beyond SyncFixture::checkSynced: a
// change inside a folder gives the folder a new ETag on the server, while its record keeps the
// old one until the next run lists the folder again (that is how the client learns of it), so
// an older ETag on such a record is no difference.

#include "syncfixture.h"

#include <QRegularExpression>

inline QString checkSyncedButFolderEtags(TestUtils::SyncFixture &fixture, const QStringList &expected)
{
    static const QRegularExpression folderEtag(QStringLiteral("^journal: record differs (.+): etag \\S* \\(server \\S+\\)$"));
    QStringList out;
    const auto lines = fixture.checkSynced(expected).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &line : lines) {
        const auto match = folderEtag.match(line);
        if (match.hasMatch() && fixture.serverEntry(match.captured(1)).isDirectory) {
            continue;
        }
        out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}
