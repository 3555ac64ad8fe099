#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace TWC {

// Asks what to do after a secure connection failed: another address, plain HTTP or a client
// certificate. The result code says which.
class TallowinConnectionMethodDialog : public QDialog
{
    Q_OBJECT

public:
    enum ConnectionMethod { Closed = 0, RetryWithoutTls, ClientSideTls, Back };
    Q_ENUM(ConnectionMethod)

    explicit TallowinConnectionMethodDialog(QWidget *parent = nullptr);

    void setFailedUrl(const QUrl &url);
    void setRetryWithoutTlsEnabled(bool enabled);

public slots:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    QLabel *_label = nullptr;
    QPushButton *_btnBack = nullptr;
    QPushButton *_btnNoTLS = nullptr;
    QPushButton *_btnClientSideTLS = nullptr;
};

} // namespace TWC
