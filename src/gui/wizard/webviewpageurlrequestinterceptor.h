#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace TWC {

// Marks the web view's own top-level requests as API requests, so that the server serves its
// login pages to the client; requests started by a document go out unchanged. Owned by the
// web view, installed on its profile.
class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace TWC
