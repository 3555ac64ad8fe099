#include "plugin.h"

namespace TWC {

namespace {
    // Every plug-in of this product shares this prefix; the type and name follow it.
    constexpr auto pluginPrefix = QLatin1String("ostriva-fenwyke-devazuru");
}

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    return QStringLiteral("%1_%2_%3").arg(pluginPrefix, type, name);
}

} // namespace TWC
