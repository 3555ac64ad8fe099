// The welcome page and its slide show: slide changes, clicks and swipes, the timer's interval,
// the transition as drawn, and the link label.

#include "wizardfixture.h"

#include "qmltestloader.h"
#include "urlrecorder.h"
#include "wizard/linklabel.h"
#include "wizard/slideshow.h"

#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QVariantAnimation>

using namespace TWC;

namespace {

// A 100 by 100 picture in one colour, so that any single pixel inside it tells which slide is
// being drawn.
QPixmap solid(const QColor &colour)
{
    QPixmap pixmap(100, 100);
    pixmap.fill(colour);
    return pixmap;
}

// A show of `count` slides in red, green, blue, ... with short captions, at rest on `index`.
std::unique_ptr<SlideShow> showOf(int count, int index = 0)
{
    auto show = std::make_unique<SlideShow>();
    const QList<QColor> colours { Qt::red, Qt::green, Qt::blue, Qt::yellow };
    for (int i = 0; i < count; ++i) {
        // Colours repeat every four slides. Slide 0 is red and slide 1 is green, which is what
        // testTransitionDrawn relies on.
        show->addSlide(solid(colours.at(i % colours.size())), QStringLiteral("Slide %1").arg(i));
    }
    show->resize(600, 300);
    // The show starts on slide 0, so only another index needs a change. That change starts a
    // transition, which is then jumped to its end so the show is at rest.
    if (index != 0) {
        show->setCurrentSlide(index);
        if (auto *animation = show->findChild<QVariantAnimation *>()) {
            animation->setCurrentTime(animation->duration());
        }
        // The animation child goes away once it has finished. If it never does, the function
        // returns null, which is why callers check the result with QVERIFY.
        if (!QTest::qWaitFor([&] { return !show->findChild<QVariantAnimation *>(); })) {
            return nullptr;
        }
    }
    return show;
}

// One test case. It defaults to three slides and an expected change, so each row sets only the
// fields that differ.
struct ChangeRow
{
    int slides = 3;
    int from = 0;
    QString action;
    int to = 0;
    // True means exactly one currentSlideChanged signal and a running transition animation
    // afterwards. False means neither.
    bool changed = true;
};

} // namespace

// QTest::addColumn<ChangeRow> needs the struct registered as a metatype.
Q_DECLARE_METATYPE(ChangeRow)

class TestWizardWelcome : public QObject
{
    Q_OBJECT

