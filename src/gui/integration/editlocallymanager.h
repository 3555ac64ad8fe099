#pragma once

#include <QObject>
#include <QUrl>

namespace TWC {

// Opens a server file for local editing from a link. The verification with the server is not
// built yet: a request is logged and dropped.
class EditLocallyManager : public QObject
{
    Q_OBJECT

public:
    static EditLocallyManager *instance();

public slots:
    void handleRequest(const QUrl &url);

private:
    EditLocallyManager();
};

} // namespace TWC
