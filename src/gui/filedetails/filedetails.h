#pragma once

#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace TWC {

class FileTagModel;
class Folder;

// What the file-details page shows of one local file in a synchronised folder: name, size,
// age, icon, the server's lock on it, its tags and whether the account shares. Created by QML
// without a path; each page binds its own.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("filedetails/filetagmodel.h")
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(TWC::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString name() const { return _fileInfo.fileName(); }
    [[nodiscard]] QString sizeString() const;
    [[nodiscard]] QString lastChangedString() const;
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QString lockExpireString() const { return _lockExpireString; }
    [[nodiscard]] bool isFolder() const { return _fileInfo.isDir(); }
    [[nodiscard]] FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    [[nodiscard]] bool sharingAvailable() const { return _sharingAvailable; }

    // The time the texts count from; tests set a clock of their own.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { _clock = std::move(clock); }

public slots:
    void setLocalPath(const QString &localPath);

signals:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private slots:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    QPointer<Folder> _folder;
    SyncJournalFileRecord _fileRecord;
    bool _fileRecordValid = false;
    SyncJournalFileLockInfo _filelockState;
    QString _lockExpireString;
    QTimer _filelockStateUpdateTimer;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
    Clock _clock = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace TWC
