#include "colorscheme.h"
#include "gallery.h"
#include "theme/wynstyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace TWC;

// gui_gallery <output folder>: renders every widget and dialog in the light and the dark look.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gui_gallery <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QFile::remove(QDir(folder).filePath(QStringLiteral("index.txt")));

    // Dialogs look as they do in the program only under the program's own style.
    QApplication::setStyle(new wynStyle);
    for (const bool dark : {false, true}) {
        if (!GuiTest::useDarkMode(dark)) {
            std::fprintf(stderr, "the theme does not follow the %s palette\n", dark ? "dark" : "light");
            return 1;
        }
        const Gallery::Page page{folder, dark};
        Gallery::renderStyles(page);
        Gallery::renderDialogs(page);
        Gallery::renderFileDialogs(page);
        Gallery::renderFlow2AuthWidget(page);
        Gallery::renderTray(page);
        Gallery::renderAccountRemoval(page);
        Gallery::renderWizard(page);
        Gallery::renderSettings(page);
        Gallery::renderAccountMenus(page);
    }
    return 0;
}
