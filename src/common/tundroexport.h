/*
 * Expands TUNDRO_EXPORT to export when TUNDRO_BUILDING_LIBRARY is defined, and to import
 * otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(TUNDRO_BUILDING_LIBRARY)
#define TUNDRO_EXPORT Q_DECL_EXPORT
#else
#define TUNDRO_EXPORT Q_DECL_IMPORT
#endif
