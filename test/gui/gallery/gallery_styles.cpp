/*
 * Renders the brand style's controls and the theme's icons for the gallery. Each renderer fills a
 * layout, wraps it in a themed background widget through page(), applies the given style to that
 * widget and all its children through dress(), and saves it. A std::unique_ptr owns each page
 * widget, and Qt parenting makes that widget own everything in its layout. Button states are
 * forced by OR-ing QStyle flags into the style option at paint time rather than produced by real
 * input. renderStyles keeps one wynStyle on its stack for the renderers that take it; the progress
 * indicators and the icons are saved without it.
 */
#include "gallery.h"

#include "theme/buttonstyle.h"
#include "widgets/linkbutton.h"
#include "theme/ostrivatheme.h"
#include "widgets/qprogressindicator.h"
#include "theme/wynfileiconprovider.h"
#include "widgets/wynsnackbar.h"
#include "theme/wynstyle.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace TWC::Gallery {

namespace {

    // One theme object at namespace scope supplies the background and text colours to page() and
    // the progress indicators.
    const OstrivaTheme theme;

    // The states a button shows, forced so that they render without a mouse or keyboard.
    struct ButtonState
    {
        // The name is both the button's text and the caption under each round button.
        const char *name;
        // These flags are ORed into the style option when painting, on top of whatever the widget
        // itself reports.
        QStyle::State state;
        // The Disabled entry has no extra flags; its look comes only from setEnabled(false).
        bool enabled;
    };

    // Pressed pairs Sunken with MouseOver, as a pressed button is under the pointer. Focused adds
    // KeyboardFocusChange, so a style that draws focus only after keyboard navigation still shows
    // it.
    const ButtonState buttonStates[] = {
        { "Normal", QStyle::State_None, true },
        { "Hovered", QStyle::State_MouseOver, true },
        { "Pressed", QStyle::State_Sunken | QStyle::State_MouseOver, true },
        { "Focused", QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange, true },
        { "Disabled", QStyle::State_None, false },
    };

    // A push button painted in a state of the gallery's choosing.
    class StatePushButton : public QPushButton
    {
    public:
        // The forced state is fixed at construction and used on every paint.
        StatePushButton(const QString &text, QStyle::State state)
            : QPushButton(text)
            , _state(state)
        {
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            // The QPushButton paint path is redone here so the forced flags can be added to the
            // option before the style draws it.
            QStylePainter painter(this);
            QStyleOptionButton option;
            initStyleOption(&option);
            // The flags are ORed rather than assigned, so flags filled by initStyleOption, such as
            // Enabled, are kept alongside the forced ones.
            option.state |= _state;
            painter.drawControl(QStyle::CE_PushButton, option);
        }

    private:
        QStyle::State _state;
    };

    // The round icon button of the folder list.
    class RoundButton : public QWidget
    {
    public:
        // A plain QWidget that draws itself through the style's custom RoundButtonElement; the
        // buttonStyle property set to MoreOptions is how the style is told which look to use.
        RoundButton(QStyle::State state, bool enabled)
            : _state(state)
        {
            setEnabled(enabled);
            setProperty("buttonStyle", QVariant::fromValue(MoreOptions));
            // The SVG is drawn once into a transparent 16×16 pixmap, and the icon built from that
            // pixmap is reused on every paint.
            QPixmap pixmap(16, 16);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            QSvgRenderer(QStringLiteral(":/client/theme/wyn/wyn-more.svg")).render(&painter);
            painter.end();
            _icon = QIcon(pixmap);
        }

        // The style's RoundButtonContents measure gives the size, which is never allowed below
        // 32×32.
        QSize sizeHint() const override
        {
            QStyleOptionButton option = this->option();
            return style()->sizeFromContents(RoundButtonContents, &option, option.iconSize, this).expandedTo(QSize(32, 32));
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            const QStyleOptionButton option = this->option();
            style()->drawControl(RoundButtonElement, &option, &painter, this);
        }

    private:
        // Builds the option shared by sizeHint and paintEvent: a square of the widget's shorter
        // side, centred. For a 40×32 widget the side is 32 and the rect starts at (4, 0).
        QStyleOptionButton option() const
        {
            QStyleOptionButton option;
            option.initFrom(this);
            const int side = qMin(width(), height());
            option.rect = QRect((width() - side) / 2, (height() - side) / 2, side, side);
            option.state |= _state;
            option.icon = _icon;
            option.iconSize = QSize(16, 16);
            return option;
        }

        QStyle::State _state;
        QIcon _icon;
    };

    // The program installs the brand style on the application; here it dresses only the
    // widgets of this page.
    void dress(QWidget *widget, QStyle *style)
    {
        // findChildren searches recursively, so grandchildren get the style too; widgets added
        // after this call are not covered, which is why every caller dresses only after page() has
        // taken a fully filled layout.
        widget->setStyle(style);
        for (QWidget *child : widget->findChildren<QWidget *>()) {
            child->setStyle(style);
        }
    }

