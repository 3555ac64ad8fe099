#include "gallery.h"

namespace TWC::Gallery {

void renderStyles(const Page &page)
{
    Q_UNUSED(page)
}

} // namespace TWC::Gallery
