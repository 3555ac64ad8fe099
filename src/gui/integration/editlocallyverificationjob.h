#pragma once

#include "accounts/accountstate.h"

#include <QObject>
#include <QString>

namespace TWC {

// Asks the server whether an edit-locally link's token is valid for its path. Owned by the
// manager, which releases it (deferred) once it reported `error` or `finished`.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT

public:
    EditLocallyVerificationJob(const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent = nullptr);

    static bool isTokenValid(const QString &token);
    static bool isRelPathValid(const QString &relPath);

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();

public slots:
    void start();

private slots:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace TWC
