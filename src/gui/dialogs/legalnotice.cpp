#include "dialogs/legalnotice.h"
#include "ui_legalnotice.h"

#include "config/theme.h"

#include <QEvent>

namespace TWC {

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui::LegalNotice)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);
    connect(_ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    customizeStyle();
}

LegalNotice::~LegalNotice()
{
    delete _ui;
}

void LegalNotice::changeEvent(QEvent *event)
{
    // Only these changes rebuild the text; every event then goes on to the base class.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    QString notice = tr("<p>Copyright 2026 The Ostriva Fenwyke Next developers<br />Copyright 2026 The Vantory developers</p>");
    // Room for a translated licence statement; the build details below carry the licence.
    notice += tr("");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();

    // Link colours are adjusted to the background before the text is set.
    Theme::replaceLinkColorStringBackgroundAware(notice);

    // Text can be selected and links open in the system's browser.
    _ui->notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextBrowserInteraction);
    _ui->notice->setText(notice);
    _ui->notice->setWordWrap(true);
    _ui->notice->setOpenExternalLinks(true);
}

} // namespace TWC

#include "moc_legalnotice.cpp"
