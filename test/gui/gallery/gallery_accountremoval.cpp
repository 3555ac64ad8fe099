#include "gallery.h"

#include "tray/usermodel.h"

#include <QMessageBox>

namespace TWC::Gallery {

// The question before the tray removes an account, with a name that needs escaping.
void renderAccountRemoval(const Page &page)
{
    const auto box = UserModel::removalBox(QStringLiteral("ann@cloud.example.org <Team & Co>"));
    page.save(box.get(), QStringLiteral("tray-account-removal"));
}

} // namespace TWC::Gallery
