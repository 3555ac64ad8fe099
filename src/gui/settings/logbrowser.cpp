/*
 * A non-modal dialog that explains logging to the temporary folder, lets the user switch it on or
 * off and opens that folder. The check box stores the choice in the config file and switches the
 * shared Logger at once. The folder button creates the folder if needed before handing it to the
 * desktop. Geometry is restored from the config file when the dialog is built and saved again
 * whenever it closes.
 */
#include "settings/logbrowser.h"

#include "config/configfile.h"
#include "config/logger.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace TWC {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    // Removes the title bar's context-help button; the dialog offers no help text.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *mainLayout = new QVBoxLayout(this);

    auto *label = new QLabel(tr("The client can write debug logs to a temporary folder. "
                                "These logs are very helpful for diagnosing problems.\n"
                                "Since log files can get large, the client will start a new one for each sync "
                                "run and compress older ones. It will also delete log files after a couple "
                                "of hours to avoid consuming too much disk space.\n"
                                "If enabled, logs will be written to %1")
                                 .arg(Logger::temporaryFolderLogDirPath()));
    label->setObjectName(QStringLiteral("explanationLabel"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(label);

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"));
    enableLoggingButton->setObjectName(QStringLiteral("enableLoggingButton"));
    // Set before the toggled signal is connected, so showing the stored value neither writes it
    // back nor touches the logger.
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    mainLayout->addWidget(enableLoggingButton);

    label = new QLabel(tr("This setting persists across client restarts.\n"
                          "Note that using any logging command line options will override this setting."));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(label);

    auto *openFolderButton = new QPushButton(tr("Open folder"));
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, &LogBrowser::openTemporaryLogFolder);
    mainLayout->addWidget(openFolderButton);

    mainLayout->addStretch();

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Routes the Close button through QWidget::close so closeEvent runs and the geometry gets
    // saved.
    connect(buttonBox->button(QDialogButtonBox::Close), &QAbstractButton::clicked, this, &QWidget::close);
    mainLayout->addWidget(buttonBox);

    setModal(false);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(QStringLiteral("F12")));
    // F12 closes the window; the action is added to the dialog, so the shortcut works only while
    // this window is active.
    connect(showLogWindow, &QAction::triggered, this, &QWidget::close);
    addAction(showLogWindow);

    // Restored last, once the layout is complete, so the saved geometry applies to the finished
    // dialog.
    ConfigFile().restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::closeEvent(QCloseEvent *event)
{
    // Runs on every close, whether from the Close button or F12, before the base class handles the
    // event.
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // The choice is stored first in either direction, so it holds for the next start even when
    // file logging is already running.
    ConfigFile().setAutomaticLogDir(enabled);

    auto *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // When the logger already writes to a file, that logging is left as it is; only otherwise is
    // the temporary folder set up and a log file with a fixed name opened in it.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("doduvozired.log"), Logger::Log);
    }
}

void LogBrowser::openTemporaryLogFolder()
{
    const auto path = Logger::temporaryFolderLogDirPath();
    // The folder may not exist yet; it is created first so the desktop is handed an existing
    // folder.
    if (!QDir(path).exists()) {
        QDir().mkpath(path);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace TWC

#include "moc_logbrowser.cpp"
