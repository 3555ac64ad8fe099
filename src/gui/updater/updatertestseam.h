#pragma once

#include <QUrl>

#include <optional>

namespace TWC {

class Updater;

// The program has one updater, made on first use for the build's update server. Tests point it
// at their own server and put an updater of their own in its place; the program never does.
// Kept apart from Updater so that the files using the updater do not see it.
class UpdaterTestSeam
{
public:
    // The update server's address: an empty URL for none, nullopt for the build's own. The
    // next missing updater is reported again.
    static void setServerAddress(std::optional<QUrl> address);
    // Replaces the process's updater (the one before is deleted); null: made again on the next
    // Updater::instance().
    static void setInstance(Updater *updater);

    // Puts back, when it ends, the build's address and an updater made afresh.
    class Restore
    {
    public:
        Restore() = default;
        ~Restore()
        {
            setInstance(nullptr);
            setServerAddress(std::nullopt);
        }
        Restore(const Restore &) = delete;
        Restore &operator=(const Restore &) = delete;
    };
};

} // namespace TWC
