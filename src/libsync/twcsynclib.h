/*
 * Defines TWC_SYNC_EXPORT to export symbols when building the library, import otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(TWC_SYNC_BUILDING_LIBRARY)
#define TWC_SYNC_EXPORT Q_DECL_EXPORT
#else
#define TWC_SYNC_EXPORT Q_DECL_IMPORT
#endif
