#pragma once

#include "item/errorcategory.h"
#include "item/syncfileitem.h"
#include "twcsynclib.h"

#include <QObject>
#include <QStringList>

namespace TWC {

class ProgressInfo;

// The process-wide hub through which the program's folder objects publish progress, finished
// items and errors to every window that wants them. The library itself never emits through it.
// Created by the first instance() call and kept until the process ends.
class TWC_SYNC_EXPORT ProgressDispatcher : public QObject
{
    Q_OBJECT
public:
    static ProgressDispatcher *instance();

    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

signals:
    void progressInfo(const QString &folder, const TWC::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, TWC::ErrorCategory category);
    void addErrorToGui(const QString &folder, TWC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, TWC::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);

    static ProgressDispatcher *_instance;
};

} // namespace TWC
