#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace TWC {

// Catches the web login's result, a "vy" URL whose path names the server address, the login
// name and the app password. Owned by the web view, installed on its profile.
class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob *request) override;

    struct Result
    {
        QString user;
        QString password;
        QString server;
    };
    // The parts of a result URL, decoded; the server address always with a scheme.
    static Result parse(const QUrl &url);

signals:
    void urlCatched(QString user, QString pass, QString host);
};

} // namespace TWC
