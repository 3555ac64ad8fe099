/*
 * Turns an edit-locally link into work on the file. handleRequest splits the URL into user id,
 * path and token and looks up the account. verify then starts a server check of the token. If the
 * check succeeds, editLocally starts an EditLocallyJob; if it fails, showError tells the user.
 * Verifications and running jobs are held in two hashes keyed by token and removed when they
 * signal error or finished. Their shared pointers delete through deleteLater, so a job is not
 * destroyed while its own signal is still being emitted.
 */
#include "integration/editlocallymanager.h"

#include "accounts/accountmanager.h"
#include "integration/editlocallyjob.h"
#include "integration/editlocallyverificationjob.h"
#include "integration/traynotices.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "vantory.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    // The function-local static is created on the first call and never deleted, so every caller
    // gets the same manager.
    static auto *manager = new EditLocallyManager;
    return manager;
}

EditLocallyManager::EditLocallyManager() = default;

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    // Example: the path "/alice/docs/a.txt" splits into ["alice", "docs", "a.txt"], giving userId
    // "alice" and relPath "docs/a.txt". Empty segments are skipped, so doubled slashes make no
    // empty names.
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With fewer than two pieces there is no file below the user, and all three fields come back
    // empty.
    if (pieces.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " << pieces.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data;
    data.userId = pieces.first();
    data.relPath = pieces.mid(1).join(QLatin1Char('/'));
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token"))) {
        data.token = query.queryItemValue(QStringLiteral("token"));
    } else {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    }
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const auto data = parseEditLocallyUrl(url);
    // A null account is not checked here; the verification job's start reports it as an error.
    const auto accountState = AccountManager::instance()->accountFromUserId(data.userId);
    verify(accountState, data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // The loading dialog is closed in both the error handler and the finished handler below, so
    // every outcome removes it.
    TrayNotices::createEditFileLocallyLoadingDialog(QString());
    // Released by deferred deletion: the job's own code has returned before it goes.
    const QSharedPointer<EditLocallyVerificationJob> job(new EditLocallyVerificationJob(accountState, relPath, token), &QObject::deleteLater);
    // Keyed by token, so the handlers below can drop this entry once the job has answered.
    _pendingVerifications.insert(token, job);

    connect(job.data(), &EditLocallyVerificationJob::error, this, [this, token] {
        TrayNotices::destroyEditFileLocallyLoadingDialog();
        _pendingVerifications.remove(token);
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.data(), &EditLocallyVerificationJob::finished, this, [this, accountState, relPath, token] {
        TrayNotices::destroyEditFileLocallyLoadingDialog();
        _pendingVerifications.remove(token);
        editLocally(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // While a job for this token is still running, another verified request with it is ignored, so
    // the file is not opened twice at once.
    if (_runningJobs.contains(token)) {
        return;
    }
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    const QSharedPointer<EditLocallyJob> job(new EditLocallyJob(accountState, relPath), &QObject::deleteLater);
    _runningJobs.insert(token, job);
    // Only this job's entry: a later link with the same token may have a job of its own by then.
    const auto release = [this, token, raw = job.data()] {
        if (_runningJobs.value(token).data() == raw) {
            _runningJobs.remove(token);
        }
    };
    connect(job.data(), &EditLocallyJob::error, this, release);
    connect(job.data(), &EditLocallyJob::finished, this, release);
    job->startSetup();
}

// Shows the error both as a tray notice and as a non-modal box. show() does not block, and
// WA_DeleteOnClose frees the box when the user closes it.
void EditLocallyManager::showError(const QString &message, const QString &informativeText)
{
    TrayNotices::showMessage(message, informativeText, QSystemTrayIcon::Critical);

    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(message);
    box->setInformativeText(informativeText);
    box->setIcon(QMessageBox::Warning);
    box->addButton(QMessageBox::Ok);
    box->show();
    box->activateWindow();
    box->raise();

    qCWarning(lcEditLocallyManager) << message << informativeText;
}

} // namespace TWC

#include "moc_editlocallymanager.cpp"
