#include "gallery.h"

namespace TWC::Gallery {

void renderDialogs(const Page &page)
{
    Q_UNUSED(page)
}

} // namespace TWC::Gallery
