// The network settings: the proxy with its password in the keychain, the bandwidth limits.

#include "config/configfile.h"
#include "config/configfile_p.h"

#include "creds/keychainchunk.h"
#include "config/theme.h"

namespace TWC {

using namespace ConfigFilePrivate;

namespace {

    // Each key carries its Proxy/ section prefix, so the getters pass an empty group to getValue.
    const QString proxyTypeC = QStringLiteral("Proxy/type");
    const QString proxyHostC = QStringLiteral("Proxy/host");
    const QString proxyPortC = QStringLiteral("Proxy/port");
    const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
    const QString proxyUserC = QStringLiteral("Proxy/user");
    const QString proxyPassC = QStringLiteral("Proxy/pass");

} // namespace

// Proxy

void ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    // When openForWriting yields nothing, nothing is stored and the call returns silently.
    const auto writable = openForWriting(configFile());
    if (!writable) {
        return;
    }
    QSettings &settings = *writable;
    settings.setValue(proxyTypeC, proxyType);

    // 3 is an HTTP proxy, 1 SOCKS 5; the others have no address or credentials.
    if (proxyType == 3 || proxyType == 1) {
        settings.setValue(proxyHostC, host);
        settings.setValue(proxyPortC, port);
        settings.setValue(proxyNeedsAuthC, needsAuth);
        settings.setValue(proxyUserC, user);

        // An empty password clears both the plaintext entry and the keychain copy; the sync before
        // the job puts the removal on disk before the keychain call runs.
        if (pass.isEmpty()) {
            settings.remove(proxyPassC);
            settings.sync();
            auto *job = new KeychainChunk::DeleteJob(keychainProxyPasswordKey());
            job->exec();
        } else {
            // The plaintext entry is removed only after the keychain write succeeds, so a failed
            // write leaves the old stored value in place.
            settings.sync();
            auto *job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8());
            if (job->exec()) {
                settings.remove(proxyPassC);
            }
        }
    }
    // Persists the type and any entries set or removed after the earlier syncs.
    settings.sync();
}

int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(proxyTypeC, QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC, QString(), QString()).toString();
}

int ConfigFile::proxyPort() const
{
    const QVariant stored = getValue(proxyPortC);
    bool ok = false;
    // A stored 0 stays 0, meaning no port, instead of being raised to the minimum of 1; any other
    // value goes to boundedSetting with default 0 and range 1 to 65535.
    if (stored.toLongLong(&ok) == 0 && ok) {
        // No port given.
        return 0;
    }
    return boundedSetting(stored, 0, 1, 65535, "Proxy/port");
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC, QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC, QString(), QString()).toString();
}

QString ConfigFile::proxyPassword() const
{
    QByteArray legacyBytes = QByteArray::fromBase64(getValue(proxyPassC).toByteArray());
    const QString legacyPassword = QString::fromUtf8(legacyBytes);
    // Overwrites the decoded bytes before releasing them so the plaintext does not linger in that
    // buffer.
    legacyBytes.fill(0);
    legacyBytes.clear();

    // The legacy password is returned whether or not the move to the keychain succeeds; the file
    // entry is removed only after a successful write.
    if (!legacyPassword.isEmpty()) {
        // Older versions kept it in the settings file; it belongs in the keychain.
        auto *job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), legacyPassword.toUtf8());
        if (job->exec()) {
            if (const auto settings = openForWriting(configFile())) {
                settings->remove(proxyPassC);
                settings->sync();
                qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
            }
        }
        return legacyPassword;
    }

    // Otherwise the keychain is read; a failed read yields an empty string.
    auto *job = new KeychainChunk::ReadJob(keychainProxyPasswordKey());
    if (job->exec()) {
        return job->textData();
    }
    return QString();
}

QString ConfigFile::keychainProxyPasswordKey()
{
    return QStringLiteral("proxy-password");
}

// Legacy global bandwidth limits

int ConfigFile::useUploadLimit() const
{
    return getValue(useUploadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int value)
{
    setValue(useUploadLimitC, value);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(useDownloadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int value)
{
    setValue(useDownloadLimitC, value);
}

int ConfigFile::uploadLimit() const
{
    // Default of 10 when the entry is absent, against 80 for download below.
    return getValue(uploadLimitC, QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(uploadLimitC, kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(downloadLimitC, QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(downloadLimitC, kbytes);
}

} // namespace TWC
