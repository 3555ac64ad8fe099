/*
 * Runs one sync of a local folder against a server path and reports its course through signals.
 * startSync checks its preconditions in order: no other run in the process, pending poll jobs,
 * leftover end-to-end locks, the local folder, free space, the journal and the selective-sync
 * lists. It then configures a DiscoveryPhase from account capabilities and journal state and
 * starts its root ProcessDirectoryJob. Discovered items pass through slotItemDiscovered, which
 * either settles metadata-only changes at once or inserts the item sorted into _runItems.
 * Completion and progress callbacks update ProgressInfo and the journal, and every path ends in
 * finalize, which clears the run marks (static s_anySyncRunning and _runInProgress) and emits
 * finished once.
 */
#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "propagation/cleanuppollsjob.h"
#include "encryption/clientsideencryption.h"
#include "encryption/encryptionhelper.h"
#include "encryption/lockencryptfolderapijob.h"
#include "encryption/unlockencryptfolderapijob.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "excludedfiles.h"
#include "filesystem/filesystem.h"
#include "filesystembase.h"
#include "discovery/processdirectoryjob.h"
#include "engine/progressinfo.h"
#include "engine/syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "propagation/tallowinpropagator.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslSocket>

namespace TWC {

// Debug messages of this category are off unless enabled at run time; info and above are shown by
// default.
Q_LOGGING_CATEGORY(lcEngine, "vantory.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;

namespace {
    // A path counts as touched for 3000 ms after slotAddTouchedFile; the same window prunes old
    // entries and bounds wasFileTouched.
    constexpr qint64 touchedFileWindowMs = 3000;
    // finalize starts the single-shot timer, so the touched list is cleared 30 s after a run ends;
    // startSync stops it, so a run that begins sooner keeps the list.
    constexpr int clearTouchedFilesMs = 30000;
    // Discovery progress is emitted at most once per 200 ms; folders reached in between are not
    // shown.
    constexpr qint64 discoveryProgressIntervalMs = 200;

    // Returns 0 when there is no account or no e2e object. startSync stores the value and finalize
    // compares against it to learn whether PIN failures happened during the run.
    quint64 missingPinFailures(const AccountPtr &account)
    {
        const auto *e2e = account ? account->e2e() : nullptr;
        return e2e ? e2e->missingPinFailures() : 0;
    }
}

// Both paths must be set, and the directory item must be present and non-empty unless the
// directory is the root "/". Example: filePath "a/b.txt", directoryPath "a", no item gives
// invalid; directoryPath "/" with no item gives valid, and startSync then lists the whole tree
// limited to that one file.
bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    return !filePath.isEmpty() && !directoryPath.isEmpty()
        && ((directoryItem && !directoryItem->isEmpty()) || directoryPath == QLatin1String("/"));
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &options,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(options)
{
    // Registering the types lets them travel through queued signal connections and be found by
    // these string names.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");
    qRegisterMetaType<SingleItemDiscoveryOptions>("SyncEngine::SingleItemDiscoveryOptions");

    // Only logged, not enforced: paths are built by plain concatenation, so "/sync" plus "a.txt"
    // would give "/synca.txt".
    if (!localPath.endsWith(QLatin1Char('/'))) {
        qCCritical(lcEngine) << "ASSERT: localPath.endsWith('/') of" << localPath;
    }

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _statusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // Single-shot, so one timeout clears everything; finalize restarts it and startSync stops it.
    _clearTouchedTimer.setSingleShot(true);
    _clearTouchedTimer.setInterval(clearTouchedFilesMs);
    connect(&_clearTouchedTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Before any receiver of the caller: the next run's root job reads this time.
    connect(this, &SyncEngine::finished, [journal = _journal](bool) {
        // Stored in seconds since the epoch under "last_sync"; startSync reads it back with 0 as
        // the default when no run has finished yet.
        journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
    });
}

SyncEngine::~SyncEngine()
{
    // abort stops the propagator or discovery and waits for local listings, so nothing reads the
    // journal after the engine is gone.
    abort();
    // A run that is still under way (an aborted propagator ends later, a run being set up
    // has nothing to abort) ends with its engine: its mark must not keep every other engine
    // of the process from starting for good.
    if (_runInProgress) {
        _runInProgress = false;
        s_anySyncRunning = false;
    }
    _excludedFiles.reset();
}

AccountPtr SyncEngine::account() const
{
    return _account;
}

// Consumed by the next startSync and reset in finalize, so the options apply to one run only.
void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

// Names pile up until the next startSync copies them into discovery; finalize clears them, so each
// list serves one run.
void SyncEngine::addAcceptedInvalidFileName(const QString &filePath)
{
    _acceptedInvalidFileNames.append(filePath);
}

// startSync may set this to true when the server lists forbidden names; it never sets it back to
// false.
void SyncEngine::setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool value)
{
    _enforceWindowsFileNameCompatibility = value;
}

// -- set-up and start ---------------------------------------------------------------------

void SyncEngine::failRun(const QString &message, ErrorCategory category)
{
    // Without a run, the error is logged and neither syncError nor finished is emitted.
    if (!_runInProgress) {
        // The run this belonged to has ended and said why; the next one must not hear it.
        qCWarning(lcEngine) << "Error after the end of the run, not reported:" << message;
        return;
    }
    // The error is emitted before finalize, so listeners see it before finished(false).
    emit syncError(message, category);
    finalize(false);
}

void SyncEngine::startSync()
{
    // Before anything else: a second call must not touch the journal, the locks or the
    // state of a run that is going.
    if (s_anySyncRunning || _runInProgress) {
        return;
    }
    // The marks are set before any asynchronous step, so calls made during poll cleanup or lock
    // release return at once; the cleanup branch clears them again just before re-entering.
    s_anySyncRunning = true;
    _runInProgress = true;
    // Baseline for the PIN-failure check in finalize.
    _missingPinFailuresAtStart = missingPinFailures(_account);

    // A folder without a journal yet has no polls or locks to settle, so both steps are skipped.
    if (_journal->exists()) {
        if (!_journal->getPollInfos().isEmpty()) {
            qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
            // On finished the marks are dropped and startSync runs again from the top; on aborted
            // the run ends through failRun while the marks are still set.
            auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions.vfs, this);
            connect(job, &CleanupPollsJob::finished, this, [this] {
                // The run proper starts over now that the polls are done.
                s_anySyncRunning = false;
                _runInProgress = false;
                startSync();
            });
            connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
            job->start();
            return;
        }
        // false means failRun has already ended the run.
        if (!unlockLeftoverEncryptedFolders()) {
            return;
        }
    }

    // The server's client-side encryption version is mapped to a journal status; every recorded
    // E2EE folder with a lower status is scheduled for remote discovery so it is listed again.
    const auto currentEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion()));
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(static_cast<int>(currentEncryptionStatus),
        [this](const SyncJournalFileRecord &record) { _journal->schedulePathForRemoteDiscovery(record.path()); });

    // Per-run state is reset here, after the asynchronous preludes, so a restarted call does not
    // reset it twice.
    _followUp = NoFollowUp;
    _clearTouchedTimer.stop();
    _hasUnchangedItems = false;
    _hasRemovals = false;
    _conflictFilesSeen.clear();
    _progressInfo->reset();

    // _followUp is set before failRun so that receivers of finished already see FollowUpLater.
    if (!QDir(_localPath).exists()) {
        _followUp = FollowUpLater;
        failRun(QStringLiteral("Unable to find local sync folder."), ErrorCategory::GenericError);
        return;
    }

    // A negative result means the free space is unknown and the run goes on. Example: 50 MB free
    // against a 100 MB limit gives FollowUpLater and an error naming both sizes.
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    const qint64 minFree = criticalFreeSpaceLimit();
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    } else if (freeBytes < minFree) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << minFree << "bytes";
        _followUp = FollowUpLater;
        //: Placeholders are postfixed with file sizes using Utility::octetsToString()
        failRun(tr("Only %1 are available, need at least %2 to start")
                    .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)),
            ErrorCategory::GenericError);
        return;
    } else {
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    }

    // Reached only after the folder and space checks; a run that fails earlier keeps the previous
    // run's items.
    _runItems.clear();
    _itemsAdded = false;

    qCInfo(lcEngine).noquote() << (_journal->exists() ? "Sync with existing sync journal"
                                                      : "New sync (no sync journal exists)");
    qCInfo(lcEngine).noquote() << QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" SSL library ")
            + QSslSocket::sslLibraryVersionString() + QStringLiteral(" on ") + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        failRun(tr("Unable to open or create the local sync database. Make sure you have write access in the sync folder."),
            ErrorCategory::GenericError);
        return;
    }
    _journal->clearEtagStorageFilter();

    // When the server does not take conflict files, they are excluded from the run entirely.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    // The style is captured now because finalize resets _localDiscoveryStyle to FilesystemOnly.
    _usedLocalDiscoveryStyle = _localDiscoveryStyle;

    // Suffix mode with an empty suffix ends the run before any discovery.
    if (_syncOptions.vfs && _syncOptions.vfs->mode() == Vfs::WithSuffix && _syncOptions.vfs->fileSuffix().isEmpty()) {
        failRun(tr("Using virtual files with suffix, but suffix is not set"), ErrorCategory::GenericError);
        return;
    }

    bool ok = false;
    // ok distinguishes a failed read from an empty list; an empty list with ok set just means no
    // selective sync.
    const auto selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failRun(tr("Unable to read the blacklist from the local database"), ErrorCategory::GenericError);
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    // Parent directories of recorded case-clash conflicts are listed again on the server during
    // this run.
    processCaseClashConflictsBeforeDiscovery();

    _runStopWatch.start();
    // Two progress emissions: Starting, then Discovering.
    _progressInfo->_status = ProgressInfo::Starting;
    emit transmissionProgress(*_progressInfo);
    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion()
                     << (_account->isHttp2Supported() ? QStringLiteral("Using HTTP/2") : QString());
    _progressInfo->_status = ProgressInfo::Discovering;
    emit transmissionProgress(*_progressInfo);

    _remnantReadOnlyFolders.clear();
    // Each run gets a new phase; the previous one was handed to deleteLater in finalize or abort.
    _discovery = std::make_unique<DiscoveryPhase>();
    // A gate nobody holds any more has no listing left that could read.
    std::erase_if(_localListings, [](const std::weak_ptr<LocalListingGate> &gate) { return gate.expired(); });
    // Only a weak handle is kept, so abort can wait for this run's listings without keeping the
    // gate alive.
    _localListings.push_back(_discovery->localListings());
    _discovery->filesystemPermissionsReliable = _filesystemPermissionsReliable;
    _discovery->acceptedInvalidFileNames = _acceptedInvalidFileNames;
    _discovery->account = _account;
    _discovery->excludedFiles = _excludedFiles.get();
    // The exclude file in the sync root is added only if it exists and is reloaded on each run, so
    // edits take effect at the next start.
    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    if (FileSystem::fileExists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    _discovery->journal = _journal;
    // Discovery gets both roots with exactly one trailing slash, whatever the caller passed.
    _discovery->localPath = Utility::trailingSlashPath(_localPath);
    _discovery->remotePath = Utility::trailingSlashPath(_remotePath);
    _discovery->syncOptions = _syncOptions;
    // Discovery asks this for each directory; it answers from the paths set by
    // setLocalDiscoveryOptions.
    _discovery->shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };
    _discovery->setSelectiveSyncBlackList(selectiveSyncBlackList);
    // The same ok flag is reused; a failed read ends the run before any signal is connected.
    _discovery->setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failRun(tr("Unable to read from the sync journal."), ErrorCategory::GenericError);
        return;
    }

    const auto &capabilities = _account->capabilities();
    _discovery->forbiddenFilenames = capabilities.forbiddenFilenames();
    _discovery->forbiddenFilenameBasenames = capabilities.forbiddenFilenameBasenames();
    _discovery->forbiddenFilenameExtensions = capabilities.forbiddenFilenameExtensions();
    _discovery->forbiddenFilenameCharacters = capabilities.forbiddenFilenameCharacters();
    // Only when all four lists are non-empty are the server name rules switched on; if any list is
    // empty neither flag is changed, and a flag set to true stays so on later runs.
    if (!_discovery->forbiddenFilenames.isEmpty() && !_discovery->forbiddenFilenameBasenames.isEmpty()
        && !_discovery->forbiddenFilenameExtensions.isEmpty() && !_discovery->forbiddenFilenameCharacters.isEmpty()) {
        _enforceWindowsFileNameCompatibility = true;
        _discovery->enforceServerNameRules = true;
    }

    // A null pattern means the capability is absent. Only then, and only on servers older than
    // 8.1.0, a built-in character class is used; an empty pattern leaves invalidFilenamePattern
    // unset and disables the check.
    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0)) {
        invalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    }
    if (!invalidFilenamePattern.isEmpty()) {
        _discovery->invalidFilenamePattern = QRegularExpression(invalidFilenamePattern);
    }
    _discovery->blacklistedFileNames = capabilities.blacklistedFiles();
    _discovery->ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(_discovery.get(), &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(_discovery.get(), &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_discovery.get(), &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // A fatal discovery error ends the run through failRun, with the same once-only guard.
    connect(_discovery.get(), &DiscoveryPhase::fatalError, this, [this](const QString &message, ErrorCategory category) {
        failRun(message, category);
    });
    connect(_discovery.get(), &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    // Silently excluded paths go straight to the status tracker; finalize cuts this link too.
    connect(_discovery.get(), &DiscoveryPhase::silentlyExcluded, _statusTracker.get(),
        &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(_discovery.get(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this,
        &SyncEngine::remnantReadOnlyFolderDiscovered);

    // A valid single-item request limits discovery to exactly that one file.
    const bool singleItem = _singleItemDiscoveryOptions.isValid();
    if (singleItem) {
        _discovery->_listExclusiveFiles = QStringList{_singleItemDiscoveryOptions.filePath};
    }

    const qint64 lastSync = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    ProcessDirectoryJob *rootJob = nullptr;
    // With a directory item, discovery starts at that directory instead of the root; otherwise the
    // whole tree is walked.
    if (singleItem && _singleItemDiscoveryOptions.directoryItem) {
        _discovery->dataFingerprint = _journal->dataFingerprint();
        const QString &dir = _singleItemDiscoveryOptions.directoryPath;
        // All four path forms of the start directory are the same relative path.
        const ProcessDirectoryJob::PathTuple path{dir, dir, dir, dir};
        SyncJournalFileRecord record;
        const bool recordValid =
            _journal->getFileRecord(_singleItemDiscoveryOptions.directoryItem->_file, &record) && record.isValid();
        // A directory with no valid journal record is queried as if its parent did not exist.
        const auto queryMode = recordValid ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;
        // Pin state: with virtual files off it is AlwaysLocal; an unknown directory gets
        // OnlineOnly, a known one its stored pin, and Unspecified when none is stored.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions.vfs && _syncOptions.vfs->mode() != Vfs::Off) {
            if (!recordValid) {
                pinState = PinState::OnlineOnly;
            } else if (const auto stored = _journal->internalPinStates().rawForPath(
                           _singleItemDiscoveryOptions.directoryItem->_file.toUtf8())) {
                pinState = *stored;
            } else {
                pinState = PinState::Unspecified;
            }
        }
        // Only one entry of the directory is looked at: its record must not take the server's
        // ETag, or the next whole run would not list the directory again and miss the rest.
        _journal->schedulePathForRemoteDiscovery(_singleItemDiscoveryOptions.directoryItem->_file);
        rootJob = new ProcessDirectoryJob(_discovery.get(), pinState, path, _singleItemDiscoveryOptions.directoryItem,
            SyncFileItemPtr(), queryMode, lastSync, _discovery.get());
    } else {
        rootJob = new ProcessDirectoryJob(_discovery.get(), PinState::AlwaysLocal, lastSync, _discovery.get());
    }

    // The root job's ETag, quota and file id are forwarded by the connections made below.
    _discovery->startJob(rootJob);
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(), &Account::rootFolderQuotaChanged);
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(_discovery.get(), &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

bool SyncEngine::unlockLeftoverEncryptedFolders()
{
    // Each record pairs a folder id with a token stored encrypted with the account's key.
    const auto lockedFolders = _journal->e2EeLockedFolders();
    for (const auto &[folderId, token] : lockedFolders) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        if (LockEncryptFolderApiJob::isLockHeldByRunningJob(_account.data(), folderId)) {
            // Not left over: a task of this process (a folder being encrypted, its users
            // changed) works under that lock right now.
            qCInfo(lcEngine) << "the lock of folderId:" << folderId << "is held by a running job";
            continue;
        }
        auto *e2e = _account->e2e();
        // Decryption needs an initialized e2e object; without one the result is empty and counts
        // as a failure.
        const auto decrypted = e2e && e2e->isInitialized()
            ? EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token)
            : std::optional<QByteArray>();
        // The first failure ends the run; unlock jobs already started for earlier folders keep
        // running.
        if (!decrypted || decrypted->isEmpty()) {
            // Without the key the folder stays locked: the run ends here as failed instead of
            // leaving the caller without an end.
            qCWarning(lcEngine) << "decrypt failed";
            failRun(tr("An end-to-end encrypted folder left locked by an earlier sync could not be unlocked."),
                ErrorCategory::GenericError);
            return false;
        }
        // The stored form is the base64 text of the token. The run does not wait for the unlock.
        auto *job = new UnlockEncryptFolderApiJob(_account, folderId, QByteArray::fromBase64(*decrypted), _journal, this);
        // The job is told to roll back metadata changes made under the lock.
        job->setShouldRollbackMetadataChanges(true);
        job->start();
    }
    // Also true when the journal holds no locks.
    return true;
}

void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parents;
    const auto paths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        // The parent is everything before the last slash: "dir/sub/File.txt" gives "dir/sub".
        // Top-level paths give no parent, and the set keeps each parent once.
        const int slash = path.lastIndexOf('/');
        if (slash > 0) {
            parents.insert(path.left(slash));
        }
    }
    for (const auto &parent : std::as_const(parents)) {
        _journal->schedulePathForRemoteDiscovery(parent);
    }
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        const QStringList paths(_localDiscoveryPaths.begin(), _localDiscoveryPaths.end());
        qCDebug(lcEngine) << "paths to discover locally" << paths;
    }

    // Keep no path that another one already contains ("foo-old" counts as inside "foo").
    const QString *prev = nullptr;
    // The set is sorted, so any path that another contains follows it closely. Example: {"foo",
    // "foo-old", "foo/bar", "foobar"}: "foo-old" goes ('-' sorts at or before '/'), "foo/bar" goes
    // ('/'), and "foobar" stays ('b' sorts after '/') and becomes the new prev.
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        const QString &path = *it;
        if (prev && path.startsWith(*prev)
            && (prev->endsWith(QLatin1Char('/')) || path.size() == prev->size()
                || path.at(prev->size()) <= QLatin1Char('/'))) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            // prev points into the set; erasing other elements of a std::set leaves it valid.
            prev = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    // FilesystemOnly discovers every directory locally.
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        return true;
    }

    // lower_bound gives the first entry not below path. If none starts with path, the entry just
    // before it may still be an ancestor: with {"foo"}, "foo/bar" gives true and "foobar" gives
    // false. An empty set gives false.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it == _localDiscoveryPaths.end() || !it->startsWith(path)) {
        if (it != _localDiscoveryPaths.begin()) {
            const QString &prev = *std::prev(it);
            if (path.startsWith(prev)) {
                const bool result = prev.endsWith(QLatin1Char('/'))
                    || (path.size() > prev.size() && path.at(prev.size()) <= QLatin1Char('/'));
                if (!result) {
                    qCDebug(lcEngine) << path << "no local discovery needed";
                }
                return result;
            }
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        return false;
    }

    // An exact entry, or the empty root path when the set is non-empty, always needs discovery.
    if (it->size() == path.size() || path.isEmpty()) {
        return true;
    }
    // Entries below path count only if the next character is '/': for path "foo", "foo-old" is
    // passed over and "foo/x" gives true.
    for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
        if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/')) {
            return true;
        }
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

