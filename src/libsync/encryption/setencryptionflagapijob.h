#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>

namespace TWC {

// Marks a folder as end-to-end encrypted on the server (PUT "encrypted/<file id>") or clears
// the mark (DELETE). Reports with exactly one of its two signals and deletes itself.
class TWC_SYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    // The HTTP status, or 0 when no complete answer arrived; never 200.
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

} // namespace TWC
