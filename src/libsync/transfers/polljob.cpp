/*
 * Follows a job the server finishes on its own by asking a status URL again and again, and writes
 * the final answer into the shared item. start() builds the URL from the account's scheme and host
 * plus the poll path, then sends a GET. finished() handles each reply. An answer that is still
 * pending re-arms a timer that calls start() again. A final answer (success, a server-reported
 * failure, or an HTTP error other than 503) fills the item, drops the journal's poll record and
 * emits finishedSignal(). Fatal errors, 503 and unreadable JSON end the job but keep the record,
 * so a later run can ask again.
 */
#include "transfers/polljob.h"

#include "network/httplogger.h"
#include "propagation/propagateitemjob.h"
#include "transfers/replyhelpers.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcPollJob, "vantory.sync.networkjob.poll", QtInfoMsg)

PollJob::PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
    const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

void PollJob::start()
{
    // Two minutes per request. The connect below resets the timer on each progress update, so a
    // slow body that keeps arriving is not cut off.
    setTimeout(120 * 1000);
    // The location is taken relative to the server root, not to the account's own path.
    const QUrl accountUrl = account()->url();
    const QUrl finalUrl = QUrl::fromUserInput(accountUrl.scheme() + QLatin1String("://") + accountUrl.authority()
        + (path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + path());
    const auto reply = sendRequest(QByteArrayLiteral("GET"), finalUrl);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout, Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info._path = _item->_file;
    // An empty poll path deletes the record.
    _journal->setPollInfo(info);
    // Committed at once, so the removal is on disk before finishedSignal() lets anything else go
    // on.
    _journal->commit(QStringLiteral("remove poll info"));
}

bool PollJob::finished()
{
    const auto err = reply()->error();
    if (err != QNetworkReply::NoError) {
        _item->_httpErrorCode = httpStatus();
        _item->_requestId = requestId();
        _item->_status = classifyError(err, _item->_httpErrorCode, nullptr, QByteArray());
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(reply());
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);

        // A fatal classification or any HTTP error status ends polling. The record stays for fatal
        // errors and 503, so a later run polls again. Other HTTP errors drop it.
        if (_item->_status == SyncFileItem::FatalError || _item->_httpErrorCode >= 400) {
            if (_item->_status != SyncFileItem::FatalError && _item->_httpErrorCode != 503) {
                removePollInfo();
            }
            emit finishedSignal();
            return true;
        }
        // Any other network error is retried after 8 seconds. Returning false reports the job as
        // not done, and finishedSignal() is not emitted yet.
        QTimer::singleShot(8 * 1000, this, &PollJob::start);
        return false;
    }

    const QByteArray jsonData = reply()->readAll().trimmed();
    const int httpCode = httpStatus();
    QJsonParseError jsonParseError;
    // A valid document that is not an object gives an empty object. Its status is then empty and
    // it ends in the error branch below, not here.
    const QJsonObject json = QJsonDocument::fromJson(jsonData, &jsonParseError).object();
    qCInfo(lcPollJob) << ">" << bodyExcerpt(jsonData) << "<" << httpCode << json << jsonParseError.errorString();
    // Ends the job without removing the poll record.
    if (jsonParseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const auto status = json.value(QLatin1String("status")).toString();
    // The server is still working on it: ask again in 5 seconds.
    if (status == QLatin1String("init") || status == QLatin1String("started")) {
        QTimer::singleShot(5 * 1000, this, &PollJob::start);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    // Read on success too. A missing errorCode gives 0.
    _item->_httpErrorCode = json.value(QLatin1String("errorCode")).toInt();

    if (status == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = json.value(QLatin1String("fileId")).toString().toUtf8();

        // The item takes its lock state from a journal record whose ETag differs from the item's.
        // This check runs before the item's ETag is replaced by the server's.
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = parseEtag(json.value(QLatin1String("ETag")).toString().toUtf8().constData());
    } else {
        // Any status other than the ones above is a failure reported by the server. It is
        // classified as a content error, using the JSON errorCode as the HTTP code, and the
        // server's errorMessage becomes the text.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode, nullptr, QByteArray());
        _item->_errorString = json.value(QLatin1String("errorMessage")).toString();
    }
    // Success and server-reported failure are both final, so the record is removed in either case.
    removePollInfo();
    emit finishedSignal();
    return true;
}

} // namespace TWC

#include "moc_polljob.cpp"
