#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace TestUtils {

// Stands in for the desktop's opener: registered as a URL handler for a scheme
// (QDesktopServices::setUrlHandler(scheme, recorder, "open")), it keeps what would have been opened.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url);
};

} // namespace TestUtils
