/*
 * Renders a widget offscreen into a double-density PNG named for the page's light or dark look,
 * then appends that file name to index.txt in the page folder.
 */
#include "gallery.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

namespace TWC::Gallery {

void Page::save(QWidget *widget, const QString &name) const
{
    widget->ensurePolished();
    if (!widget->testAttribute(Qt::WA_Resized)) {
        widget->resize(widget->sizeHint().expandedTo(QSize(16, 16)));
    }
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    // Twice the logical size at ratio 2: a 100×50 widget gives a 200×100 image.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget->render(&image);
    widget->hide();

    const QString fileName = QStringLiteral("%1-%2.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    if (!image.save(QDir(folder).filePath(fileName))) {
        qFatal("could not write %s", qPrintable(fileName));
    }
    // Append mode adds one line per save and keeps earlier entries.
    QFile index(QDir(folder).filePath(QStringLiteral("index.txt")));
    if (!index.open(QIODevice::Append | QIODevice::Text)) {
        qFatal("could not write the gallery index");
    }
    index.write(fileName.toUtf8() + '\n');
}

} // namespace TWC::Gallery