// -- discovered items ---------------------------------------------------------------------

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Every discovered item is announced first, including those handled or ignored below.
    emit itemDiscovered(item);

    // Conflict files seen in the run feed conflictRecordMaintenance at the end.
    if (Utility::isConflictFile(item->_file)) {
        _conflictFilesSeen.insert(item->_file);
    }

    // Metadata-only changes of files are settled right here and never enter _runItems. If the
    // downloaded-item update fails, the item is not counted as unchanged.
    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_UPDATE_METADATA && !item->isDirectory()) {
        if (item->_direction == SyncFileItem::Down) {
            if (!updateMetadataOfDownloadedItem(item)) {
                return;
            }
        } else {
            // Lock state reported for the item is written to the journal along with its local
            // metadata.
            SyncJournalFileLockInfo lockInfo;
            lockInfo._locked = item->_locked == SyncFileItemEnums::LockStatus::LockedItem;
            lockInfo._lockOwnerDisplayName = item->_lockOwnerDisplayName;
            lockInfo._lockOwnerId = item->_lockOwnerId;
            lockInfo._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
            lockInfo._lockEditorApp = item->_lockEditorApp;
            lockInfo._lockTime = item->_lockTime;
            lockInfo._lockTimeout = item->_lockTimeout;
            lockInfo._lockToken = item->_lockToken;
            if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode, lockInfo)) {
                qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
            }
        }
        _hasUnchangedItems = true;
        return;
    }

    // No instruction means nothing to propagate. If the server takes conflict files, a conflict
    // file is turned into an ignored Conflict item, still without entering _runItems.
    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_NONE) {
        _hasUnchangedItems = true;
        _statusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    }

    if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_REMOVE) {
        // Removals caused by selective sync do not count as removals.
        if (!item->_isSelectiveSync) {
            _hasRemovals = true;
        }
    } else if (item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_RENAME) {
        _hasUnchangedItems = true;
    } else if ((item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_TYPE_CHANGE
                   || item->_instruction == TundroEnums::TUNDRO_INSTRUCTION_SYNC)
        && item->_direction == SyncFileItem::Up) {
        _hasUnchangedItems = true;
    }

    // Blacklisting may turn the item into an ignored BlacklistedError item; it is still added
    // below.
    checkErrorBlacklisting(*item);
    _itemsAdded = true;

    // lower_bound needs _runItems kept sorted by the pointer type's ordering, so every insert goes
    // to its sorted place.
    const auto pos = std::lower_bound(_runItems.begin(), _runItems.end(), item);
    _runItems.insert(pos, item);
    slotNewItem(item);

    if (item->isDirectory()) {
        // An empty ETag is passed as the local flag, choosing which discovery folder the progress
        // shows.
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
    }
}

