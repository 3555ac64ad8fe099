/*
 * Lays out and paints the rows of the folder list and answers where their parts lie. `sizeHint`
 * and `paint` share one vertical layout: a title line under a margin of half the title height, two
 * text lines each after a quarter-line margin, then one rounded box for each non-empty message
 * list. The static `moreButtonRect` and `messagesRect` rebuild the base height from the theme font
 * alone, so callers can hit-test without a style option. `editorEvent` records the pointer
 * position and the pressed index, and `paintMoreButton` reads them to draw the hover and pressed
 * looks. The add-folder row has its own painter, and sub-folder and loading rows are left to the
 * base delegate.
 */
#include "settings/folderstatusdelegate.h"

#include "config/theme.h"
#include "settings/folderstatusmodel.h"
#include "theme/buttonstyle.h"
#include "theme/ostrivatheme.h"
#include "theme/wynstyle.h"
#include "tray/iconutils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>

namespace TWC {

namespace {
    // Every folder row's bar is drawn by one style, whatever the application's style is.
    QStyle *const progressBarStyle = QStyleFactory::create(QStringLiteral("Fusion"));

    // Copies the given font, keeping its family, and replaces only the weight (the theme's
    // semi-bold) and the pixel size (the theme's title size).
    QFont titleFont(const QFont &font)
    {
        const OstrivaTheme theme;
        QFont f = font;
        f.setWeight(static_cast<QFont::Weight>(theme.fontWeightSemiBoldValue()));
        f.setPixelSize(theme.titleFontPixelSize());
        return f;
    }

    // Same as `titleFont` but only the pixel size changes, to the theme's normal size; the weight
    // of the incoming font is kept.
    QFont baseFont(const QFont &font)
    {
        QFont f = font;
        f.setPixelSize(OstrivaTheme().fontPixelSize());
        return f;
    }

    // Height of a folder row with no message boxes. It matches `paint`: title margin, title, then
    // margin, line, margin, line, margin. With a title height of 20 and a line height of 16: 10 +
    // 20 + 4 + 16 + 4 + 16 + 4 = 74.
    int folderRowBaseHeight(const QFontMetrics &fm, const QFontMetrics &titleFm)
    {
        const int titleMargin = titleFm.height() / 2;
        const int margin = fm.height() / 4;
        return titleMargin + titleFm.height() + margin + fm.height() + margin + fm.height() + margin;
    }

    // Each string is measured on its own at the given width and the heights are added, so every
    // message starts on a new line. Two one-line messages count as two lines even when both would
    // fit on one.
    int wrappedHeight(const QFontMetrics &fm, const QStringList &texts, int width)
    {
        int h = 0;
        for (const auto &text : texts) {
            h += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
        }
        return h;
    }

