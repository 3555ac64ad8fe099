#pragma once

#include "account/account.h"

#include <QDialog>
#include <QStringList>

#include <optional>

namespace TWC {

// Chooses the server folders to leave out of a folder that has no local copy yet. This least
// form shows no tree: it keeps the list it was opened with, and the choice and size estimate a
// test gives it (setTestChoice) until the settings window's tree arrives.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT

public:
    SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList,
        QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    [[nodiscard]] QStringList buildBlackList() const;
    [[nodiscard]] qint64 estimateSelectedSize() const;
    [[nodiscard]] QStringList previousBlackList() const { return _previousBlackList; }

    // The excluded list and size estimate every later dialog reports, as if the user had chosen;
    // nullopt: none (the list it was opened with, estimate -1).
    struct Choice
    {
        QStringList blackList;
        qint64 estimate = -1;
    };
    static void setTestChoice(std::optional<Choice> choice);

private:
    AccountPtr _account;
    QString _folderPath;
    QStringList _previousBlackList;
};

} // namespace TWC