bool SyncEngine::updateMetadataOfDownloadedItem(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;
    // Read-only is wanted only when remote permissions are known and lack Writable; null
    // permissions leave the file writable.
    const bool readOnlyWanted =
        !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::Writable);
    bool changedOnDisk = false;

    SyncJournalFileRecord prev;
    // The weak read-only change happens only when the Writable bit differs from the journal
    // record.
    if (_journal->getFileRecord(item->_file, &prev) && prev.isValid()
        && prev._remotePerm.hasPermission(RemotePermissions::Writable)
            != item->_remotePerm.hasPermission(RemotePermissions::Writable)) {
        changedOnDisk = FileSystem::setFileReadOnlyWeak(filePath, readOnlyWanted);
    }
    if (item->_isPermissionsInvalid) {
        FileSystem::setFileReadOnly(filePath, readOnlyWanted);
    }
    if (item->_size != prev._fileSize) {
        changedOnDisk = true;
    }

    // The new record takes its inode from disk; it keeps the previous checksum when the new one is
    // empty, and serverHasIgnoredFiles stays set once set.
    auto record = item->toSyncJournalFileRecordWithInode(filePath);
    if (record._checksumHeader.isEmpty()) {
        record._checksumHeader = prev._checksumHeader;
    }
    record._serverHasIgnoredFiles |= prev._serverHasIgnoredFiles;

    const auto &vfs = _syncOptions.vfs;
    // With virtual files on, a regular file is converted to a placeholder; a failure marks the
    // item as an error, reports it and stops.
    if (item->_type == ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(result.error());
            emit itemCompleted(item, ErrorCategory::GenericError);
            return false;
        }
        changedOnDisk = true;
    }

    // A virtual file locked by someone else is forced read-only. The lock counts as the user's own
    // only if its owner type is the exempt one (TokenLock when the server offers lock types, else
    // UserLock) and its owner is davUser.
    if (item->_type == ItemTypeVirtualFile) {
        const auto exemptType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != exemptType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngine) << filePath << "file is not locked: making it"
                              << (readOnlyWanted ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, readOnlyWanted);
        }
    }

    // A changed virtual file gets its metadata through the vfs; otherwise only a differing modtime
    // is written to disk.
    if (changedOnDisk && item->_type == ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, QString());
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(result.error());
            emit itemCompleted(item, ErrorCategory::GenericError);
            return false;
        }
    } else if (prev._modtime != item->_modtime) {
        if (!FileSystem::setModTime(filePath, item->_modtime)) {
            item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
            emit itemCompleted(item, ErrorCategory::GenericError);
            return false;
        }
    }

    if (!_journal->setFileRecord(record)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = TundroEnums::TUNDRO_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(record.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << record.path();
    }
    emit itemCompleted(item, ErrorCategory::NoError);
    return true;
}

bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    // Returns true only when the item is blocked; _hasBlacklistEntry is set for any valid entry,
    // even one that has expired.
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const auto entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid()) {
        return false;
    }
    item._hasBlacklistEntry = true;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Example: last try at 1000 with a 60 s ignore time expires at 1060; at 1030 the item is
    // blocked for another 30 s.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    // Uploads are retried when either mtime is unknown (0), the mtime changed or the rename target
    // changed. Downloads are retried when either ETag is empty or the ETag changed. Other
    // directions are blocked by time alone.
    if (item._direction == SyncFileItem::Up) {
        if (item._modtime == 0 || entry._lastTryModtime == 0) {
            return false;
        }
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    const qint64 wait = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << item._file << "retries:" << entry._retryCount << "for another"
                     << wait << "s";
    // The remaining wait is shown from milliseconds, hence wait * 1000.
    item._instruction = TundroEnums::TUNDRO_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(wait * 1000));
    // A block for insufficient server space repeats that warning, once per run.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        slotInsufficientRemoteStorage();
    }
    return true;
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    // Adds the item's share to the totals of the run's progress.
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // The first call always passes because the timer starts invalid; after that, one update per
    // 200 ms at most.
    if (_lastProgressUpdate.isValid() && _lastProgressUpdate.elapsed() < discoveryProgressIntervalMs) {
        return;
    }
    _lastProgressUpdate.start();
    if (local) {
        _progressInfo->_discoveringLocalFolder = folder;
        _progressInfo->_discoveringRemoteFolder.clear();
    } else {
        _progressInfo->_discoveringRemoteFolder = folder;
        _progressInfo->_discoveringLocalFolder.clear();
    }
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // Only the first ETag is kept and announced; later ones are ignored while _rootEtag is
    // non-empty.
    if (_rootEtag.isEmpty()) {
        qCDebug(lcEngine) << "Root etag:" << etag;
        _rootEtag = etag;
        emit rootEtag(_rootEtag, time);
    }
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    // _rootFileIdSeen is not reset anywhere here, so only the first id the engine sees is
    // announced.
    if (_rootFileIdSeen) {
        return;
    }
    _rootFileId = fileId;
    _rootFileIdSeen = true;
    emit rootFileIdReceived(fileId);
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    QElapsedTimer now;
    now.start();
    // Cleaning makes "a//b" and "a/./b" the same entry.
    const QString file = QDir::cleanPath(fn);

    // The map is in time order: drop the entries that left the window, oldest first.
    while (!_touchedPaths.empty()) {
        const auto oldest = _touchedPaths.begin();
        // Example: entries at 0 ms and 2000 ms, new touch at 4000 ms: the first is 4000 ms old and
        // dropped, the second is 2000 ms old and kept, and the loop stops.
        if (oldest->first.msecsTo(now) <= touchedFileWindowMs) {
            break;
        }
        _touchedPaths.erase(oldest);
    }
    _touchedPaths.emplace_hint(_touchedPaths.end(), now, file);
}

