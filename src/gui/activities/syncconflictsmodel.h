#pragma once

#include "activities/activity.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QUrl>

namespace TWC {

// The rows of the resolve-conflicts dialog: one per conflict entry of the activity list, both
// versions looked up on disk and in the folder's journal, with the user's ticks; applying hands
// each ticked row to the conflict solver. Created by the dialog's document, which owns it.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(TWC::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    enum class SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    explicit SyncConflictsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] ActivityList conflictActivities() const { return _data; }
    [[nodiscard]] bool allExistingsSelected() const { return _allExistingsSelected; }
    [[nodiscard]] bool allConflictingSelected() const { return _allConflictingSelected; }

public slots:
    void setConflictActivities(const TWC::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

signals:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    struct ConflictInfo
    {
        QString existingFileName;
        QString existingSize;
        QString conflictSize;
        QString existingDate;
        QString conflictDate;
        QUrl existingPreviewUrl;
        QUrl conflictPreviewUrl;
        bool existingSelected = false;
        bool conflictSelected = false;
        QString existingFilePath;
        QString conflictedFilePath;
        // Both paths name files strictly inside a folder that still exists; otherwise the row is
        // only shown.
        bool resolvable = false;
    };

    void updateConflictsData();
    [[nodiscard]] ConflictInfo conflictInfoOf(const Activity &conflict) const;
    void selectExisting(bool selected, const QModelIndex &index);
    void selectConflict(bool selected, const QModelIndex &index);
    void setAllExistingsSelected(bool selected);
    void setAllConflictingSelected(bool selected);

    ActivityList _data;
    QList<ConflictInfo> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
};

} // namespace TWC
