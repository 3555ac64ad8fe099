#pragma once

#include "account/account.h"

#include <QDialog>
#include <QStringList>

#include <optional>

class QPushButton;

namespace TWC {

class Folder;
class SelectiveSyncWidget;

// Chooses the server folders to leave out of a folder. For an existing folder OK writes the new
// black list into its journal and makes the folder re-discover what changed; for a folder not
// yet created the opener reads the choice. The dialog of an existing folder dies with it.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT

public:
    SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList,
        QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    [[nodiscard]] QStringList buildBlackList() const;
    [[nodiscard]] QStringList previousBlackList() const;
    [[nodiscard]] qint64 estimateSelectedSize() const;
    [[nodiscard]] SelectiveSyncWidget *widget() const { return _selectiveSync; }
    [[nodiscard]] QPushButton *okButton() const { return _okButton; }

    void accept() override;

    // For tests of the openers: the excluded list and size estimate this dialog reports, as if
    // the user had chosen; nullopt: what the tree says.
    struct Choice
    {
        QStringList blackList;
        qint64 estimate = -1;
    };
    void setChoice(std::optional<Choice> choice) { _choice = std::move(choice); }

private:
    void buildContents(AccountPtr account);
    void applyStyle();

    SelectiveSyncWidget *_selectiveSync = nullptr;
    Folder *_folder = nullptr;
    QPushButton *_okButton = nullptr;
    std::optional<Choice> _choice;
};

} // namespace TWC
