#pragma once

#include <QString>

class QWidget;

namespace TWC::Gallery {

// Where the images go and which look is being rendered; every render function of the gallery
// takes one and writes its widgets through save().
struct Page
{
    QString folder;
    bool dark = false;

    // Renders the widget offscreen at its size hint (or its current size when it has one) into
    // "<folder>/<name>-<light|dark>.png" and lists the file in the gallery's index.
    void save(QWidget *widget, const QString &name) const;
};

// One function per group of widgets, each in its own source file.
void renderStyles(const Page &page);
void renderDialogs(const Page &page);
void renderFileDialogs(const Page &page);
void renderFlow2AuthWidget(const Page &page);
void renderTray(const Page &page);
void renderAccountRemoval(const Page &page);
void renderWizard(const Page &page);
void renderSettings(const Page &page);
void renderAccountMenus(const Page &page);

} // namespace TWC::Gallery