    // Cuts the text with an ellipsis on the right to the rectangle's width, then mirrors the
    // rectangle inside the row for right-to-left layouts before drawing.
    void drawElidedLine(QPainter *painter, const QStyleOptionViewItem &option, const QFontMetrics &fm, const QFont &font,
        const QString &text, const QRect &rect)
    {
        const auto elided = fm.elidedText(text, Qt::ElideRight, rect.width());
        painter->setFont(font);
        painter->drawText(QStyle::visualRect(option.direction, option.rect, rect), Qt::AlignLeft, elided);
    }
}

FolderStatusDelegate::FolderStatusDelegate()
{
    // The icon is built once here and rebuilt by `slotStyleChanged`, so a style change picks up
    // the colour-aware variant.
    updateMoreIcon();
}

void FolderStatusDelegate::slotStyleChanged()
{
    updateMoreIcon();
}

void FolderStatusDelegate::updateMoreIcon()
{
    _moreIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/wyn/wyn-more.svg"), QSize(128, 128));
}

QString FolderStatusDelegate::addFolderTitle()
{
    // Also used by the account page, which needs the same wording that is painted.
    return tr("Add Folder Sync");
}

QString FolderStatusDelegate::addFolderSubtitle()
{
    return tr("Synchronize any other local folder with your %1").arg(Theme::instance()->appNameGUI());
}

// Derived from two metrics of the application style. For example, a large-icon size of 32 and a
// menu-scroller height of 8 give a 24-pixel icon.
int FolderStatusDelegate::moreButtonIconSize()
{
    const auto *style = QApplication::style();
    return style->pixelMetric(QStyle::PM_LargeIconSize) - style->pixelMetric(QStyle::PM_MenuScrollerHeight);
}

QRect FolderStatusDelegate::moreButtonRect(QRect within, Qt::LayoutDirection direction)
{
    // Uses only the theme's font family, not the row's font, so the result depends only on
    // `within` and `direction` and callers can compute it without a style option.
    const QFont font(OstrivaTheme().fontFamily());
    const auto tFont = titleFont(font);
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(tFont);
    // Cutting the height to the base height centres the button on the top part of the row, not on
    // the whole row including its message boxes.
    within.setHeight(folderRowBaseHeight(fm, titleFm));

    const int e = moreButtonIconSize();
    QStyleOptionButton opt;
    opt.rect.setSize(QSize(e, e));
    // Asks the application style for the round-button size that wraps an e×e icon.
    const QSize size = QApplication::style()->sizeFromContents(RoundButtonContents, &opt, QSize(e, e), nullptr);
    // The button is inset from the right edge by half a title height and centred vertically. For
    // example, with `within` spanning 0..299 by 0..73, a title height of 20 and a 32×32 button, it
    // sits at (258, 21).
    const QRect r(QPoint(within.right() - titleFm.height() / 2 - size.width(), within.top() + within.height() / 2 - size.height() / 2),
        size);
    return QStyle::visualRect(direction, within, r);
}

// Rectangle below the base part of a folder row, where the message boxes begin.
QRect FolderStatusDelegate::messagesRect(QRect within)
{
    const QFont font(OstrivaTheme().fontFamily());
    within.setTop(within.top() + folderRowBaseHeight(QFontMetrics(font), QFontMetrics(titleFont(font))));
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFont font = baseFont(option.font);
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(titleFont(font));

    if (index.data(FolderStatusModel::AddFolderRole).toBool()) {
        QStyleOptionButton opt;
        // Copies only the `QStyleOption` base part of the view item option (state, rect, palette,
        // direction) into the button option.
        static_cast<QStyleOption &>(opt) = option;
        opt.text = addFolderSubtitle();
        const QFontMetrics buttonFm(QApplication::font("QPushButton"));
        const auto contents = buttonFm.size(Qt::TextSingleLine, opt.text);
        // The add-folder row is as large as a push button holding the subtitle in the button font,
        // plus one title line for the title above it.
        auto size = QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, nullptr);
        size.rheight() += titleFm.height();
        return size;
    }
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->itemKind(index) != FolderStatusModel::ItemKind::FolderItem) {
        return QStyledItemDelegate::sizeHint(option, index);
    }

    int h = folderRowBaseHeight(fm, titleFm);
    const int titleMargin = titleFm.height() / 2;
    const int margin = fm.height() / 4;
    // Falls back to `option.rect` when no widget is given. The wrap width is kept at least 1, so a
    // very narrow view still measures the text.
    const int w = option.widget ? option.widget->width() : option.rect.width();
    const int width = qMax(1, w - titleMargin - 3 * margin);
    // Same order and condition as the boxes in `paint`; each non-empty list adds 3 margins plus
    // its wrapped height (2 inside the box, 1 below it).
    for (const int role : { FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole, FolderStatusModel::InfoMessagesRole }) {
        const auto texts = index.data(role).toStringList();
        if (!texts.isEmpty()) {
            h += 3 * margin + wrappedHeight(fm, texts, width);
        }
    }
    // Only a height is reported; the width is 0.
    return { 0, h };
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    opt.font = baseFont(option.font);
    // Lets the base delegate draw the background and selection first, with the theme-sized font,
    // before the custom content is painted on top.
    QStyledItemDelegate::paint(painter, opt, index);

    if (index.data(FolderStatusModel::AddFolderRole).toBool()) {
        paintAddFolderRow(painter, opt);
        return;
    }
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->itemKind(index) != FolderStatusModel::ItemKind::FolderItem) {
        return;
    }

    const OstrivaTheme theme;
    const QFont font = opt.font;
    const QFont tFont = titleFont(font);
    const QFontMetrics fm(font);
    const QFontMetrics titleFm(tFont);
    const int titleMargin = titleFm.height() / 2;
    const int margin = fm.height() / 4;

    const auto statusIcon = index.data(FolderStatusModel::StatusIconRole).value<QIcon>();
    const auto title = index.data(FolderStatusModel::TitleRole).toString();
    const auto localPath = index.data(FolderStatusModel::LocalPathRole).toString();
    const auto conflicts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    const auto errors = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    const auto infos = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    const auto overallText = index.data(FolderStatusModel::OverallTextRole).toString();
    const auto itemText = index.data(FolderStatusModel::ItemTextRole).toString();
    const bool connected = index.data(FolderStatusModel::ConnectedRole).toBool();
    const auto syncText = index.data(FolderStatusModel::SyncTextRole).toString();

    // All rectangles are built left-to-right here and mirrored one by one with `visualRect` when
    // drawn.
    const QRect r = option.rect;
    QRect titleRect = r;
    titleRect.setTop(r.top() + titleMargin);
    titleRect.setBottom(titleRect.top() + titleFm.height());
    titleRect.setRight(r.right() - titleMargin);
    QRect line1 = titleRect;
    line1.setTop(titleRect.bottom() + margin);
    line1.setBottom(line1.top() + fm.height());
    QRect line2 = line1;
    line2.setTop(line1.bottom() + margin);
    line2.setBottom(line2.top() + fm.height());
    // The 24-pixel status icon starts at the title margin and is moved 4 pixels down. Text columns
    // start one title margin to the right of it.
    QRect iconRect(r.left() + titleMargin, r.top() + titleMargin, 24, 24);
    iconRect.translate(0, 4);
    const int textLeft = iconRect.right() + titleMargin;
    titleRect.setLeft(textLeft);
    line1.setLeft(textLeft);
    line2.setLeft(textLeft);

    // Left-aligned texts start at the right edge of their mirrored rectangles in a right-to-left row.
    painter->save();
    painter->setLayoutDirection(option.direction);
    // A disconnected account shows the icon in its disabled mode.
    statusIcon.paint(painter, QStyle::visualRect(option.direction, r, iconRect), Qt::AlignCenter,
        connected ? QIcon::Normal : QIcon::Disabled);

    // Picks the palette group from the row state: Disabled wins over Inactive, and Active is the
    // default.
    QPalette::ColorGroup group = QPalette::Active;
    if (!(option.state & QStyle::State_Enabled)) {
        group = QPalette::Disabled;
    } else if (!(option.state & QStyle::State_Active)) {
        group = QPalette::Inactive;
    }
    painter->setPen(option.palette.color(group, option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));

    drawElidedLine(painter, option, titleFm, tFont, title, titleRect);
    // While a sync reports progress, the sync text and local path are not drawn. The bar and the
    // overall text take their place in the same two lines.
    const bool showProgress = !overallText.isEmpty() || !itemText.isEmpty();
    if (!showProgress) {
        drawElidedLine(painter, option, fm, font, syncText, line1);
        drawElidedLine(painter, option, fm, font, localPath, line2);
    }

    // Message boxes stack from just below the second line; each box moves `h` to its bottom plus
    // one margin.
    int h = qMax(line1.bottom(), line2.bottom()) + margin;
    // Each box spans from the icon's left edge to the right margin and is filled with the colour
    // at 20% opacity, with a border in full colour. The texts are drawn in the normal text colour,
    // one wrapped block per string, with the same heights that `wrappedHeight` adds up.
    auto drawTextBox = [&](const QStringList &texts, const QColor &color) {
        QRect box = line2;
        box.setLeft(iconRect.left());
        box.setTop(h);
        box.setRight(r.right() - titleMargin);
        const int textWidth = qMax(1, box.width() - 2 * margin);
        box.setHeight(2 * margin + wrappedHeight(fm, texts, textWidth));
        painter->save();
        QColor fill = color;
        fill.setAlphaF(0.2f);
        painter->setBrush(fill);
        painter->setPen(color);
        painter->drawRoundedRect(QStyle::visualRect(option.direction, r, box), 4, 4);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->setFont(font);
        int y = box.top() + margin;
        for (const auto &text : texts) {
            const int textHeight = fm.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, text).height();
            const QRect textRect(box.left() + margin, y, textWidth, textHeight);
            painter->drawText(QStyle::visualRect(option.direction, r, textRect), Qt::AlignLeft | Qt::TextWordWrap, text);
            y += textHeight;
        }
        painter->restore();
        h = box.bottom() + margin;
    };
    // Order is conflicts, errors, then infos, the same as in `sizeHint`, so the reserved height
    // matches the boxes drawn.
    if (!conflicts.isEmpty()) {
        drawTextBox(conflicts, QColor(theme.warningColor()));
    }
    if (!errors.isEmpty()) {
        drawTextBox(errors, QColor(theme.errorColor()));
    }
    if (!infos.isEmpty()) {
        drawTextBox(infos, QColor(theme.infoColor()));
    }

    if (showProgress) {
        const int percent = index.data(FolderStatusModel::OverallPercentRole).toInt();
        // The bar runs from the text column to the more button. For example, with `r.right()` 399,
        // a title margin 10, a button width 32 and `textLeft` 44, the width is 313, drawn as 313 −
        // 2 margins wide.
        const int barWidth = r.right() - titleMargin - moreButtonRect(r, option.direction).width() - textLeft;
        QFont progressFont = opt.font;
        progressFont.setPixelSize(theme.fontPixelSize());
        progressFont.setWeight(static_cast<QFont::Weight>(theme.fontWeightNormalValue()));
        painter->save();
        // The bar is 12 pixels high and starts at the top of the first text line. The overall text
        // goes one margin below it.
        const QRect barRect(textLeft, line1.top(), barWidth - 2 * margin, 12);
        QStyleOptionProgressBar bar;
        bar.state = QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent;
        bar.rect = QStyle::visualRect(option.direction, r, barRect);
        bar.palette.setColor(QPalette::Base, QColor(theme.dialogBackgroundColor()));
        bar.palette.setColor(QPalette::Highlight, QColor(theme.progressBarColor()));
        // Always drawn by the shared Fusion style, with the theme's colours placed in the palette.
        progressBarStyle->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

        QRect textRect = barRect;
        textRect.setTop(barRect.bottom() + margin);
        // The text line is as tall as one measured line of text in the row font.
        textRect.setHeight(fm.boundingRect(tr("File")).height());
        painter->setFont(progressFont);
        painter->drawText(QStyle::visualRect(option.direction, r, textRect), Qt::AlignLeft | Qt::AlignVCenter, overallText);
        painter->restore();
    }

    // The painter is restored before the button is drawn, so the button sees the caller's painter
    // state and not the row's pen and layout direction.
    painter->restore();
    paintMoreButton(painter, option, index);
}

