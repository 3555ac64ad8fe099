// The operations through which the share view creates, changes and deletes shares, and the
// password generator.

#include "filedetails/sharemodel.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "propagation/updatee2eefolderusersmetadatajob.h"

#include <openssl/rand.h>

#include <QTimeZone>

#include <random>

namespace TWC {

namespace {
    // Carries out the share view's requests on shares. Each QML entry point unwraps a share or
    // sharee from a QVariant and hands it to a typed method, which checks for null and, for
    // permission and hide-download changes, for a change already pending. The typed method then
    // asks the share manager or the share object to send the change. Permission and hide-download
    // changes set a per-share in-progress flag before the request, and a further change is refused
    // while it is set. Passwords come from generatePassword, which draws from randomBytes
    // (OpenSSL's RAND_bytes unless another source is installed), and today() answers a test date
    // when one is set.
    ShareModel::RandomBytes randomBytes = &RAND_bytes;
    QDate testToday;

    constexpr int passwordLength = 24;

    // These four classes are the ones generatePassword makes sure of: a class that none of the
    // drawn characters belongs to gets one of its characters inserted.
    const QString digits = QStringLiteral("0123456789");
    const QString upperCase = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const QString lowerCase = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const QString specialCharacters = QString::fromUtf8("\u00aa\u00ba\\/|\"'*+-_\u00b4\u00a8{}\u00b7#$%&()=[]<>;:@~");

