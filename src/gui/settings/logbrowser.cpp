#include "settings/logbrowser.h"

namespace TWC {

LogBrowser::LogBrowser(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
}

LogBrowser::~LogBrowser() = default;

} // namespace TWC

#include "moc_logbrowser.cpp"
