#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// The program's updater: one per process, made by the first instance() call and kept until the
// process ends. None exists while the build names no update server, so such a build contacts no
// update host.
class Updater : public QObject
{
    Q_OBJECT

public:
    // The updater of this process; null when there is no update server to ask.
    static Updater *instance();
    static Updater *create();
    // The update server's "/client/" address with the query items; empty without a server.
    static QUrl updateUrl();
    static QUrlQuery queryItems();
    // The output of "lsb_release -a" in Base64; empty when it is missing, silent or too long.
    static QString getSystemInfo();
    // "33.0.7.42945": the numbers the running version is compared by.
    static QString fullVersionString();

public slots:
    virtual void checkForUpdate() = 0;
    virtual void backgroundCheckForUpdate() = 0;
    // True when the program must stop at once.
    virtual bool handleStartup() = 0;

protected:
    Updater() = default;

private:
    friend class UpdaterTestSeam;
    static Updater *_instance;
};

} // namespace TWC
