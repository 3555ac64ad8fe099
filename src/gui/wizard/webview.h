#pragma once

#include <QSize>
#include <QWidget>

#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace TWC {

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;

namespace Ui {
class WebView;
}

// The embedded browser of the web login: an off-the-record profile of its own that marks its
// requests as the client's and catches the "vy" result URL, a progress bar and the view.
// Hosted by the wizard's web-view page and the re-login dialog.
class WebView : public QWidget
{
    Q_OBJECT

public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // The engine takes a custom scheme only before it starts: main() calls this before the
    // application object exists.
    static void registerScheme();
    // The Accept-Language the login pages get, from the system locale's name ("de_DE").
    static QByteArray acceptLanguage(const QString &localeName);

    void setUrl(const QUrl &url);
    QSize minimumSizeHint() const override;

signals:
    void urlCatched(QString user, QString pass, QString host);

private slots:
    void slotResizeToContents(const QSizeF &size);

private:
    void catchResult(const QString &user, const QString &pass, const QString &host);

    std::unique_ptr<Ui::WebView> _ui;
    QSize _contentsSize;
    QWebEngineView *_webview = nullptr;
    QWebEngineProfile *_profile = nullptr;
    WebEnginePage *_page = nullptr;
    WebViewPageUrlRequestInterceptor *_interceptor = nullptr;
    WebViewPageUrlSchemeHandler *_schemeHandler = nullptr;
};

} // namespace TWC