void FolderStatusDelegate::paintAddFolderRow(QPainter *painter, const QStyleOptionViewItem &option) const
{
    const OstrivaTheme theme;
    QFont tFont = option.font;
    tFont.setWeight(static_cast<QFont::Weight>(theme.fontWeightSemiBoldValue()));
    tFont.setPixelSize(theme.largeFontPixelSize());
    // `am` is half the height of the large title font and `sm` a quarter of the body font's
    // height. They play the roles of the title margin and line margin of a folder row.
    const int am = QFontMetrics(tFont).height() / 2;
    const QFont subFont = option.font;
    const int sm = QFontMetrics(subFont).height() / 4;
    const QRect r = option.rect;

    QRect iconRect;
    iconRect.setTop(r.top() + am);
    // The icon is a square whose side is the theme's add-folder button height, measured from its
    // top.
    iconRect.setBottom(iconRect.top() + theme.addFolderButtonHeight());
    iconRect.setLeft(r.left() + am);
    iconRect.setWidth(iconRect.height());
    // The title fills the icon's height less one `sm`. The subtitle sits one `sm` below it and is
    // 4 `sm` high.
    QRect titleRect(QPoint(iconRect.right() + am, iconRect.top()), QPoint(r.right() - am, iconRect.bottom() - sm));
    QRect subRect(QPoint(iconRect.right() + am, titleRect.bottom() + sm), QPoint(r.right() - am, titleRect.bottom() + sm + 4 * sm));

    painter->save();
    // The artwork is drawn in the text colour, so that it stays visible on a dark background.
    const auto image = Ui::IconUtils::drawSvgWithCustomFillColor(theme.addLiveBackupIcon(), QColor(theme.fontColor()), nullptr, iconRect.size());
    // Only the horizontal position is mirrored; the top comes straight from `iconRect`.
    painter->drawImage(QPoint(QStyle::visualRect(option.direction, r, iconRect).left(), iconRect.top()), image);
    drawElidedLine(painter, option, QFontMetrics(tFont), tFont, addFolderTitle(), titleRect);
    drawElidedLine(painter, option, QFontMetrics(subFont), subFont, addFolderSubtitle(), subRect);
    painter->restore();
}

