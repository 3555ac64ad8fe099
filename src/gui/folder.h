#pragma once

#include "engine/syncresult.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace TWC {

// One synchronised folder. Folders are not set up yet, so no object of this class is made;
// the start-up and the registry already speak its interface.
class Folder : public QObject
{
    Q_OBJECT

public:
    using Map = QMap<QString, Folder *>;

    [[nodiscard]] QString cleanPath() const;
    void implicitlyHydrateFile(const QString &relativepath);

signals:
    void syncFinished(const TWC::SyncResult &result);

private:
    Folder() = default;
};

} // namespace TWC
