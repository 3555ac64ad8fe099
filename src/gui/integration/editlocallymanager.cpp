#include "integration/editlocallymanager.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "vantory.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

EditLocallyManager::EditLocallyManager() = default;

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // Only the path: the link's query carries a token.
    qCInfo(lcEditLocallyManager) << "Edit-locally request for" << url.path() << "is not supported yet";
}

} // namespace TWC

#include "moc_editlocallymanager.cpp"
