#pragma once

// An item job whose course the test decides: it finishes at once with a given status or
// stays running until finish(); it may count as a request in flight, report itself quick,
// block its siblings, and answer asynchronous aborts at once or on demand. Each start is
// appended to a shared log, with the number of requests in flight at that moment.

#include "propagation/propagateitemjob.h"
#include "propagation/tallowinpropagator.h"

#include "account/account.h"
#include "network/httpstatus.h"
#include "utility.h"

#include <QNetworkReply>
#include <QPointer>
#include <QStringList>

#include <algorithm>

// No meta-object of its own: the base's `start` slot reaches the override.
class ScriptedJob : public TWC::PropagateItemJob
{
public:
    ScriptedJob(TWC::TallowinPropagator *propagator, const QString &path, QStringList *log = nullptr)
        : PropagateItemJob(propagator, makeItem(path))
        , _log(log)
    {
    }

    static TWC::SyncFileItemPtr makeItem(const QString &path)
    {
        auto item = TWC::SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
        item->_direction = TWC::SyncFileItem::Up;
        // What a blacklist entry needs to tell a later change of the file.
        item->_modtime = 1700000000;
        item->_etag = "etag";
        return item;
    }

    void setParallelism(JobParallelism parallelism) { _parallelism = parallelism; }
    bool isLikelyFinishedQuickly() override { return quick; }
    qint64 committedDiskSpace() const override { return committed; }

    void start() override
    {
        activeWhenStarted = static_cast<int>(propagator()->_activeJobList.size());
        mostActiveAtStart = std::max(mostActiveAtStart, activeWhenStarted);
        if (_log) {
            _log->append(_item->_file);
        }
        if (network) {
            propagator()->_activeJobList.append(this);
        }
        if (finishAtOnce != TWC::SyncFileItem::NoStatus) {
            finish(finishAtOnce, finishError);
        }
    }

    void finish(TWC::SyncFileItem::Status status, const QString &error = QString())
    {
        if (network) {
            propagator()->_activeJobList.removeOne(this);
        }
        done(status, error, status == TWC::SyncFileItem::Success ? TWC::ErrorCategory::NoError
                                                                  : TWC::ErrorCategory::GenericError);
    }

    void abort(AbortType abortType) override
    {
        if (abortType == Synchronous) {
            ++syncAborts;
            return;
        }
        ++asyncAborts;
        if (answerAbortAtOnce) {
            emit abortFinished();
        }
    }

    TWC::SyncFileItem::Status finishAtOnce = TWC::SyncFileItem::NoStatus;
    QString finishError;
    bool network = false;
    bool quick = false;
    bool answerAbortAtOnce = true;
    int syncAborts = 0;
    int asyncAborts = 0;
    int activeWhenStarted = -1;
    // Over all jobs, which are gone once they finished.
    static inline int mostActiveAtStart = 0;
    qint64 committed = 0;

private:
    QStringList *_log;
};

// An item job that asks the real server: a GET of the item's path, counted as a request in
// flight from sending until the answer, which is classified the way the library's jobs do.
class RequestJob : public TWC::PropagateItemJob
{
public:
    using PropagateItemJob::PropagateItemJob;

    bool isLikelyFinishedQuickly() override { return _item->_size < TWC::TallowinPropagator::smallFileSize(); }

    void start() override
    {
        auto *prop = propagator();
        if (prop->_abortRequested) {
            return;
        }
        prop->_activeJobList.append(this);
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        const QUrl url = TWC::Utility::concatUrlPath(prop->account()->davUrl(), _item->_file);
        _reply = prop->account()->sendRawRequest("GET", url);
        _reply->setParent(this);
        QObject::connect(_reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
    }

    void abort(AbortType abortType) override
    {
        if (_reply && _reply->isRunning()) {
            _reply->abort();
        }
        if (abortType == Asynchronous) {
            emit abortFinished();
        }
    }

    static inline int inFlight = 0;
    static inline int maxInFlight = 0;

private:
    void replyFinished()
    {
        --inFlight;
        propagator()->_activeJobList.removeOne(this);
        const auto error = _reply->error();
        if (error == QNetworkReply::NoError) {
            done(TWC::SyncFileItem::Success);
            return;
        }
        _item->_httpErrorCode = static_cast<quint16>(TWC::httpStatusOf(_reply));
        const auto status = TWC::classifyError(error, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded,
            _reply->readAll());
        auto category = errorCategoryFromNetworkError(error);
        if (category == TWC::ErrorCategory::NoError) {
            category = TWC::ErrorCategory::GenericError;
        }
        done(status, _reply->errorString(), category);
    }

    QPointer<QNetworkReply> _reply;
};
