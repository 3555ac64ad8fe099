// The folder list's rows painted into images: a folder row with and without progress, message
// boxes and their height, right-to-left, the add-folder row, the more-options button pressed,
// the status icon of a disconnected account, and the view's narrowed hit on the add-folder row.
// The images go to <build>/screenshots/ for people to look at.

#include "colorscheme.h"
#include "folderfixture.h"
#include "qmltestloader.h"

#include "engine/progressinfo.h"
#include "folders/folder.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "theme/ostrivatheme.h"
#include "theme/wynstyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QTest>

using namespace TWC;
using Role = FolderStatusModel::FolderRole;

class TestFolderStatusDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;
    Folder *_folder = nullptr;
    std::unique_ptr<QWidget> _page;
    FolderStatusModel *_model = nullptr;
    FolderStatusView *_view = nullptr;
    FolderStatusDelegate *_delegate = nullptr;

    QStyleOptionViewItem option(const QModelIndex &index, Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        QStyleOptionViewItem opt;
        opt.initFrom(_view->viewport());
        opt.rect = QRect(QPoint(0, 0), QSize(600, _delegate->sizeHint(opt, index).height()));
        opt.direction = direction;
        opt.state |= QStyle::State_Enabled | QStyle::State_Active;
        opt.widget = _view;
        return opt;
    }

    // Paints one row on white (or the given background) and saves it as "<name>.png" in the
    // screenshots folder.
    QImage paintRow(const QModelIndex &index, const QString &name, Qt::LayoutDirection direction = Qt::LeftToRight,
        const QColor &background = Qt::white)
    {
        const auto opt = option(index, direction);
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        image.fill(background);
        QPainter painter(&image);
        _delegate->paint(&painter, opt, index);
        painter.end();
        const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
        QDir().mkpath(folder);
        image.save(folder + QStringLiteral("/settings-folderrow-") + name + QStringLiteral(".png"));
        return image;
    }

    static int countColour(const QImage &image, const QRect &area, const std::function<bool(QColor)> &match)
    {
        int count = 0;
        for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
            for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
                count += match(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return count;
    }

private slots:
    void initTestCase() { QApplication::setStyle(new wynStyle); }

    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        _fx->connect();
        _fx->folderMan->setSyncEnabled(false);
        QVERIFY(_fx->server->makeDir(_fx->server->user(), QStringLiteral("Docs")));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        _page = std::make_unique<QWidget>();
        _page->resize(600, 500);
        _model = new FolderStatusModel;
        _model->setAccountState(_fx->state);
        _model->setParent(_page.get());
        _view = new FolderStatusView(_page.get());
        _view->resize(600, 500);
        _delegate = new FolderStatusDelegate;
        _delegate->setParent(_page.get());
        _view->header()->hide();
        _view->setItemDelegate(_delegate);
        _view->setModel(_model);
        _page->show();
    }

    void cleanup()
    {
        _page.reset();
        _fx.reset();
    }

    // With progress texts the bar and its caption replace the two lines; without, they return.
    void progressReplacesTheLines()
    {
        const auto row = _model->index(0, 0);
        const OstrivaTheme theme;
        const QColor barColour(theme.progressBarColor());
        auto isBar = [&](QColor c) { return qAbs(c.red() - barColour.red()) < 8 && qAbs(c.green() - barColour.green()) < 8 && qAbs(c.blue() - barColour.blue()) < 8; };
        const auto plain = paintRow(row, QStringLiteral("plain"));
        QCOMPARE(countColour(plain, plain.rect(), isBar), 0);

        ProgressInfo progress;
        progress._status = ProgressInfo::Propagating;
        SyncFileItem file;
        file._file = QStringLiteral("a.bin");
        file._instruction = TundroEnums::TUNDRO_INSTRUCTION_NEW;
        file._direction = SyncFileItem::Down;
        file._size = 1000;
        file._type = ItemTypeFile;
        progress.adjustTotalsForFile(file);
        progress.setProgressItem(file, 500);
        emit _folder->progressInfo(progress);
        QVERIFY(!row.data(Role::OverallTextRole).toString().isEmpty());
        const auto withProgress = paintRow(row, QStringLiteral("progress"));
        QVERIFY(countColour(withProgress, withProgress.rect(), isBar) > 50);
        // The bar fills its left half only.
        const auto bar = withProgress.copy(0, 0, withProgress.width() / 2, withProgress.height());
        QVERIFY(countColour(bar, bar.rect(), isBar) > 0);
        QVERIFY(plain != withProgress);
    }

    // Two journals give four error lines: the row grows by 3 x margin plus their wrapped height
    // and draws a box tinted with the error colour.
    void messageBoxGrowsTheRow()
    {
        const auto row = _model->index(0, 0);
        const auto opt = option(row);
        const int plainHeight = _delegate->sizeHint(opt, row).height();
        for (const auto *name : { ".sync_0123456789ab.db", ".sync_ba9876543210.db" }) {
            QFile journal(_folder->path() + QLatin1String(name));
            QVERIFY(journal.open(QIODevice::WriteOnly));
        }
        const auto errors = row.data(Role::ErrorMessagesRole).toStringList();
        QCOMPARE(errors.size(), 4);
        QFont font = opt.font;
        font.setPixelSize(OstrivaTheme().fontPixelSize());
        const QFontMetrics fm(font);
        QFont title = font;
        title.setPixelSize(OstrivaTheme().titleFontPixelSize());
        title.setWeight(static_cast<QFont::Weight>(OstrivaTheme().fontWeightSemiBoldValue()));
        const int margin = fm.height() / 4;
        const int width = _view->width() - QFontMetrics(title).height() / 2 - 3 * margin;
        int wrapped = 0;
        for (const auto &text : errors) {
            wrapped += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
        }
        QCOMPARE(_delegate->sizeHint(opt, row).height(), plainHeight + 3 * margin + wrapped);
        QVERIFY(wrapped > 4 * fm.height()); // the long lines wrap

        const auto image = paintRow(row, QStringLiteral("errors"));
        const QColor error(OstrivaTheme().errorColor());
        auto isTint = [&](QColor c) {
            // 20 % of the error colour over white.
            auto mix = [](int colour) { return 255 + (colour - 255) * 0.2; };
            return qAbs(c.red() - mix(error.red())) < 6 && qAbs(c.green() - mix(error.green())) < 6 && qAbs(c.blue() - mix(error.blue())) < 6;
        };
        const QRect below(0, plainHeight, image.width(), image.height() - plainHeight);
        QVERIFY(countColour(image, below, isTint) > 1000);
    }

    // Right to left, the more-options button sits on the left and the title moves right.
    void rightToLeft()
    {
        const QRect r(0, 0, 600, 120);
        const auto ltr = FolderStatusDelegate::moreButtonRect(r, Qt::LeftToRight);
        const auto rtl = FolderStatusDelegate::moreButtonRect(r, Qt::RightToLeft);
        QVERIFY(ltr.left() > r.center().x());
        QVERIFY(rtl.right() < r.center().x());
        QCOMPARE(rtl.width(), ltr.width());
        const auto row = _model->index(0, 0);
        const auto left = paintRow(row, QStringLiteral("ltr"));
        const auto right = paintRow(row, QStringLiteral("rtl"), Qt::RightToLeft);
        auto inked = [](QColor c) { return c.lightness() < 200; };
        const QRect leftQuarter(0, 0, 150, left.height());
        const QRect rightQuarter(450, 0, 150, left.height());
        QVERIFY(countColour(left, leftQuarter, inked) > countColour(left, rightQuarter, inked));
        QVERIFY(countColour(right, rightQuarter, inked) > countColour(right, leftQuarter, inked));
    }

    // The add-folder row: its icon and texts; the view hits it only inside its visual rectangle.
    void addFolderRow()
    {
        const auto add = _model->index(1, 0);
        const auto image = paintRow(add, QStringLiteral("addfolder"));
        QVERIFY(countColour(image, image.rect(), [](QColor c) { return c.lightness() < 200; }) > 100);
        const auto rect = _view->visualRect(add);
        QVERIFY(rect.left() > 0);
        QCOMPARE(_view->indexAt(rect.center()), add);
        QCOMPARE(_view->indexAt(QPoint(rect.left() - 1, rect.center().y())), QModelIndex());
        // A folder row is hit in the indentation as the tree view hits it.
        const auto folderRect = _view->visualRect(_model->index(0, 0));
        QCOMPARE(_view->indexAt(QPoint(folderRect.left() - 1, folderRect.center().y())), _model->index(0, 0));
    }

    // In the dark look the add-folder icon is drawn light on the window's dark background, as
    // the title beside it.
    void addFolderIconInTheDark()
    {
        QVERIFY(TWC::GuiTest::useDarkMode(true));
        const QColor background(OstrivaTheme().dialogBackgroundColor());
        QVERIFY(background.lightness() < 100);
        const auto image = paintRow(_model->index(1, 0), QStringLiteral("addfolder-dark"), Qt::LeftToRight, background);
        TWC::GuiTest::useDarkMode(false);
        // The icon is the square at the row's left, as high as the add-folder button.
        const int side = OstrivaTheme().addFolderButtonHeight();
        const QRect iconArea(0, 0, side + 16, qMin(image.height(), side + 16));
        QVERIFY(countColour(image, iconArea, [](QColor c) { return c.lightness() > 150; }) > 20);
    }

    // Pressing on the more-options button draws it sunken; releasing draws it raised again.
    void pressedMoreButton()
    {
        const auto row = _model->index(0, 0);
        const auto before = paintRow(row, QStringLiteral("button-raised"));
        // The rows are painted at the origin, so the press goes where that row's button is.
        const auto button = FolderStatusDelegate::moreButtonRect(option(row).rect, Qt::LeftToRight);
        QCOMPARE(_view->indexAt(button.center()), row);
        QTest::mousePress(_view->viewport(), Qt::LeftButton, {}, button.center());
        const auto pressed = paintRow(row, QStringLiteral("button-sunken"));
        QTest::mouseRelease(_view->viewport(), Qt::LeftButton, {}, button.center());
        const auto released = paintRow(row, QStringLiteral("button-released"));
        QVERIFY(pressed != before);
        QVERIFY(released != pressed);
    }

    // A disconnected account draws the status icon disabled.
    void disconnectedIcon()
    {
        const auto row = _model->index(0, 0);
        const auto connected = paintRow(row, QStringLiteral("connected"));
        _fx->disconnect();
        const auto offline = paintRow(row, QStringLiteral("disconnected"));
        const QRect icon(0, 0, 60, 60);
        QVERIFY(connected.copy(icon) != offline.copy(icon));
    }
};

QTEST_MAIN(TestFolderStatusDelegate)
#include "test_folderstatusdelegate.moc"