bool SyncEngine::wasFileTouched(const QString &fn) const
{
    // Newest first, so the latest touch of the path decides.
    for (auto it = _touchedPaths.rbegin(); it != _touchedPaths.rend(); ++it) {
        if (it->second == fn) {
            return it->first.elapsed() <= touchedFileWindowMs;
        }
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedPaths.clear();
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    // Only successful uploads of new, unlocked office files qualify, and only when the server
    // supports file locking.
    if (item->isDirectory() || item->_instruction != TundroEnums::TUNDRO_INSTRUCTION_NEW
        || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable() || !FileSystem::isMatchingOfficeFileExtension(item->_file)) {
        return;
    }

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }

    // The propagator's full path is used while one exists; otherwise the path is the local root
    // joined with the relative path.
    const QString full = _propagator ? _propagator->fullLocalPath(item->_file) : _localPath + item->_file;
    // Every lock file in the same directory whose target is this file is reported, so one file can
    // raise several signals.
    const auto lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(full).absolutePath());
    for (const auto &lockFile : lockFiles) {
        const auto target =
            FileSystem::lockFileTargetFilePath(lockFile, FileSystem::filePathLockFilePatternMatch(lockFile));
        if (target.type == FileSystem::FileLockingInfo::Type::Locked && target.path == full) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                             << item->_file;
            emit lockFileDetected(lockFile);
        }
    }
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    // A new local entry the server folder does not accept: it stays ignored and on disk.
    if (item->_status == SyncFileItem::NoStatus) {
        item->_status = SyncFileItem::FileIgnored;
    }
    // The list is cleared at each startSync, so it holds this run's remnants only.
    _remnantReadOnlyFolders.append(item);
}

