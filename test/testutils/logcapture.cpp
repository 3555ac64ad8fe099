/*
 * Gathers Qt log messages for tests through one process-wide message handler. All state is shared
 * in this file and guarded by a single mutex. The constructor resets that state and installs the
 * handler, keeping the one before it, and the destructor puts that one back. The handler records
 * lines of the watched category, or of every category when none is given, while a capture is
 * active, and then passes each message on to the earlier handler.
 */
#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace TestUtils {

namespace {
    QMutex mutex;
    QList<CapturedLine> captured;
    QString watchedCategory;
    QtMessageHandler previousHandler = nullptr;
    bool active = false;

    void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&mutex);
            // Messages logged without a category are recorded under "default".
            const QString category = QString::fromLatin1(context.category ? context.category : "default");
            if (active && (watchedCategory.isEmpty() || category == watchedCategory)) {
                captured.append({ type, category, message, QString::fromUtf8(context.file), context.line,
                    QString::fromUtf8(context.function) });
            }
        }
        // Called after the lock is released, so the earlier handler's work never runs under the
        // mutex.
        if (previousHandler) {
            previousHandler(type, context, message);
        }
    }
}

LogCapture::LogCapture(const QString &category, bool enableDebug)
{
    QMutexLocker lock(&mutex);
    captured.clear();
    watchedCategory = category;
    active = true;
    if (enableDebug && !category.isEmpty()) {
        // Filter rules replace the whole rule set; the destructor resets it to none.
        QLoggingCategory::setFilterRules(category + QStringLiteral(".debug=true"));
    }
    // Installed last, so the first message it sees already finds the state set up.
    previousHandler = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&mutex);
    active = false;
    captured.clear();
    QLoggingCategory::setFilterRules(QString());
}

QList<CapturedLine> LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::messages() const
{
    QStringList result;
    // lines() hands back a copy taken under the lock, so these loops run without holding the
    // mutex.
    for (const auto &l : lines()) {
        result.append(l.message);
    }
    return result;
}

QList<CapturedLine> LogCapture::matching(const QString &text) const
{
    QList<CapturedLine> result;
    for (const auto &l : lines()) {
        if (l.message.contains(text)) {
            result.append(l);
        }
    }
    return result;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}

} // namespace TestUtils
