/*
 * Builds a fixed-size modal dialog with a message and three buttons, one for each way to go on
 * after a secure connection failed. Each button ends the dialog through done() with a
 * ConnectionMethod value, so the caller reads the choice from the exec() result. Closing the
 * window rejects the dialog, which returns 0, the same value as Closed. setFailedUrl and
 * setRetryWithoutTlsEnabled change the text and the HTTP option before the dialog is shown.
 */
#include "wizard/tallowinconnectionmethoddialog.h"

#include "utility.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

TallowinConnectionMethodDialog::TallowinConnectionMethodDialog(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("TWC__TallowinConnectionMethodDialog"));
    setWindowTitle(tr("Connection failed"));
    // The size is fixed, so the word-wrapped label has to fit the 367 by 208 area.
    setFixedSize(367, 208);
    auto *layout = new QVBoxLayout(this);
    _label = new QLabel(tr("<html><head/><body><p>Failed to connect to the secure server address specified. "
                           "How do you wish to proceed?</p></body></html>"),
        this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setWordWrap(true);
    layout->addWidget(_label);
    // Adds the buttons in the order they are called, which gives their order from top to bottom.
    // With autoDefault off, Enter does not press whichever button has focus.
    auto button = [this, layout](const char *name, const QString &text) {
        auto *pushButton = new QPushButton(text, this);
        pushButton->setObjectName(QLatin1String(name));
        pushButton->setAutoDefault(false);
        layout->addWidget(pushButton);
        return pushButton;
    };
    _btnBack = button("btnBack", tr("Select a different URL"));
    _btnNoTLS = button("btnNoTLS", tr("Retry unencrypted over HTTP (insecure)"));
    _btnClientSideTLS = button("btnClientSideTLS", tr("Configure client-side TLS certificate"));
    connect(_btnNoTLS, &QPushButton::clicked, this, &TallowinConnectionMethodDialog::returnNoTLS);
    connect(_btnClientSideTLS, &QPushButton::clicked, this, &TallowinConnectionMethodDialog::returnClientSideTLS);
    connect(_btnBack, &QPushButton::clicked, this, &TallowinConnectionMethodDialog::returnBack);
}

// Replaces the generic message set in the constructor. The address goes through Utility::escape
// before it is placed in the HTML text.
void TallowinConnectionMethodDialog::setFailedUrl(const QUrl &url)
{
    _label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. "
                       "How do you wish to proceed?</p></body></html>")
                        .arg(Utility::escape(url.toDisplayString())));
}

// Disabled, the HTTP button stays visible but cannot be pressed, so RetryWithoutTls cannot be
// returned.
void TallowinConnectionMethodDialog::setRetryWithoutTlsEnabled(bool enabled)
{
    _btnNoTLS->setEnabled(enabled);
}

void TallowinConnectionMethodDialog::returnNoTLS()
{
    // Ends exec() with 1 (RetryWithoutTls); the other two buttons return 2 and 3.
    done(RetryWithoutTls);
}

void TallowinConnectionMethodDialog::returnClientSideTLS()
{
    done(ClientSideTls);
}

void TallowinConnectionMethodDialog::returnBack()
{
    done(Back);
}

} // namespace TWC

#include "moc_tallowinconnectionmethoddialog.cpp"
