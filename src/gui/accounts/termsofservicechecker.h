#pragma once

#include "account/account.h"

#include <QJsonDocument>
#include <QObject>

namespace TWC {

// Asks the server's terms-of-service app whether the account's user has accepted the terms.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged)

public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const;
    // Whether the last request failed: needToSign() is false then, although nothing was learnt.
    [[nodiscard]] bool requestFailed() const { return _requestFailed; }

public slots:
    // Each start sends one request and ends with one done().
    void start();

signals:
    void needToSignChanged();
    void done();

private slots:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
    bool _requestFailed = false;
};

} // namespace TWC
