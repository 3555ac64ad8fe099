#pragma once

#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget)

class QProgressIndicator;

// What the terms page shows while the user accepts the terms in the browser: a countdown to
// the next check, a busy indicator while one runs, and the buttons to open or copy the link.
// It asks its owner to check (pollNow) and is told when the terms are still unsigned.
class TermsOfServiceCheckWidget : public QWidget
{
    Q_OBJECT

public:
    enum TermsStatus { Countdown = 1, Polling, LinkCopied };

    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);

    void start();
    void setTermsUrl(const QUrl &url) { _termsUrl = url; }
    void termsStillUnsigned();

signals:
    void pollNow();

public slots:
    void slotStyleChanged();

private slots:
    void slotPollTimerTimeout();
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void showStatus(TermsStatus status);
    void startSpinner();
    void stopSpinner(bool showStatus);
    void applyLogo();
    void applyStyle();

    struct Form
    {
        QLabel *logoLabel = nullptr;
        QLabel *label = nullptr;
        QLabel *statusLabel = nullptr;
        QWidget *progressHolder = nullptr;
        QHBoxLayout *progressLayout = nullptr;
        QPushButton *copyLinkButton = nullptr;
        QPushButton *openLinkButton = nullptr;
    } _ui;

    QTimer _pollTimer;
    QProgressIndicator *_progressIndicator = nullptr;
    int _statusUpdateSkipCount = 0;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _busy = false;
    QUrl _termsUrl;
};

} // namespace TWC
