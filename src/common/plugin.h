#pragma once

#include "tundroexport.h"

#include <QObject>
#include <QString>

namespace TWC {

// The root object of a plug-in implements this; create() makes the plug-in's object.
class TUNDRO_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    virtual QObject *create(QObject *parent) = 0;
};

// A factory for plug-ins whose object is constructed from a parent.
template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

// The file name (without platform prefix and suffix) under which the plug-in of the
// given type and name is looked up.
TUNDRO_EXPORT QString pluginFileName(const QString &type, const QString &name);

} // namespace TWC

Q_DECLARE_INTERFACE(TWC::PluginFactory, "org.tallowin.PluginFactory")
