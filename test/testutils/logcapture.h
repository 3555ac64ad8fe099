#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace TestUtils {

struct CapturedLine
{
    QtMsgType type;
    QString category;
    QString message;
    QString file;
    int line;
    QString function;
};

// Records every message logged while it lives (all categories or only one), and passes
// them on to the handler that was installed before. One capture at a time per process.
// Enabling debug for the watched category lets tests see debug-level texts.
class LogCapture
{
public:
    explicit LogCapture(const QString &category = QString(), bool enableDebug = false);
    ~LogCapture();

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<CapturedLine> lines() const;
    QStringList messages() const;
    // Lines whose message contains the text.
    QList<CapturedLine> matching(const QString &text) const;
    int count(const QString &text) const { return matching(text).size(); }
    bool contains(const QString &text) const { return count(text) > 0; }
    void clear();
};

} // namespace TestUtils