    QImage render(SlideShow *show, const QString &name)
    {
        // The white fill gives transparent areas a known background. Each frame is also saved as a
        // PNG in the screenshot folder, which mkpath creates first, so it can be inspected.
        QImage image(show->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        show->render(&image);
        QDir().mkpath(TestUtils::QmlTestLoader::screenshotFolder());
        image.save(QDir(TestUtils::QmlTestLoader::screenshotFolder()).filePath(name + QStringLiteral(".png")));
        return image;
    }

private slots:
    void testChanges_data()
    {
        QTest::addColumn<ChangeRow>("row");
        QTest::newRow("the same slide") << ChangeRow { .from = 1, .action = QStringLiteral("set 1"), .to = 1, .changed = false };
        QTest::newRow("another slide") << ChangeRow { .from = 0, .action = QStringLiteral("set 2"), .to = 2 };
        QTest::newRow("next") << ChangeRow { .from = 0, .action = QStringLiteral("next"), .to = 1 };
        QTest::newRow("next wraps") << ChangeRow { .from = 2, .action = QStringLiteral("next"), .to = 0 };
        QTest::newRow("previous") << ChangeRow { .from = 2, .action = QStringLiteral("prev"), .to = 1 };
        QTest::newRow("previous wraps") << ChangeRow { .from = 0, .action = QStringLiteral("prev"), .to = 2 };
        // With no slides, next and previous both stay at 0 and emit nothing.
        QTest::newRow("next without slides") << ChangeRow { .slides = 0, .action = QStringLiteral("next"), .to = 0, .changed = false };
        QTest::newRow("previous without slides") << ChangeRow { .slides = 0, .action = QStringLiteral("prev"), .to = 0, .changed = false };
    }
    void testChanges()
    {
        QFETCH(ChangeRow, row);
        auto show = showOf(row.slides, row.from);
        QVERIFY(show);
        QSignalSpy changed(show.get(), &SlideShow::currentSlideChanged);
        if (row.action == QLatin1String("next")) {
            show->nextSlide();
        } else if (row.action == QLatin1String("prev")) {
            show->prevSlide();
        } else {
            // "set N": mid(4) skips "set " and leaves the number, so "set 2" becomes 2.
            show->setCurrentSlide(row.action.mid(4).toInt());
        }
        QCOMPARE(show->currentSlide(), row.to);
        QCOMPARE(changed.size(), row.changed ? 1 : 0);
        // The transition animation exists only while a change is in progress, so its presence must
        // match the expected change.
        QCOMPARE(show->findChild<QVariantAnimation *>() != nullptr, row.changed);
    }

    // Forwards the old slide moves left and fades while the new one comes from the right;
    // backwards the other way round. The pictures are 100 pixels wide, centred at x = 300.
    void testTransitionDrawn_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("forwards") << false;
        QTest::newRow("backwards") << true;
    }
    void testTransitionDrawn()
    {
        QFETCH(bool, backwards);
        auto show = showOf(2, backwards ? 1 : 0);
        QVERIFY(show);
        const QColor oldColour = backwards ? Qt::green : Qt::red;
        const QColor newColour = backwards ? Qt::red : Qt::green;
        backwards ? show->prevSlide() : show->nextSlide();
        auto *animation = show->findChild<QVariantAnimation *>();
        QVERIFY(animation);
        // Paused, the animation no longer advances by its own timer, and each setCurrentTime fixes
        // exactly the frame rendered next.
        animation->pause();
        const QString name = QStringLiteral("slideshow-") + QLatin1String(backwards ? "backwards" : "forwards");

        animation->setCurrentTime(0);
        QImage image = render(show.get(), name + QStringLiteral("-0ms"));
        int y = 0;
        // Scans down the centre column until it reaches the old picture's colour. This finds the
        // picture's top edge without assuming the layout.
        while (y < image.height() && image.pixelColor(300, y) != oldColour) {
            ++y;
        }
        QVERIFY2(y < image.height(), "the old picture is not drawn in place");
        // Ten pixels below the edge keeps the later samples inside the picture rather than on its
        // border.
        y += 10;

        // OutCubic at half time: 87.5 % of the way; the old slide 350 pixels off to one side,
        // the new one 50 pixels short of its place on the other.
        animation->setCurrentTime(500);
        image = render(show.get(), name + QStringLiteral("-500ms"));
        // Forwards, the new picture is centred at 350 and covers 300 to 400, so x = 375 lies in
        // it. The old one is centred at -50, off the widget. Backwards, the new picture covers 200
        // to 300 and x = 225 lies in it.
        const int newSideX = backwards ? 225 : 375;
        const int oldSideX = backwards ? 375 : 225;
        const QColor atNew = image.pixelColor(newSideX, y);
        // Only checks whether the red and green channels exceed 200, which tolerates a new picture
        // that is still partly blended.
        QVERIFY2((atNew.red() > 200) == (newColour == Qt::red) && (atNew.green() > 200) == (newColour == Qt::green),
            qPrintable(atNew.name()));
        // Where the old picture would be, the pixel must equal the plain background at x = 5.
        QCOMPARE(image.pixelColor(oldSideX, y), image.pixelColor(5, y));

        animation->setCurrentTime(1000);
        image = render(show.get(), name + QStringLiteral("-1000ms"));
        QCOMPARE(image.pixelColor(300, y), newColour);
    }

    // A click without moving emits clicked() at rest; a swipe, or a click during a transition,
    // emits nothing.
    void testClicks()
    {
        auto show = showOf(2);
        // The widget must be shown for the simulated mouse events to reach it.
        show->show();
        QSignalSpy clicked(show.get(), &SlideShow::clicked);
        QTest::mouseClick(show.get(), Qt::LeftButton, {}, QPoint(300, 100));
        QCOMPARE(clicked.size(), 1);

        QTest::mousePress(show.get(), Qt::LeftButton, {}, QPoint(300, 100));
        // Releasing 100 pixels left of the press makes a swipe rather than a click.
        QTest::mouseRelease(show.get(), Qt::LeftButton, {}, QPoint(200, 100));
        QCOMPARE(clicked.size(), 1);

        // This starts a transition, so the following click lands while the show is not at rest.
        show->nextSlide();
        QTest::mouseClick(show.get(), Qt::LeftButton, {}, QPoint(300, 100));
        QCOMPARE(clicked.size(), 1);
    }

