/*
 * Checks LinkButton: only a left click emits clicked, the cursor is a pointing hand, and its style
 * sheet and painted colour switch from the light to the dark link colour after a mode-change
 * event. Each row starts in light mode, set in init.
 */
#include "colorscheme.h"
#include "widgets/linkbutton.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

class TestLinkButton : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first style-sheet check below assumes light mode, so every row resets it; useDarkMode
    // reports whether the switch took.
    void init()
    {
        QVERIFY(GuiTest::useDarkMode(false));
    }

    void clicks_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("left") << Qt::LeftButton << 1;
        QTest::newRow("right") << Qt::RightButton << 0;
        QTest::newRow("middle") << Qt::MiddleButton << 0;
    }

    void clicks()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, clicks);
        LinkButton link;
        link.setText(QStringLiteral("Show the log"));
        link.resize(link.sizeHint());
        QSignalSpy clicked(&link, &LinkButton::clicked);
        // Right and middle clicks must not count as activation.
        QTest::mouseClick(&link, button);
        QCOMPARE(clicked.count(), clicks);
        QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    }

    // The link's look comes from the theme and follows the mode when the widget learns of a
    // change of palette, style or desktop theme.
    void lookFollowsTheMode_data()
    {
        GuiTest::addModeChangeEventRows();
    }

    void lookFollowsTheMode()
    {
        QFETCH(int, event);
        QWidget page;
        auto *link = new LinkButton(&page);
        QCOMPARE(link->styleSheet(), QStringLiteral("QLabel { color: #02306A; text-decoration: underline; font-size: 16px; font-weight: 600; }"));
        QVERIFY(GuiTest::useDarkMode(true));
        // A bare event of the row's type stands for the notification; the widget must re-read the
        // theme on it.
        QEvent change{ static_cast<QEvent::Type>(event) };
        QCoreApplication::sendEvent(link, &change);
        QCOMPARE(link->styleSheet(), QStringLiteral("QLabel { color: #5FA8E0; text-decoration: underline; font-size: 16px; font-weight: 600; }"));

        // Drawn in the link colour.
        link->setText(QStringLiteral("Open the folder"));
        link->resize(link->sizeHint());
        QImage image(link->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        link->render(&image);
        bool linkColored = false;
        for (int y = 0; y < image.height() && !linkColored; ++y) {
            for (int x = 0; x < image.width() && !linkColored; ++x) {
                // Exact colour match, so at least one fully covered, unblended pixel of the text
                // is needed; the scan stops at the first.
                linkColored = image.pixelColor(x, y) == QColor(0x5F, 0xA8, 0xE0);
            }
        }
        QVERIFY(linkColored);
    }
};

QTEST_MAIN(TestLinkButton)
#include "test_linkbutton.moc"