// -- completion, end and abort ------------------------------------------------------------

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Progress is updated and emitted before the item's own signal; lock detection runs last.
    _progressInfo->setProgressComplete(*item);
    emit transmissionProgress(*_progressInfo);
    emit itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    emit transmissionProgress(*_progressInfo);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // Ignored once finalize or abort has dropped the propagator.
    if (!_propagator) {
        return;
    }
    // A propagator's request for another sync only upgrades NoFollowUp; a FollowUpLater set
    // earlier stays.
    if (_propagator->_anotherSyncNeeded && _followUp == NoFollowUp) {
        _followUp = FollowUpNow;
    }
    // The server's data fingerprint is saved on Success or BlacklistedError, and only while the
    // phase still exists.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discovery) {
        _journal->setDataFingerprint(_discovery->dataFingerprint);
    }

    // Journal maintenance runs before the final commit so its changes are in it.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_lastFinishedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Done;
    emit transmissionProgress(*_progressInfo);

    // Only Success counts; BlacklistedError saves the fingerprint yet finishes with false.
    finalize(status == SyncFileItem::Success);
}

void SyncEngine::conflictRecordMaintenance()
{
    // Records whose conflict file is gone are dropped; conflict files seen in this run that have
    // no record get one.
    const auto conflictRecordPaths = _journal->conflictRecordPaths();
    for (const auto &path : conflictRecordPaths) {
        const QString fsPath = _localPath + QString::fromUtf8(path);
        if (!FileSystem::fileExists(fsPath)) {
            _journal->deleteConflictRecord(path);
        }
    }

    for (const auto &path : std::as_const(_conflictFilesSeen)) {
        const QByteArray bapath = path.toUtf8();
        if (conflictRecordPaths.contains(bapath)) {
            continue;
        }
        ConflictRecord record;
        record._path = bapath;
        // -1 marks the base modtime as unknown; the base file id is filled only when the journal
        // knows the base path.
        record._baseModtime = -1;
        record._initialBasePath = Utility::conflictFileBaseNameFromPattern(bapath);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record._initialBasePath, &baseRecord) && baseRecord.isValid()) {
            record._baseFileId = baseRecord._fileId;
        }
        _journal->setConflictRecord(record);
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    // Case-clash records whose file no longer exists on disk are dropped.
    const auto paths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        const QString fsPath = _localPath + QString::fromUtf8(path);
        if (!FileSystem::fileExists(fsPath)) {
            _journal->deleteCaseClashConflictByPathRecord(QString::fromUtf8(path));
        }
    }
}

