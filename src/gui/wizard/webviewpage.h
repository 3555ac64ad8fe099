#pragma once

#include "wizard/abstractcredswizardpage.h"

#include <QSize>

namespace TWC {

class TallowinWizard;
class WebView;

// Page 6: the server's login page in the embedded browser. The login's result gives the
// login name, an app password and the server address; the page hands them on and the frame
// moves on once the controller has checked the connection.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    explicit WebViewPage(QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return false; }
    AbstractCredentials *createCredentials() const override;

    void setConnected();

signals:
    void connectToTWUrl(const QString &url);

private slots:
    void urlCatched(QString user, QString pass, QString host);

private:
    void initializeWebView();
    void resizeWizard();
    bool tryToSetWizardSize(int width, int height);

    TallowinWizard *_wizard = nullptr;
    WebView *_webView = nullptr;
    QString _user;
    QString _password;
    QSize _savedWizardSize;
};

} // namespace TWC
