#pragma once

#include "wizard/abstractcredswizardpage.h"

namespace TWC {

// The embedded web login in its least form: the browser login replaces it, so it never
// completes and makes no credentials.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT

public:
    explicit WebViewPage(QWidget *parent = nullptr);

    AbstractCredentials *createCredentials() const override { return nullptr; }
    bool isComplete() const override { return false; }
    void setConnected() { }

signals:
    void connectToTWUrl(const QString &url);
};

} // namespace TWC
