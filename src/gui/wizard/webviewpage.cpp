#include "wizard/webviewpage.h"

namespace TWC {

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
{
}

} // namespace TWC

#include "moc_webviewpage.cpp"
