#pragma once

#include "activities/activitylistmodel.h"

namespace TWC {

// The activity list of one synchronised file: its server file id found through the folder's
// journal, and the file's whole history asked for in one request. Declared by the per-file
// activity view, which owns it.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] qint64 fileId() const { return _fileId; }

public slots:
    void setLocalPath(const QString &localPath);
    void load();

signals:
    void localPathChanged();

protected slots:
    void startFetchJob() override;

private:
    QString _localPath;
    // Server file ids grow past 2^31; -1 while unknown.
    qint64 _fileId = -1;
};

} // namespace TWC
