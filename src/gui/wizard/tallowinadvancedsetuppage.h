/*
 * Declares the last setup page, which shows the account, the proposed local folder with its free
 * space, the remote size and the sync strategy. The controller sets the remote path through
 * assignRemoteFolder, and the page sends it together with localFolder() in
 * createLocalAndRemoteFolders. The controller answers with foldersCreated, or with setErrorString
 * on failure. The Form struct, built by buildForm, keeps the widgets, and the flags and cached
 * values below carry state between these calls.
 */
#pragma once

#include "vfs.h"

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWizardPage>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QNetworkReply;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace TWC {

class ElidedLabel;
class QProgressIndicator;
class TallowinWizard;

// Page 8, the last: who is connected, the proposed local folder, the free space and the remote
// size, and the sync strategy. Finish ("Connect") hands the folders to the controller and only
// lets the wizard finish once the controller reported them created.
class TallowinAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit TallowinAdvancedSetupPage(TallowinWizard *wizard);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    // QWizard takes -1 as "no following page", which puts the Finish button in place of Next.
    int nextId() const override { return -1; }

    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList blacklist() const { return _blacklist; }
    [[nodiscard]] bool virtualFilesChosen() const;
    [[nodiscard]] bool askBeforeBigFolders() const;
    void assignRemoteFolder(const QString &remoteFolder);
    void foldersCreated();

    // Re-reads the local folder and shows its state; runs after every choice.
    void refreshStatus();

    // Where a test refuses virtual files for a folder; empty: the plug-in's own check.
    using VfsAvailabilityCheck = std::function<Result<void, QString>(const QString &path, Vfs::Mode mode)>;
    // Static, so a single check is shared by every instance of the page, including ones created
    // after it is set.
    static void setVfsAvailabilityCheck(VfsAvailabilityCheck check);

signals:
    // Carries both paths in one emission, so the receiver gets the local and the remote folder
    // together.
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public slots:
    void setErrorString(const QString &error);
    void slotStyleChanged();

private slots:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);
    // Gets the failed reply itself rather than a result map, so the error details come from the
    // reply object.
    void slotQuotaRetrievedWithError(QNetworkReply *reply);

private:
    void buildForm();
    void applyStyle();
    void showProgress();
    void hideProgress();
    void chooseStrategy(QRadioButton *button);
    void refreshVirtualFilesAvailability(const QString &path);
    // Returns text rather than a flag, so the result can be shown to the user directly.
    [[nodiscard]] QString checkLocalSpaceRequirement(qint64 requiredSpace) const;
    [[nodiscard]] qint64 availableLocalSpace() const;
    [[nodiscard]] QUrl serverUrlForChecks() const;

    // Holds plain pointers to the widgets that buildForm creates. Each one stays null until then,
    // so no member may be touched before the form is built.
    struct Form
    {
        QVBoxLayout *mainLayout = nullptr;
        QHBoxLayout *resultLayout = nullptr;
        QLabel *topLabel = nullptr;
        QHBoxLayout *headerLayout = nullptr;
        QVBoxLayout *serverColumn = nullptr;
        QVBoxLayout *arrowColumn = nullptr;
        QVBoxLayout *localColumn = nullptr;
        QLabel *lServerIcon = nullptr;
        QLabel *userNameLabel = nullptr;
        QLabel *serverAddressLabel = nullptr;
        QLabel *syncLogoLabel = nullptr;
        QLabel *lLocal = nullptr;
        QLabel *localFolderDescriptionLabel = nullptr;
        QLabel *lFreeSpace = nullptr;
        QPushButton *pbSelectLocalFolder = nullptr;
        QWidget *wSyncStrategy = nullptr;
        QVBoxLayout *strategyLayout = nullptr;
        QHBoxLayout *syncEverythingRow = nullptr;
        QHBoxLayout *bigFolderRow = nullptr;
        QHBoxLayout *selectiveSyncRow = nullptr;
        QHBoxLayout *virtualFilesRow = nullptr;
        QRadioButton *rSyncEverything = nullptr;
        QLabel *lSyncEverythingSizeLabel = nullptr;
        QCheckBox *confCheckBoxSize = nullptr;
        QSpinBox *confSpinBox = nullptr;
        QLabel *confTraillingSizeLabel = nullptr;
        QRadioButton *rSelectiveSync = nullptr;
        QLabel *lSelectiveSyncSizeLabel = nullptr;
        QRadioButton *rVirtualFileSync = nullptr;
        QWidget *resolutionWidget = nullptr;
        QVBoxLayout *resolutionWidgetLayout = nullptr;
        QLabel *syncModeLabel = nullptr;
        QRadioButton *rKeepLocal = nullptr;
        QRadioButton *cbSyncFromScratch = nullptr;
        QLabel *errorLabel = nullptr;
        QLabel *bottomLabel = nullptr;
    } _ui;

    bool _busy = false;
    bool _created = false;
    bool _localFolderValid = false;
    // Null until it is created; the page code must create it before showProgress or hideProgress
    // use it.
    QProgressIndicator *_progressIndicator = nullptr;
    QString _remoteFolder;
    QStringList _blacklist;
    // Both sizes start at -1, which no byte count can be.
    qint64 _remoteSize = -1;
    qint64 _selectedSize = -1;
    TallowinWizard *_wizard = nullptr;
    ElidedLabel *_filePathLabel = nullptr;
    // Holds a connection handle so that one connection can later be disconnected on its own,
    // without affecting the others.
    QMetaObject::Connection _overrideClearing;
    QString _checkedFolder;
    QUrl _checkedServerUrl;
    QString _checkedMessage;
};

} // namespace TWC