    template<typename Target>
    QSharedPointer<Target> unwrap(const QVariant &value)
    {
        // Null when the variant holds no SharePtr or the share is not a Target, so callers need
        // only one null check.
        return value.value<SharePtr>().objectCast<Target>();
    }
}

void ShareModel::setRandomBytesSource(RandomBytes source)
{
    // A null source puts RAND_bytes back, so randomBytes is never null when generatePassword calls
    // it.
    randomBytes = source ? source : &RAND_bytes;
}

void ShareModel::setTodayForTesting(const QDate &date)
{
    // An invalid date, such as a default-constructed QDate, makes today() use the real current
    // date again.
    testToday = date;
}

QDate ShareModel::today()
{
    return testToday.isValid() ? testToday : QDate::currentDate();
}

QString ShareModel::generatePassword()
{
    unsigned char bytes[passwordLength];
    // A source must return 1 on success, as RAND_bytes does; on any other result the empty string
    // tells callers to report an error instead of sharing without a password.
    if (randomBytes(bytes, passwordLength) != 1) {
        qCWarning(lcShareModel) << "The system gave no random bytes; no password was made";
        return {};
    }
    QString password;
    for (const auto byte : bytes) {
        // Each byte is folded into 33..126, the printable ASCII characters without space: byte 0
        // gives '!' (33), byte 93 gives '~' (126), and byte 94 wraps back to '!'.
        password.append(QChar(byte % 94 + 33));
    }

    // The twister only chooses where a missing class's character goes and which one it is; the 24
    // drawn characters come from randomBytes.
    std::random_device device;
    std::mt19937 twister(device());
    // Each class still absent after the earlier insertions gets one character, so the result is 24
    // to 28 characters long and holds every class at least once.
    for (const auto *characterClass : { &digits, &upperCase, &lowerCase, &specialCharacters }) {
        const bool present = std::any_of(password.cbegin(), password.cend(), [characterClass](QChar c) { return characterClass->contains(c); });
        if (present) {
            continue;
        }
        // Positions run from 0 to size - 1, so the inserted character goes before an existing one
        // and never after the last.
        std::uniform_int_distribution<qsizetype> position(0, password.size() - 1);
        const auto at = position(twister);
        std::uniform_int_distribution<qsizetype> pick(0, characterClass->size() - 1);
        password.insert(at, characterClass->at(pick(twister)));
    }
    return password;
}

void ShareModel::createNewLinkShare()
{
    // An encrypted item can only take a link share through secure file drop.
    if (isEncryptedSharedItem() && !supportsSecureFileDrop()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    // The manager outlives a removed account state; without it there is nobody to share as.
    if (!_manager || !hasValidCapabilities()) {
        return;
    }
    // A password is generated only when the server asks for an optional link password; otherwise
    // the link is created without one.
    QString password;
    if (_accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        if (password.isEmpty()) {
            emit serverError(0, tr("Could not create a password for the link"));
            return;
        }
    }
    // Items that support secure file drop get a file-drop share, and all others get a plain link
    // share.
    if (supportsSecureFileDrop()) {
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    } else {
        _manager->createLinkShare(_sharePath, {}, password);
    }
}

void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    // Unlike createNewLinkShare, this makes no encryption or capability check and always creates a
    // plain link share.
    if (_manager) {
        _manager->createLinkShare(_sharePath, {}, password);
    }
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee || !_manager) {
        return;
    }
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    // When the server enforces passwords on e-mail shares, nothing is created here and only
    // requestPasswordForEmailSharee is emitted; createNewUserGroupShareWithPassword can then
    // create the share with a password.
    if (sharee->type() == Sharee::Email && hasValidCapabilities() && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        emit requestPasswordForEmailSharee(sharee);
        return;
    }
    // Unencrypted items are shared directly with the model's maximum sharing permissions and no
    // password.
    if (!supportsSecureFileDrop()) {
        _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(), _maxSharingPermissions, {});
        return;
    }
    // The E2EE share is requested only when a responsible local folder is known.
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
        return;
    }
    _manager->createE2eeShare(_sharePath, sharee, _maxSharingPermissions, {});
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(sharee.value<ShareePtr>());
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager) {
        return;
    }
    // No capability or encryption check is made here: this is always a plain share sent with the
    // given password.
    _manager->createShare(_sharePath, static_cast<Share::ShareType>(sharee->type()), sharee->shareWith(), _maxSharingPermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(sharee.value<ShareePtr>(), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    // On an encrypted item, a user or group share is first removed from the folder's encryption
    // metadata; link shares and shares on unencrypted items are deleted right away.
    if (isEncryptedSharedItem() && Share::isUserGroupShareType(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(share.value<SharePtr>());
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    // Without an account state, the folder lookup and the job get a null account.
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    auto folder = folderHoldingPath(account, share->path());
    if (!folder) {
        // The error goes out with code 404, and the share is left in place.
        emit serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    // The sharee is removed by its share-with identifier, or by an empty string when the share has
    // none; the job is parented to the manager.
    auto job = new UpdateE2eeFolderUsersMetadataJob(account, &folder->journalDb(), folder->remotePath(), UpdateE2eeFolderUsersMetadataJob::Remove,
        share->path(), share->getShareWith() ? share->getShareWith()->shareWith() : QString(), {}, QSslCertificate(), _manager.data());
    // The lambda holds its own copy of the share pointer, which keeps the share alive until the
    // job answers. deleteShare is called only after a 200 reply; any other code and its message go
    // to serverError.
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, share](int code, const QString &message) {
        if (code == 200) {
            share->deleteShare();
            return;
        }
        qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
        emit serverError(code, message);
    });
    job->start(false);
}

void ShareModel::togglePermission(const SharePtr &share, SharePermission permission, bool enable)
{
    // Only one permission change runs at a time: while one is pending, further toggles are
    // dropped, not queued.
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    // The other flags are kept, so toggling Update off on Read|Update leaves Read.
    auto permissions = share->getPermissions();
    permissions.setFlag(permission, enable);
    // The flag is set before the request so that a change arriving during it is refused.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionUpdate, enable);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(share.value<SharePtr>(), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionShare, enable);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(share.value<SharePtr>(), enable);
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto linkShare = unwrap<LinkShare>(share);
    // Only link shares carry hide-download; other shares, and a second toggle while one is
    // pending, are ignored.
    if (!linkShare || _hideDownloadEnabledChangeInProgress) {
        return;
    }
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    // Turning protection off sends an empty password and records nothing.
    if (!enable) {
        share->setPassword({});
        return;
    }
    const auto password = generatePassword();
    if (password.isEmpty()) {
        emit serverError(0, tr("Could not create a password for the share"));
        return;
    }
    // The generated password is recorded by share id before it is sent, as setSharePassword does.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(share.value<SharePtr>(), enable);
}

void ShareModel::setExpireDateOf(const SharePtr &share, const QDate &date)
{
    // Only link and user/group shares carry an expiry date; a null share or any other type is left
    // unchanged.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setExpireDate(date);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setExpireDate(date);
    }
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (share) {
        // Enabling sets tomorrow counted from today(), so the 31st of a 31-day month gives the 1st
        // of the next; disabling sends an invalid date.
        setExpireDateOf(share, enable ? today().addDays(1) : QDate());
    }
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(share.value<SharePtr>(), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &shareVariant, SharePermissionsMode permissionMode)
{
    const auto share = shareVariant.value<SharePtr>();
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    const auto shareIndex = indexOfShare(share->getId());
    // The share must be a valid top-level row of this model.
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId() << ", invalid share index: " << shareIndex;
        return;
    }
    // Choosing the mode the share already has sends nothing and sets no in-progress flag.
    if (shareIndex.data(CurrentPermissionModeRole).toInt() == permissionMode) {
        return;
    }
    // Any mode other than the two below maps to read permission alone.
    SharePermissions permissions = SharePermissionRead;
    if (permissionMode == ModeUploadAndEditing) {
        permissions = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
    } else if (permissionMode == ModeFileDropOnly) {
        // File drop grants create only, without read.
        permissions = SharePermissionCreate;
    }
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (linkShare) {
        linkShare->setLabel(label);
    }
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    setLinkShareLabel(unwrap<LinkShare>(linkShare), label);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (share) {
        // The milliseconds are read as UTC and only the date is kept, so the local time zone never
        // moves the day.
        setExpireDateOf(share, QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).date());
    }
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    // A value that cannot be converted gives 0, which is the epoch's date.
    setShareExpireDate(share.value<SharePtr>(), milliseconds.toLongLong());
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share) {
        return;
    }
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(share.value<SharePtr>(), password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    // Same dispatch as setExpireDateOf: only link and user/group shares take a note.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setNote(note);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setNote(note);
    }
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(share.value<SharePtr>(), note);
}

} // namespace TWC