    void testIntervalAndReset()
    {
        auto show = showOf(3, 2);
        QVERIFY(show);
        QSignalSpy intervalChanged(show.get(), &SlideShow::intervalChanged);
        show->setInterval(3500);
        // Setting the interval to 3500 emits nothing at this point.
        QCOMPARE(intervalChanged.size(), 0);
        show->startShow();
        QVERIFY(show->isActive());
        // Changing the interval of a running show emits once and leaves the show running.
        show->setInterval(60000);
        QCOMPARE(intervalChanged.size(), 1);
        QCOMPARE(show->interval(), 60000);
        QVERIFY(show->isActive());
        // startShow with an argument also replaces the interval.
        show->startShow(120000);
        QCOMPARE(show->interval(), 120000);

        // The timer moves on by itself.
        QSignalSpy changed(show.get(), &SlideShow::currentSlideChanged);
        // A 10 ms interval makes the timer fire quickly. From slide 2 of 3 it wraps, so the first
        // change carries 0.
        show->startShow(10);
        QVERIFY(changed.wait(5000));
        QCOMPARE(changed.first().first().toInt(), 0);

        // Reset stops the timer and returns to slide 0.
        show->reset();
        QVERIFY(!show->isActive());
        QCOMPARE(show->currentSlide(), 0);
        show->setCurrentSlide(1);
        // A second reset, with the show already stopped, leaves the slide where setCurrentSlide
        // put it.
        show->reset();
        QCOMPARE(show->currentSlide(), 1);
        // A width of -1 means the show states no preferred width.
        QCOMPARE(show->sizeHint().width(), -1);
    }

    // The link label opens its address, and without one only says it was clicked.
    void testLinkLabel_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("an address") << QUrl(QStringLiteral("https://docs.example.com/server/installation.html"));
        QTest::newRow("none") << QUrl();
    }
    void testLinkLabel()
    {
        QFETCH(QUrl, url);
        TestUtils::UrlRecorder recorder;
        // Routes https links to the recorder's open slot, so that clicking records the address
        // instead of launching a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        LinkLabel label;
        label.setText(QStringLiteral("Host your own server"));
        label.setUrl(url);
        label.show();
        QSignalSpy clicked(&label, &LinkLabel::clicked);
        QTest::mouseClick(&label, Qt::LeftButton);
        // Removed before the comparisons, so a failing QCOMPARE cannot leave the handler installed
        // for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(clicked.size(), 1);
        // Without an address the label only emits clicked and opens nothing.
        QCOMPARE(recorder.urls, url.isEmpty() ? QList<QUrl>() : QList<QUrl> { url });
    }

    // Page 0 as the frame shows it: one slide, the hidden sign-up and server links, and
    // "Log in" leading to the server address page.
    void testWelcomePage()
    {
        // The fixture provides its own configuration folder and test server. The test stops if
        // either is not ready.
        WizardFixture::Fixture f;
        QVERIFY(f.isValid());
        TallowinWizard wizard;
        wizard.setPendingAccount(Account::create());
        wizard.show();
        // restart() begins again from the start id, which makes the welcome page current.
        wizard.setStartId(TallowinWizard::PageWelcome);
        wizard.restart();
        QCOMPARE(wizard.currentId(), int(TallowinWizard::PageWelcome));
        QCOMPARE(wizard.size(), QSize(626, 460));
        auto *show = wizard.findChild<SlideShow *>(QStringLiteral("slideShow"));
        QVERIFY(show);
        QVERIFY(show->sizeHint().height() > 0);
        QVERIFY(wizard.findChild<QWidget *>(QStringLiteral("createAccountButton"))->isHidden());
        QVERIFY(wizard.findChild<QWidget *>(QStringLiteral("hostYourOwnServerLabel"))->isHidden());

        auto *login = wizard.findChild<QPushButton *>(QStringLiteral("loginButton"));
        // Focus arrives only after the window is activated, so the check retries until it holds.
        QTRY_VERIFY(login->hasFocus());
        // Clicking Log in leads straight to the server address page.
        login->click();
        QCOMPARE(wizard.currentId(), int(TallowinWizard::PageServerAddress));
    }
};

QTEST_MAIN(TestWizardWelcome)
#include "test_wizardwelcome.moc"
