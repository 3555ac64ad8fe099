#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTranslator>

namespace TestUtils {

// Installed as the application's translator while it lives: records every text asked for with
// its context and translates nothing, so tests see which context each user text is looked up in.
// Qt's network threads translate their error texts too, so the record is guarded.
class RecordingTranslator : public QTranslator
{
public:
    struct Lookup
    {
        QString context;
        QString source;
    };

    RecordingTranslator() { QCoreApplication::installTranslator(this); }
    ~RecordingTranslator() override { QCoreApplication::removeTranslator(this); }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        const QMutexLocker lock(&_mutex);
        _lookups.append({QString::fromUtf8(context), QString::fromUtf8(sourceText)});
        return {};
    }
    bool isEmpty() const override { return false; }

    QList<Lookup> lookups() const
    {
        const QMutexLocker lock(&_mutex);
        return _lookups;
    }
    // The contexts a text was looked up in.
    QStringList contextsOf(const QString &source) const
    {
        QStringList contexts;
        const auto all = lookups();
        for (const auto &lookup : all) {
            if (lookup.source == source) {
                contexts.append(lookup.context);
            }
        }
        return contexts;
    }
    void clear()
    {
        const QMutexLocker lock(&_mutex);
        _lookups.clear();
    }

private:
    mutable QMutex _mutex;
    mutable QList<Lookup> _lookups;
};

} // namespace TestUtils
