/*
 * Gives file dialogs their icons. Folders get an SVG tinted to the theme's icon colour at 64 by 64
 * pixels, and files without a suffix get one fixed resource icon. All others are passed to a
 * default QFileIconProvider.
 */
#include "theme/wynfileiconprovider.h"

#include "theme/ostrivatheme.h"

#include <QPainter>
#include <QSvgRenderer>

namespace TWC {

namespace {

    const OstrivaTheme theme;

    constexpr QSize folderIconSize(64, 64);

    // The SVG drawn over the whole size with every pixel in the colour, keeping its alpha.
    QIcon tintedSvgIcon(const QString &path, const QColor &color, const QSize &size)
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            // Renders the SVG anew on each call; nothing is cached.
            QSvgRenderer(path).render(&painter);
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        return QIcon(pixmap);
    }

} // namespace

QIcon WynFileIconProvider::icon(const QFileInfo &info) const
{
    // Checked before the suffix, so a folder with a dot in its name is still treated as a folder.
    if (info.isDir()) {
        return tintedSvgIcon(theme.folderIcon(QStringLiteral("qtwidget")), QColor(theme.iconDarkColor()), folderIconSize);
    }
    if (info.suffix().isEmpty()) {
        return QIcon(QStringLiteral(":/client/theme/wyn/wyn-file.svg"));
    }
    return QFileIconProvider().icon(info);
}

} // namespace TWC
