#pragma once

#include <QObject>

namespace TWC {

// The program's updater. None exists while no update server is configured, which is always
// the case in this build.
class Updater : public QObject
{
    Q_OBJECT

public:
    static Updater *instance();

    // True when the program must stop at once; the updater used on this platform never asks.
    virtual bool handleStartup() { return false; }

protected:
    Updater() = default;
};

} // namespace TWC