void SyncEngine::finalize(bool success)
{
    // Every run ends once: a second end would start the caller's follow-up twice.
    if (!_runInProgress) {
        qCWarning(lcEngine) << "The run has ended already";
        return;
    }
    // Single-item options serve one run only.
    _singleItemDiscoveryOptions = {};

    qCInfo(lcEngine) << "Sync run took " << _runStopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _runStopWatch.stop();

    if (_discovery) {
        // Listings still on their way may fail too; what they report belongs to this run.
        disconnect(_discovery.get(), nullptr, this, nullptr);
        disconnect(_discovery.get(), nullptr, _statusTracker.get(), nullptr);
        // Its listings stop at their next entry. Not waited for here: this may run under
        // the journal's lock that a listing waits for; abort() and the destructor wait.
        _discovery->stop();
        // The phase may be the sender of the signal that brought us here.
        _discovery.release()->deleteLater();
    }
    // An open mass-deletion question belongs to this run; an answer to it comes too late now.
    delete _massDeletionGuard.data();

    // The PIN message is raised once per run, however many items failed for it.
    if (missingPinFailures(_account) != _missingPinFailuresAtStart) {
        // The items say only that they failed; the cause is the user's to mend.
        emit syncError(ClientSideEncryption::hardwareTokenNeedsPinMessage(), ErrorCategory::GenericError);
    }

    // The marks are cleared before finished, so a receiver may start the next run from its slot.
    s_anySyncRunning = false;
    _runInProgress = false;
    emit finished(success);

    // The propagator goes after finished, so receivers still see it.
    _propagator.reset();

    _conflictFilesSeen.clear();
    _reportedErrors.clear();
    _localDiscoveryPaths.clear();
    // Local discovery reverts to the filesystem, so the next run discovers everything locally
    // unless new options are set.
    _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    _clearTouchedTimer.start();
    _acceptedInvalidFileNames.clear();

    if (_delayedSyncPending) {
        // A delayed-sync timer fired during this run: its run follows now.
        _delayedSyncPending = false;
        // Queued, so the new run starts after this call and the receivers of finished have
        // returned.
        QMetaObject::invokeMethod(this, &SyncEngine::startSync, Qt::QueuedConnection);
    }
}