    QWidget *page(QLayout *layout)
    {
        // The caller owns the returned widget; setLayout reparents every widget already in the
        // layout to it.
        auto *widget = new QWidget;
        // Without auto-fill, the Window colour set below would not be painted behind the children.
        widget->setAutoFillBackground(true);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, QColor(theme.dialogBackgroundColor()));
        palette.setColor(QPalette::WindowText, QColor(theme.fontColor()));
        widget->setPalette(palette);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        widget->setLayout(layout);
        return widget;
    }

    void renderButtons(const Page &gallery, QStyle *style)
    {
        // One page per scheme, each showing the five forced states in a row; the scheme goes into
        // the same buttonStyle property the style reads.
        for (const ButtonStyleName scheme : { Primary, Secondary }) {
            auto *row = new QHBoxLayout;
            for (const ButtonState &state : buttonStates) {
                auto *button = new StatePushButton(QString::fromLatin1(state.name), state.state);
                button->setEnabled(state.enabled);
                button->setProperty("buttonStyle", QVariant::fromValue(scheme));
                row->addWidget(button);
            }
            std::unique_ptr<QWidget> widget(page(row));
            dress(widget.get(), style);
            gallery.save(widget.get(), scheme == Primary ? QStringLiteral("buttons-primary") : QStringLiteral("buttons-secondary"));
        }

        // Sizes follow the text: an empty button is as wide as "XXXX", a long text widens it.
        auto *sizes = new QHBoxLayout;
        for (const QString &text : { QString(), QStringLiteral("OK"), QStringLiteral("Choose a different folder") }) {
            // These buttons get no buttonStyle property, so they show whatever the style does for
            // an unmarked button.
            sizes->addWidget(new QPushButton(text));
        }
        std::unique_ptr<QWidget> widget(page(sizes));
        dress(widget.get(), style);
        gallery.save(widget.get(), QStringLiteral("buttons-sizes"));

        auto *round = new QHBoxLayout;
        for (const ButtonState &state : buttonStates) {
            auto *column = new QVBoxLayout;
            column->addWidget(new RoundButton(state.state, state.enabled), 0, Qt::AlignHCenter);
            column->addWidget(new QLabel(QString::fromLatin1(state.name)), 0, Qt::AlignHCenter);
            round->addLayout(column);
        }
        // reset deletes the previous page, and with it all its children, before taking ownership
        // of the new one.
        widget.reset(page(round));
        dress(widget.get(), style);
        gallery.save(widget.get(), QStringLiteral("buttons-more-options"));
    }

    void renderCheckBoxes(const Page &gallery, QStyle *style)
    {
        // Each box is given its own grid row, 0 to 4, in column 0.
        auto *grid = new QGridLayout;
        const struct
        {
            const char *text;
            Qt::CheckState state;
            bool enabled;
        } boxes[] = {
            { "Unchecked", Qt::Unchecked, true },
            { "Checked", Qt::Checked, true },
            { "Partly checked", Qt::PartiallyChecked, true },
            { "Disabled, unchecked", Qt::Unchecked, false },
            { "Disabled, checked", Qt::Checked, false },
        };
        int row = 0;
        for (const auto &box : boxes) {
            auto *checkBox = new QCheckBox(QString::fromLatin1(box.text));
            // Only the partly checked box is made tristate, and this happens before its state is
            // set.
            checkBox->setTristate(box.state == Qt::PartiallyChecked);
            checkBox->setCheckState(box.state);
            checkBox->setEnabled(box.enabled);
            grid->addWidget(checkBox, row++, 0);
        }
        std::unique_ptr<QWidget> widget(page(grid));
        dress(widget.get(), style);
        gallery.save(widget.get(), QStringLiteral("checkboxes"));
    }

    void renderSnackBars(const Page &gallery, QStyle *style)
    {
        const struct
        {
            const char *name;
            // A pointer to a member of wynSnackBar taking a QString by value lets one loop call
            // setError, setWarning or setSuccess from the table.
            void (wynSnackBar::*show)(QString);
            const char *message;
        } bars[] = {
            { "snackbar-error", &wynSnackBar::setError, "The folder \"Photos\" could not be read." },
            { "snackbar-warning", &wynSnackBar::setWarning, "Only 200 MB of disk space are left." },
            { "snackbar-success", &wynSnackBar::setSuccess, "The folder is now kept in sync." },
        };
        // Each bar gets a page of its own, forced to 480 pixels wide, with its height taken from
        // sizeHint.
        for (const auto &bar : bars) {
            auto *column = new QVBoxLayout;
            auto *snackBar = new wynSnackBar;
            (snackBar->*bar.show)(QString::fromLatin1(bar.message));
            column->addWidget(snackBar);
            std::unique_ptr<QWidget> widget(page(column));
            dress(widget.get(), style);
            widget->resize(480, widget->sizeHint().height());
            gallery.save(widget.get(), QString::fromLatin1(bar.name));
        }
    }

    void renderLinkButton(const Page &gallery, QStyle *style)
    {
        // The label and the link sit side by side in one row, so the link is seen next to ordinary
        // text.
        auto *row = new QHBoxLayout;
        auto *link = new LinkButton;
        link->setText(QStringLiteral("Show the sync log"));
        row->addWidget(new QLabel(QStringLiteral("Something went wrong.")));
        row->addWidget(link);
        std::unique_ptr<QWidget> widget(page(row));
        dress(widget.get(), style);
        gallery.save(widget.get(), QStringLiteral("linkbutton"));
    }

    void renderProgressIndicators(const Page &gallery)
    {
        auto *row = new QHBoxLayout;
        // ticks grows by 4 after each indicator, so the 20-, 32- and 48-pixel rings receive 0, 4
        // and 8 timer events respectively.
        int ticks = 0;
        for (const int side : { 20, 32, 48 }) {
            auto *indicator = new QProgressIndicator;
            indicator->setFixedSize(side, side);
            indicator->setColor(QColor(theme.fontColor()));
            // The animation is stopped before saving; this setting keeps the ring drawn in the
            // position the sent events left it in.
            indicator->setDisplayedWhenStopped(true);
            // Each one turned a little further, as the ring moves.
            indicator->startAnimation();
            for (int i = 0; i < ticks; ++i) {
                // Timer events are delivered synchronously with sendEvent, so no event loop or
                // real timer is needed.
                QTimerEvent tick(0);
                QCoreApplication::sendEvent(indicator, &tick);
            }
            indicator->stopAnimation();
            ticks += 4;
            row->addWidget(indicator);
        }
        std::unique_ptr<QWidget> widget(page(row));
        // This page is saved without dress(), so it shows the indicators with no brand style
        // applied.
        gallery.save(widget.get(), QStringLiteral("progressindicator"));
    }

    // Every icon of the theme with its name, and the file dialogs' icons.
    void renderIcons(const Page &gallery)
    {
        auto *grid = new QGridLayout;
        // Resource files are listed sorted by name. The two lock icons from the parent folder are
        // put in front, with lock-https ending up first because it is prepended last.
        QStringList files = QDir(QStringLiteral(":/client/theme/wyn")).entryList(QDir::Files, QDir::Name);
        files.prepend(QStringLiteral("../lock-broken.svg"));
        files.prepend(QStringLiteral("../lock-https.svg"));
        int index = 0;
        for (const QString &file : std::as_const(files)) {
            const QString path = QStringLiteral(":/client/theme/wyn/") + file;
            // Names containing "logo" get a 130×40 canvas; every other icon is drawn at 24×24.
            const QSize size = file.contains(QLatin1String("logo")) ? QSize(130, 40) : QSize(24, 24);
            QPixmap pixmap(size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            // cleanPath resolves the "../" entries, so ":/client/theme/wyn/../lock-https.svg"
            // becomes ":/client/theme/lock-https.svg".
            QSvgRenderer(QDir::cleanPath(path)).render(&painter);
            painter.end();
            auto *icon = new QLabel;
            icon->setPixmap(pixmap);
            // completeBaseName drops only the last suffix, so "../lock-https.svg" is captioned
            // "lock-https".
            auto *name = new QLabel(QFileInfo(file).completeBaseName());
            // Three icons per grid row, each taking two columns (picture, then name). For example,
            // index 4 lands in row 1, columns 2 and 3.
            grid->addWidget(icon, index / 3, (index % 3) * 2);
            grid->addWidget(name, index / 3, (index % 3) * 2 + 1);
            ++index;
        }
        std::unique_ptr<QWidget> widget(page(grid));
        gallery.save(widget.get(), QStringLiteral("theme-icons"));

        QTemporaryDir folder;
        // Real entries are made so the provider is given genuine file info: one folder and two
        // empty files, each created by opening it for writing and closed when its QFile leaves
        // scope.
        QDir(folder.path()).mkdir(QStringLiteral("Photos"));
        for (const char *name : { "README", "notes.txt" }) {
            QFile file(folder.filePath(QLatin1String(name)));
            file.open(QIODevice::WriteOnly);
        }
        auto *row = new QHBoxLayout;
        const WynFileIconProvider provider;
        for (const char *name : { "Photos", "README", "notes.txt" }) {
            auto *column = new QVBoxLayout;
            auto *icon = new QLabel;
            // The provider's icon for each entry is drawn at 64×64 above the entry's name.
            icon->setPixmap(provider.icon(QFileInfo(folder.filePath(QLatin1String(name)))).pixmap(64, 64));
            column->addWidget(icon, 0, Qt::AlignHCenter);
            column->addWidget(new QLabel(QLatin1String(name)), 0, Qt::AlignHCenter);
            row->addLayout(column);
        }
        widget.reset(page(row));
        gallery.save(widget.get(), QStringLiteral("file-icons"));
    }

} // namespace

void renderStyles(const Page &page)
{
    // Every renderer destroys its widgets before returning, so this one stack-allocated style
    // outlives all widgets that were given it.
    wynStyle style;
    renderButtons(page, &style);
    renderCheckBoxes(page, &style);
    renderSnackBars(page, &style);
    renderLinkButton(page, &style);
    renderProgressIndicators(page);
    renderIcons(page);
}

} // namespace TWC::Gallery
