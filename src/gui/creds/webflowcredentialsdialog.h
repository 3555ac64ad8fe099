#pragma once

#include "creds/flow2auth.h"

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace TWC {

class Account;
class Flow2AuthWidget;
class WebView;

// The window in which the user logs in again after the server refused an account's app
// password: the browser login or the embedded web view, with a line that says why above it.
// Made by the web-flow credentials, shown without a parent; they delete it once it closed, and
// close it when they go themselves (with their account).
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    void setInfo(const QString &text);

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

public slots:
    void slotFlow2AuthResult(TWC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotShowSettingsDialog();
    // Escape: ends the login as closing the window does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool _useFlow2;
    Flow2AuthWidget *_flow2AuthWidget = nullptr;
    WebView *_webView = nullptr;
    QLabel *_errorLabel = nullptr;
    QLabel *_infoLabel = nullptr;
    QVBoxLayout *_layout = nullptr;
    QVBoxLayout *_containerLayout = nullptr;
};

} // namespace TWC
