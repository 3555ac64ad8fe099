#pragma once

#include "engine/syncresult.h"
#include "folderdefinition.h"

#include <QMap>
#include <QObject>
#include <QString>

namespace TWC {

class AccountState;

// One synchronised folder. Folders are not set up yet, so no object of this class is made;
// the start-up and the registry already speak its interface.
class Folder : public QObject
{
    Q_OBJECT

public:
    using Map = QMap<QString, Folder *>;

    [[nodiscard]] QString alias() const;
    // The canonical local path, with a trailing "/".
    [[nodiscard]] QString path() const;
    [[nodiscard]] QString cleanPath() const;
    [[nodiscard]] QString remotePath() const;
    [[nodiscard]] AccountState *accountState() const;
    void implicitlyHydrateFile(const QString &relativepath);

signals:
    void syncFinished(const TWC::SyncResult &result);

private:
    Folder() = default;

    FolderDefinition _definition;
    AccountState *_accountState = nullptr;
};

} // namespace TWC
