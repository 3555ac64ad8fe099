#pragma once

#include <QString>

class QDomElement;

namespace TWC {

// What the update server says of the newest client: four texts, empty when the answer had no
// such element. A plain value, copied freely.
class UpdateInfo
{
public:
    void setVersion(const QString &version) { _version = version; }
    [[nodiscard]] QString version() const { return _version; }
    void setVersionString(const QString &versionString) { _versionString = versionString; }
    [[nodiscard]] QString versionString() const { return _versionString; }
    void setWeb(const QString &web) { _web = web; }
    [[nodiscard]] QString web() const { return _web; }
    void setDownloadUrl(const QString &downloadUrl) { _downloadUrl = downloadUrl; }
    [[nodiscard]] QString downloadUrl() const { return _downloadUrl; }

    static UpdateInfo parseString(const QString &xml, bool *ok);
    static UpdateInfo parseElement(const QDomElement &element, bool *ok);

private:
    QString _version;
    QString _versionString;
    QString _web;
    QString _downloadUrl;
};

// Version numbers that compare in version order: major, minor, patch and build packed into one.
qint64 versionNumber(qint32 major, qint32 minor, qint32 patch, qint32 build);
qint64 versionNumberFromString(const QString &version);
qint64 currentVersionNumber();

} // namespace TWC