void SyncEngine::abort()
{
    // With a propagator the run stays marked until propagation reports its end. With only
    // discovery the run ends right here. With neither, only the listing gates are waited on.
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discovery) {
        disconnect(_discovery.get(), nullptr, this, nullptr);
        _discovery->stop();
        _discovery.release()->deleteLater();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
    // Whoever ends a run may let the journal or the virtual-file object go next (a folder
    // being removed closes its journal): no local listing of it, nor of a run that ended on
    // its own, reads them any more once this returns. Waits for one entry at most per run.
    for (const auto &weakGate : std::as_const(_localListings)) {
        // Expired gates belong to listings already gone and are skipped.
        if (const auto gate = weakGate.lock()) {
            gate->closeAndWait();
        }
    }
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    // The marks are still set here, so the run ends through failRun with the error.
    failRun(error, category);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    // Each distinct message is emitted once per run; finalize clears the set.
    if (_reportedErrors.contains(message)) {
        return;
    }
    _reportedErrors.insert(message);
    emit syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    // Goes through slotSummaryError, so it is reported once per run.
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString msg = tr("There is insufficient space available on the server for some uploads.");
    // Same once-per-run rule, but emitted with its own error category.
    if (_reportedErrors.contains(msg)) {
        return;
    }
    _reportedErrors.insert(msg);
    emit syncError(msg, ErrorCategory::InsufficientRemoteStorage);
}

} // namespace TWC

#include "moc_syncengine.cpp"
