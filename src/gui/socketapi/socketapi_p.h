/*
 * Declares the lcSocketApi logging category used across the socket API sources.
 */
#pragma once

#include <QLoggingCategory>

namespace TWC {
Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)
}
