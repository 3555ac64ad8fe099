#include "syncfilestatus.h"

namespace TWC {

namespace {
    // Registered when the core library is loaded, so the status tracker's queued
    // signals work before anything else has touched the type.
    const bool registered = [] {
        qRegisterMetaType<SyncFileStatus>();
        return true;
    }();
}

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    switch (_tag) {
    case TagNone:
        // Nothing known: there is nothing to decorate either.
        return QStringLiteral("NOP");
    case TagSyncing:
        word = QStringLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        word = QStringLiteral("IGNORE");
        break;
    case TagUpToDate:
        word = QStringLiteral("OK");
        break;
    case TagError:
        word = QStringLiteral("ERROR");
        break;
    }
    if (_shared) {
        word += QStringLiteral("+SWM");
    }
    return word;
}

} // namespace TWC
