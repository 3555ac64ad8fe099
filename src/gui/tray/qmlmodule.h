#pragma once

#include <QList>
#include <QString>

namespace TWC {

class OstrivaTheme;

// The program's QML module: the native types and the shared objects every QML document of the
// program can use. Registered once per process, by the GUI hub.
namespace QmlModule {

    inline constexpr char uri[] = "com.brennik.doduvozired.desktopclient";
    inline constexpr int versionMajor = 1;
    inline constexpr int versionMinor = 0;

    enum class Kind { Creatable, Uncreatable, MetaType, Singleton };

    struct Entry
    {
        Kind kind;
        QString name;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Registers every type and singleton; later calls do nothing.
    void registerTypes();

    // What registerTypes registered, in its order.
    [[nodiscard]] QList<Entry> registeredEntries();

    // The object registered as "WLTheme": one for the process, as QML may read it until the end.
    [[nodiscard]] OstrivaTheme *wlTheme();

} // namespace QmlModule

} // namespace TWC
