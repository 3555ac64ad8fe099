/*
 * Builds a framed banner out of a caption label, a word-wrapped message label and a 24-pixel icon,
 * with 8-pixel gaps between them. setError, setWarning and setSuccess each apply a look (the icon
 * plus a style sheet coloured from the theme), then set the message and caption and emit their
 * signal. _kind records the last look, so that changeEvent can apply it again after a palette,
 * style or theme change. _updatingStyle stops the StyleChange sent by setStyleSheet from entering
 * updateStyle a second time.
 */
#include "widgets/wynsnackbar.h"

#include "theme/ostrivatheme.h"
#include "config/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScopedValueRollback>
#include <QSpacerItem>

namespace TWC {

namespace {

    // One theme object serves every banner for its colours and font colour.
    const OstrivaTheme theme;

    constexpr int iconSize = 24;
    constexpr int gap = 8;

} // namespace

wynSnackBar::wynSnackBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("wynSnackBar"));
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    policy.setRetainSizeWhenHidden(false);
    setSizePolicy(policy);
    setContentsMargins(0, 0, 0, 0);

    auto *layout = new QHBoxLayout;
    layout->setObjectName(QStringLiteral("wynSnackBarLayout"));
    layout->setContentsMargins(16, 15, 16, 15);
    layout->setSpacing(0);

    _captionLabel.setObjectName(QStringLiteral("wynSnackBarCaption"));
    _captionLabel.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // _caption and _message are still empty here, so both labels start blank.
    _captionLabel.setText(_caption);

    _messageLabel.setObjectName(QStringLiteral("wynSnackBarMessage"));
    _messageLabel.setText(_message);
    _messageLabel.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _messageLabel.setWordWrap(true);

    _iconLabel.setObjectName(QStringLiteral("wynSnackBarIcon"));
    _iconLabel.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _iconLabel.setFixedSize(iconSize, iconSize);

    layout->addWidget(&_captionLabel);
    // The fixed 8-pixel spacers provide the only gaps, since the layout spacing is 0.
    layout->addItem(new QSpacerItem(gap, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->addWidget(&_messageLabel);
    layout->addItem(new QSpacerItem(gap, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->addWidget(&_iconLabel);
    setLayout(layout);

    // A new banner has the error look until another kind is set.
    applyErrorLook();
}

wynSnackBar::~wynSnackBar() = default;

QString wynSnackBar::caption() const
{
    return _caption;
}

QString wynSnackBar::message() const
{
    return _message;
}

bool wynSnackBar::wordWrap() const
{
    return _messageLabel.wordWrap();
}

void wynSnackBar::clearMessage()
{
    _captionLabel.clear();
    _messageLabel.clear();
}

void wynSnackBar::setCaption(QString captionText)
{
    // An unchanged caption neither updates the label nor emits captionChanged.
    if (captionText == _caption) {
        return;
    }
    _caption = std::move(captionText);
    _captionLabel.setText(_caption);
    emit captionChanged(_caption);
}

void wynSnackBar::setError(QString errorMessage)
{
    applyErrorLook();
    setMessage(errorMessage);
    // The look is applied before the texts, and errorChanged is emitted last with the stored
    // message.
    setCaption(tr("Error"));
    emit errorChanged(_message);
}

void wynSnackBar::setWarning(QString warningMessage)
{
    applyWarningLook();
    setMessage(warningMessage);
    setCaption(tr("Warning"));
    emit warningChanged(_message);
}

void wynSnackBar::setSuccess(QString successMessage)
{
    applySuccessLook();
    setMessage(successMessage);
    setCaption(tr("Success"));
    emit successChanged(_message);
}

void wynSnackBar::setWordWrap(bool on)
{
    _messageLabel.setWordWrap(on);
}

void wynSnackBar::setMessage(const QString &message)
{
    // Unlike setCaption, this always sets the label and emits nothing itself.
    _message = message;
    _messageLabel.setText(_message);
}

void wynSnackBar::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The colours come from the theme, which follows the dark mode.
        applyLook(static_cast<Kind>(_kind));
        break;
    default:
        break;
    }
    QFrame::changeEvent(event);
}

void wynSnackBar::applyLook(Kind kind)
{
    switch (kind) {
    case WarningKind:
        applyWarningLook();
        break;
    case SuccessKind:
        applySuccessLook();
        break;
    case ErrorKind:
        applyErrorLook();
        break;
    }
}

void wynSnackBar::applyErrorLook()
{
    _kind = ErrorKind;
    // The resource path goes through Theme::hidpiFileName with this widget, which decides the
    // high-DPI file to load.
    _iconLabel.setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/wyn/wyn-snackbar-error.svg"), this)));
    updateStyle(QColor(theme.errorColor()));
}

void wynSnackBar::applyWarningLook()
{
    _kind = WarningKind;
    _iconLabel.setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/wyn/wyn-snackbar-warning.svg"), this)));
    updateStyle(QColor(theme.warningColor()));
}

void wynSnackBar::applySuccessLook()
{
    _kind = SuccessKind;
    _iconLabel.setPixmap(QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/wyn/wyn-snackbar-success.svg"), this)));
    updateStyle(QColor(theme.successColor()));
}

void wynSnackBar::updateStyle(const QColor &color)
{
    // Setting the style sheet sends a StyleChange, which would apply the look again.
    if (_updatingStyle) {
        return;
    }
    // The flag is reset when the function returns, including on the early paths inside
    // setStyleSheet.
    const QScopedValueRollback guard(_updatingStyle, true);

    QColor background = color;
    // An alpha of 0.2 gives alpha() = 51, so the fill is the theme colour at about a fifth of full
    // opacity, while the border uses the colour at full strength.
    background.setAlphaF(0.2F);
    const QColor text(theme.fontColor());
    // The labels lie on the banner's own background: no border, padding or fill of their own.
    const QString style = QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;background-color: rgba(%2, %3, %4, %5); color: %6;}"
                                         "QLabel {border: 0px none; padding: 0px; background-color: transparent; color: %6;}"
                                         "QLabel#wynSnackBarCaption {font-weight: bold;}")
                              .arg(color.name())
                              .arg(background.red())
                              .arg(background.green())
                              .arg(background.blue())
                              .arg(background.alpha())
                              .arg(text.name());
    setStyleSheet(style);
}

} // namespace TWC

#include "moc_wynsnackbar.cpp"