void FolderStatusDelegate::paintMoreButton(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect buttonRect = moreButtonRect(option.rect, option.direction);
    QStyleOptionButton button;
    // The button drops the row's selection, focus and hover flags, so it does not take on the
    // row's highlight. Hover comes only from the pointer position.
    button.state = option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    button.state |= QStyle::State_Raised;
    // A pointer position of (-1, -1), set after the options menu closes, is never inside the
    // rectangle, so the button stops looking hovered.
    if (buttonRect.contains(_lastMousePos)) {
        button.state |= QStyle::State_MouseOver;
    }
    // Looks pressed only while enabled, hovered, and the pressed row is this one.
    if ((button.state & QStyle::State_Enabled) && (button.state & QStyle::State_MouseOver) && _pressedIndex == index) {
        button.state |= QStyle::State_Sunken;
    }
    button.rect = buttonRect;
    button.icon = _moreIcon;
    const int e = moreButtonIconSize();
    button.iconSize = QSize(e, e);
    // A temporary widget carries only the `buttonStyle` property into `drawControl`, which selects
    // the more-options look without a real button widget.
    QWidget styled;
    styled.setProperty("buttonStyle", QVariant::fromValue(static_cast<int>(ButtonStyleName::MoreOptions)));
    QApplication::style()->drawControl(RoundButtonElement, &button, painter, &styled);
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        // Only events from a view are tracked; others go straight to the base delegate.
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            auto *me = static_cast<QMouseEvent *>(event);
            const QPoint pos = me->position().toPoint();
            QModelIndex pressed;
            // The pressed index is set only while a mouse button is held. A move with no button
            // down clears it, and the viewport is repainted only when it changes.
            if (me->buttons()) {
                pressed = view->indexAt(pos);
            }
            if (_pressedIndex != pressed) {
                _pressedIndex = pressed;
                view->viewport()->update();
            }
            _lastMousePos = pos;
            // The hover index is updated on every move inside the button. Leaving the button
            // clears it once, so a stale hover is repainted away.
            if (moreButtonRect(option.rect, option.direction).contains(pos)) {
                _hoveredButtonIndex = index;
                view->viewport()->update();
            } else if (_hoveredButtonIndex.isValid()) {
                _hoveredButtonIndex = QModelIndex();
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        // A release clears the pressed row without a repaint; the release goes on to the base
        // delegate.
        _pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace TWC

#include "moc_folderstatusdelegate.cpp"
