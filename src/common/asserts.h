/*
 * Three checking macros share one message format with the condition's text, file and line: both
 * TWC_ASSERT forms log and let the code go on, while TWC_ENFORCE logs and then aborts.
 */
#pragma once

#include <QLoggingCategory>

#include <cstdlib>

// A broken invariant in released software should leave a trace, not take the user's
// session down: TWC_ASSERT logs at critical level and carries on. TWC_ENFORCE is for the
// few places where going on would damage data.

#define TWC_ASSERT_LOG(cond)                                                                       \
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).critical("ASSERT: \"%s\" in file %s, line %d", \
        cond, __FILE__, __LINE__)

// The empty else makes the macro one whole if-else statement, so an else written after a
// TWC_ASSERT(x); still binds to the caller's own if. The condition is evaluated once, and its text
// is stringified for the log.
#define TWC_ASSERT(cond)                                                                           \
    if (!(cond)) {                                                                                 \
        TWC_ASSERT_LOG(#cond);                                                                     \
    } else {                                                                                       \
    }

// message fills a %s, so it must be a C string.
#define TWC_ASSERT_X(cond, message)                                                                \
    if (!(cond)) {                                                                                 \
        QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO)                                            \
            .critical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,     \
                __LINE__, message);                                                                \
    } else {                                                                                       \
    }

// The abort follows the logging, so the reason is in the log before the process ends.
#define TWC_ENFORCE(cond, message)                                                                 \
    if (!(cond)) {                                                                                 \
        QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO)                                            \
            .critical("ENFORCE: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__,    \
                __LINE__, message);                                                                \
        std::abort();                                                                              \
    } else {                                                                                       \
    }
