#pragma once

#include "account/account.h"
#include "accounts/accountstate.h"

#include <QObject>
#include <QWidget>
#include <QString>
#include <QUrl>

namespace TWC {

// The hub between the application and its windows. The windows do not exist yet: every slot
// writes what it would show to the log, so that a run without them can still be followed.
// Owned by the Application; ends with it or after slotShutdown.
class tallowinGui : public QObject
{
    Q_OBJECT

public:
    explicit tallowinGui(QObject *parent = nullptr);
    ~tallowinGui() override;

    // Brings a top-level window to the front: shown normally, raised, activated. Nothing for a
    // null widget or one with a parent.
    static void raiseDialog(QWidget *widget);

    void createTray();
    void hideAndShowTray();

public slots:
    void slotComputeOverallSyncStatus();
    void slotTrayMessageIfServerUnsupported(const TWC::AccountPtr &account);
    void slotNeedToAcceptTermsOfService(TWC::AccountPtr account, TWC::AccountState::State state);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotNewAccountWizard();
    void slotToggleLogBrowser();
    void slotShutdown();

signals:
    void isShowingSettingsDialog();

private:
    QString _lastOverallStatus;
};

} // namespace TWC
