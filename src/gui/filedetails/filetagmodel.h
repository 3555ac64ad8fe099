#pragma once

#include "account/account.h"

#include <QAbstractListModel>
#include <QStringList>

namespace TWC {

// The tags the server keeps for one file, the user's own followed by the system tags, read
// with one PROPFIND. The file details own one per loaded file; it fetches when made and again
// after each change of path or account.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(TWC::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    explicit FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] int maxTags() const { return _maxTags; }
    [[nodiscard]] int totalTags() const { return static_cast<int>(_tags.size()); }
    [[nodiscard]] QString overflowTagsString() const { return _overflowTagsString; }

signals:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

public slots:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const TWC::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

private slots:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    QString _serverRelativePath;
    AccountPtr _account;
    int _maxTags = 0;
    QStringList _tags;
    QString _overflowTagsString;
};

} // namespace TWC
