#pragma once

#include "pinstate.h"

#include <QString>

class QUrl;
class QWidget;

namespace TWC::Utility {

// The program's ways out to the desktop: web links and new mails go to the desktop's default
// applications, and the virtual-file texts are shared by every menu that offers them.

// Opens an http or https link in the default browser. Anything else is refused without asking
// the desktop, so that a link from a server cannot start a local program. On a failed launch
// the user is told in a box on `parent`, when there is one.
bool openBrowser(const QUrl &url, QWidget *parent = nullptr);

// Opens a new message with this subject and body in the default e-mail client.
bool openEmailComposer(const QString &subject, const QString &body, QWidget *parent = nullptr);

// Whether anybody can answer a window: not on the screenless platforms (offscreen, minimal).
bool hasScreen();
// Tests that answer windows themselves on the offscreen platform count it as a screen.
void setOffscreenAnswered(bool answered);

QString vfsCurrentAvailabilityText(VfsItemAvailability availability);
QString vfsPinActionText();
QString vfsFreeSpaceActionText();

} // namespace TWC::Utility
