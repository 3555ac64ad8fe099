/*
 * Checks the shared theme object against fixed expected values: product texts and version strings,
 * help URLs, status texts, icon lookup and caching, colour helpers, and how the theme follows the
 * application palette. initTestCase keeps the starting palette and the singleton pointer, and
 * cleanup puts the palette and the mono tray flag back after every test function, so one test's
 * palette or tray changes cannot leak into the next. Icons are often compared by cacheKey, which
 * checks that the theme hands back the same cached icon instead of building a new one. The version
 * output expects the offscreen platform plugin, so the tests must run under it.
 */
#include "childprocess.h"
#include "logcapture.h"
#include "config/theme.h"
#include "config/vantorytheme.h"

#include <QApplication>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// Renders the icon at size by size and converts it to ARGB32 first, so pixelColor reads the same
// format whatever format the icon's pixmap came in.
QColor pixelAt(const QIcon &icon, int size, int x, int y)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}

// Starts from the current application palette and changes only Window and WindowText, so every
// other role keeps its value; the dark-mode tests rely on the theme reacting to this
// application-wide change.
void setPalette(const QColor &window, const QColor &windowText)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, windowText);
    QGuiApplication::setPalette(palette);
}

} // namespace

// The theme is a process-wide singleton shared by all test functions, so any setting a test
// changes must be put back, either in cleanup or at the end of that test.
class TestTheme : public QObject
{
    Q_OBJECT

    Theme *theme = nullptr;
    // Application palette as it was before any test ran; cleanup restores it.
    QPalette originalPalette;

private slots:
    // Checks that the singleton is the branded subclass and that a second instance() call returns
    // the same pointer.
    void initTestCase()
    {
        originalPalette = QGuiApplication::palette();
        theme = Theme::instance();
        QVERIFY(qobject_cast<VantoryTheme *>(theme));
        QCOMPARE(Theme::instance(), theme);
    }

    // Runs after each test function; tests that turn on mono tray icons rely on this to turn them
    // off again.
    void cleanup()
    {
        QGuiApplication::setPalette(originalPalette);
        theme->setSystrayUseMonoIcons(false);
    }

    // Besides the fixed strings, the default client folder must equal appName, and the version
    // must also be readable through the Qt property system with the same value.
    void testNamesAndVersions()
    {
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Ostriva Fenwyke Next"));
        QCOMPARE(theme->appName(), QStringLiteral("Ostriva Fenwyke Next"));
        QCOMPARE(theme->appShortName(), QStringLiteral("OstrivaDoduvozIred"));
        QVERIFY(theme->isBranded());
        QCOMPARE(theme->version(), QStringLiteral("33.0.7stable (build 42945)"));
        QCOMPARE(theme->versionSuffix(), QStringLiteral("stable"));
        QCOMPARE(theme->configFileName(), QStringLiteral("ostriva-fenwyke-next.cfg"));
        QCOMPARE(theme->developerStringInfo(), QStringLiteral("Ostriva Fenwyke Next Desktop Client Version 33.0.7stable"));
        QCOMPARE(theme->about(), QStringLiteral("<p>Ostriva Fenwyke Next 33.0.7</p>"));
        QCOMPARE(theme->defaultClientFolder(), theme->appName());
        QVERIFY(theme->wizardUrlHint().startsWith(QLatin1String("https://")));
        QCOMPARE(theme->newBigFolderSizeLimit(), 500);
        QCOMPARE(theme->property("version").toString(), theme->version());
    }

    void testUrls()
    {
        QVERIFY(theme->helpUrl().startsWith(QLatin1String("https://")));
        QVERIFY(theme->helpUrl().endsWith(QLatin1String("/easy/0118")));
        // The conflicts page is the help URL with "/conflicts.html" appended directly, with no
        // other separator handling.
        QCOMPARE(theme->conflictHelpUrl(), theme->helpUrl() + QStringLiteral("/conflicts.html"));
        QVERIFY(theme->updateCheckUrl().endsWith(QLatin1String("/client/")));
    }

    void testAboutTexts()
    {
        // Group 1 captures the full 40-digit hex revision inside the link and group 2 the
        // six-digit text shown; the date part allows a space-padded day such as " 5" before the
        // four-digit year.
        const QRegularExpression sha(QStringLiteral(
            "^<p><small>Built from Git revision <a href=\"https://[^\"]+/vantory/desktop/commit/([0-9a-f]{40})\">([0-9a-f]{6})</a> "
            "on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}, \\d\\d:\\d\\d:\\d\\d using Qt 6\\.[^,]+, .*</small></p>$"));
        const auto match = sha.match(theme->gitSHA1());
        QVERIFY2(match.hasMatch(), qPrintable(theme->gitSHA1()));
        // The displayed revision must be the first six characters of the linked one.
        QCOMPARE(match.captured(1).left(6), match.captured(2));

        QVERIFY(theme->aboutInfo().startsWith(theme->developerStringInfo() + QStringLiteral("<p><small>Using virtual files plugin: ")));
        QVERIFY(theme->aboutDetails().endsWith(theme->gitSHA1()));

        // Splitting on '\n' also yields an empty piece after the final newline, which is why seven
        // pieces come out of six lines.
        const QStringList lines = theme->versionSwitchOutput().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7); // six lines, each ended by a newline
        QCOMPARE(lines[0], QStringLiteral("Ostriva Fenwyke Next version 33.0.7stable (build 42945)"));
        QCOMPARE(lines[1], QStringLiteral("Git revision ") + match.captured(1));
        QCOMPARE(lines[2], QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        // This line names the running platform plugin, so the expectation holds only when the test
        // runs offscreen.
        QCOMPARE(lines[3], QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QVERIFY(lines[4].startsWith(QLatin1String("Using '")));
        QVERIFY(lines[5].startsWith(QLatin1String("Running on ")));
        QVERIFY(lines[6].isEmpty());
    }

    // Status values 0 to 9 each have a header text; 10 and -1 lie outside those values and must
    // give an empty string rather than a default text.
    void testStatusHeaderText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << 0 << "Sync status is unknown";
        QTest::newRow("not yet started") << 1 << "Waiting to start syncing";
        QTest::newRow("prepare") << 2 << "Preparing to sync";
        QTest::newRow("running") << 3 << "Sync is running";
        QTest::newRow("abort") << 4 << "Stopping sync";
        QTest::newRow("success") << 5 << "Sync was successful";
        QTest::newRow("problem") << 6 << "Sync was successful but some files were ignored";
        QTest::newRow("error") << 7 << "Error occurred during sync";
        QTest::newRow("setup error") << 8 << "Error occurred during setup";
        QTest::newRow("paused") << 9 << "Sync is paused";
        QTest::newRow("ten") << 10 << "";
        QTest::newRow("negative") << -1 << "";
    }

    void testStatusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        // The int is cast straight to the enum so that out-of-range values such as 10 and -1 reach
        // statusHeaderText.
        QCOMPARE(theme->statusHeaderText(static_cast<SyncResult::Status>(status)), text);
    }

    // The setter strips surrounding quotes and tries the value as a JSON array of URLs. A lone
    // quote strips down to the empty starting value, so nothing is emitted; a quoted URL fails
    // array parsing, logs that failure once, and is stored without quotes, giving the first
    // signal. Setting the same unquoted URL again emits nothing. The two-entry array gives the
    // second signal and "[]" the third, for a count of 3.
    void testOverrideServerUrl()
    {
        QSignalSpy changed(theme, &Theme::overrideServerUrlChanged);
        theme->setOverrideServerUrl(QStringLiteral("\""));
        QCOMPARE(changed.size(), 0); // arrives at the empty initial value

        {
            TestUtils::LogCapture log;
            theme->setOverrideServerUrl(QStringLiteral("\"https://cloud.example.org\""));
            QCOMPARE(log.count(QStringLiteral("Parsing array of server urls from APPLICATION_SERVER_URL failed:")), 1);
        }
        QCOMPARE(theme->overrideServerUrl(), QStringLiteral("https://cloud.example.org"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(!theme->multipleOverrideServers());
        theme->setOverrideServerUrl(QStringLiteral("https://cloud.example.org"));
        QCOMPARE(changed.size(), 1);

        theme->setOverrideServerUrl(QStringLiteral("[\"https://a.example\", \"https://b.example\"]"));
        QVERIFY(theme->multipleOverrideServers());
        theme->setOverrideServerUrl(QStringLiteral("[]"));
        QVERIFY(!theme->multipleOverrideServers());
        QCOMPARE(changed.size(), 3);
        // Puts the override back to empty because the singleton keeps it for later tests.
        theme->setOverrideServerUrl(QString());
    }

    // The force flag starts true, so setting true emits nothing and only the change to false
    // emits; it is set back to true afterwards. Setting VFS through setProperty goes through the
    // property system and still emits the change signal. Two identical login-flow calls give one
    // signal, so only a real change emits.
    void testBooleanSwitches()
    {
        QSignalSpy force(theme, &Theme::forceOverrideServerUrlChanged);
        QVERIFY(theme->forceOverrideServerUrl());
        theme->setForceOverrideServerUrl(true);
        QCOMPARE(force.size(), 0);
        theme->setForceOverrideServerUrl(false);
        QCOMPARE(force.size(), 1);
        theme->setForceOverrideServerUrl(true);

        QSignalSpy vfs(theme, &Theme::vfsEnabledChanged);
        theme->setVfsEnabled(false);
        QCOMPARE(vfs.size(), 0);
        theme->setProperty("isVfsEnabled", true);
        QCOMPARE(vfs.size(), 1);
        QVERIFY(theme->isVfsEnabled());
        theme->setVfsEnabled(false);

        QSignalSpy login(theme, &Theme::startLoginFlowAutomaticallyChanged);
        theme->setStartLoginFlowAutomatically(true);
        theme->setStartLoginFlowAutomatically(true);
        QCOMPARE(login.size(), 1);
        theme->setStartLoginFlowAutomatically(false);

        QSignalSpy mono(theme, &Theme::systrayUseMonoIconsChanged);
        theme->setSystrayUseMonoIcons(false);
        theme->setSystrayUseMonoIcons(false);
        // Unlike the other switches, the mono-icon setter emits on every call.
        QCOMPARE(mono.size(), 2); // every time, changed or not
    }

    // For image paths the colored folder is used whether or not the mono flag is on; the
    // image-source getters give the same path as a qrc URL, also through the property system.
    void testImagePaths()
    {
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-ok"), 16), QStringLiteral(":/client/theme/colored/state-ok.svg"));
        // Branded: the tray flag does not change the flavour of image paths.
        theme->setSystrayUseMonoIcons(true);
        QCOMPARE(theme->themeImagePath(QStringLiteral("state-ok"), 16, true), QStringLiteral(":/client/theme/colored/state-ok.svg"));
        QCOMPARE(theme->statusInvisibleImageSource(), QUrl(QStringLiteral("qrc:/client/theme/colored/user-status-invisible.svg")));
        QCOMPARE(theme->stateOnlineImageSource().toString(), QStringLiteral("qrc:/client/theme/colored/state-ok.svg"));
        QCOMPARE(theme->property("statusAwayImageSource").toUrl().path(), QStringLiteral("/client/theme/colored/user-status-away.svg"));
        QCOMPARE(theme->warning().toString(), QStringLiteral("qrc:/client/theme/colored/warning.svg"));
    }

    // The test images are told apart by one pixel: at (10, 5) the colored icon is red and the
    // white-flavour tray icon is green. The colored icon carries five sizes from 16 to 256.
    void testThemeIconByFlavour()
    {
        const QIcon colored = theme->themeIcon(QStringLiteral("state-ok"));
        QCOMPARE(colored.availableSizes().size(), 5);
        QCOMPARE(colored.availableSizes().first(), QSize(16, 16));
        QCOMPARE(colored.availableSizes().last(), QSize(256, 256));
        QCOMPARE(pixelAt(colored, 64, 10, 5), QColor(Qt::red));

        // The tray with mono icons uses the white flavour on this platform.
        theme->setSystrayUseMonoIcons(true);
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("white"));
        QVERIFY(theme->monoIconsAvailable());
        const QIcon tray = theme->themeIcon(QStringLiteral("state-ok"), true);
        QCOMPARE(pixelAt(tray, 64, 10, 5), QColor(Qt::green));
        // Both variants are cached side by side.
        QCOMPARE(theme->themeIcon(QStringLiteral("state-ok")).cacheKey(), colored.cacheKey());
        QCOMPARE(theme->themeIcon(QStringLiteral("state-ok"), true).cacheKey(), tray.cacheKey());

        // A missing image still gives an icon, of transparent pixmaps.
        const QIcon missing = theme->themeIcon(QStringLiteral("does-not-exist"));
        QVERIFY(!missing.isNull());
        QCOMPARE(pixelAt(missing, 16, 8, 8).alpha(), 0);
    }

    // The desktop session variable is set only around the themeIcon call and unset right after, so
    // it cannot affect later lookups. Expected effect: opaque white pixels take a fixed
    // replacement colour, red pixels keep their colour, and half-transparent white keeps its alpha
    // of about 128 (one step of rounding allowed) and its full red value.
    void testUbuntuTint()
    {
        qputenv("DESKTOP_SESSION", "ubuntu");
        const QIcon icon = theme->themeIcon(QStringLiteral("tinted"));
        qunsetenv("DESKTOP_SESSION");
        const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.pixelColor(2, 12), QColor(0xdf, 0xdb, 0xd2)); // opaque white
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::red));
        QVERIFY(qAbs(image.pixelColor(12, 12).alpha() - 128) <= 1);
        QCOMPARE(image.pixelColor(12, 12).red(), 255); // half-transparent white untouched
    }

    // The two mappings differ: setup error gives state-error for sync but offline for folders,
    // prepare counts as ok, and any value outside the listed statuses, such as 42, falls to error.
    void testStateIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("syncName");
        QTest::addColumn<QString>("folderName");
        QTest::newRow("undefined") << 0 << "state-warning" << "warning";
        QTest::newRow("not yet started") << 1 << "state-sync" << "sync";
        QTest::newRow("prepare") << 2 << "state-ok" << "ok";
        QTest::newRow("running") << 3 << "state-sync" << "sync";
        QTest::newRow("abort") << 4 << "state-pause" << "pause";
        QTest::newRow("success") << 5 << "state-ok" << "ok";
        QTest::newRow("problem") << 6 << "state-warning" << "warning";
        QTest::newRow("error") << 7 << "state-error" << "error";
        QTest::newRow("setup error") << 8 << "state-error" << "offline";
        QTest::newRow("paused") << 9 << "state-pause" << "pause";
        QTest::newRow("other") << 42 << "state-error" << "error";
    }

    void testStateIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, syncName);
        QFETCH(QString, folderName);
        const auto s = static_cast<SyncResult::Status>(status);
        // Comparing cache keys checks that the state icons are the very icons themeIcon caches
        // under these names.
        QCOMPARE(theme->syncStateIcon(s).cacheKey(), theme->themeIcon(syncName).cacheKey());
        QCOMPARE(theme->folderStateIcon(s).cacheKey(), theme->themeIcon(folderName).cacheKey());
    }

    // Darkness is one minus a weighted brightness, with 0.299 for red and 0.587 for green, so pure
    // red gives 0.701 and pure green 0.413. The greys 0x80 (about 0.498) and 0x7f (about 0.502)
    // lie on either side of one half, which is where isDarkColor turns true.
    void testColorDarkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");
        QTest::newRow("white") << QColor(Qt::white) << 0.0 << false;
        QTest::newRow("black") << QColor(Qt::black) << 1.0 << true;
        QTest::newRow("808080") << QColor(0x80, 0x80, 0x80) << 1.0 - 128.0 / 255.0 << false;
        QTest::newRow("7f7f7f") << QColor(0x7f, 0x7f, 0x7f) << 1.0 - 127.0 / 255.0 << true;
        QTest::newRow("pure red") << QColor(Qt::red) << 1.0 - 0.299 << true;
        QTest::newRow("pure green") << QColor(Qt::green) << 1.0 - 0.587 << false;
    }

    void testColorDarkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // Compared with a small tolerance because the darkness is computed in floating point.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 1e-9);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    // On a dark background a fixed light blue is returned; on a light one, the palette's own Link
    // colour.
    void testLinkColors()
    {
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::black), QColor(0x61, 0x93, 0xdc));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::white), QGuiApplication::palette().color(QPalette::Link));
    }

    // Expected rules: an anchor starting with href gets the style inserted right after "<a ", even
    // for a longer attribute name such as href2; an anchor starting with a style holding a
    // six-digit hex colour, in either letter case, has that colour replaced; anchors starting with
    // another attribute and three-digit colours are left alone.
    void testReplaceLinkColorString_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("plain anchors") << "<a href='x'>a</a> and <a href='y'>b</a>"
                                       << "<a style='color:#123abc;' href='x'>a</a> and <a style='color:#123abc;' href='y'>b</a>";
        QTest::newRow("styled anchor") << "<a style='color:#FF00ff;' href='x'>a</a>"
                                       << "<a style='color:#123abc;' href='x'>a</a>";
        QTest::newRow("other order") << "<a href2 style='color:#ff00ff;'>a</a><a class='c' href='x'>"
                                     << "<a style='color:#123abc;' href2 style='color:#ff00ff;'>a</a><a class='c' href='x'>";
        QTest::newRow("three digits") << "<a style='color:#fff;' href='x'>" << "<a style='color:#fff;' href='x'>";
    }

    void testReplaceLinkColorString()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        Theme::replaceLinkColorString(input, QColor(0x12, 0x3a, 0xbc));
        QCOMPARE(input, output);
    }

    // A device pixel ratio of 2 counts as hidpi and the default ratio does not. The @2x name is
    // used only when the image is hidpi and that file exists, so the SVG without an @2x twin keeps
    // its name. The colour overload picks the black folder for a white background.
    void testHidpiFileName()
    {
        QImage retina(4, 4, QImage::Format_ARGB32);
        retina.setDevicePixelRatio(2.0);
        QImage plain(4, 4, QImage::Format_ARGB32);
        QVERIFY(Theme::isHidpi(&retina));
        QVERIFY(!Theme::isHidpi(&plain));
        const QString logo = QStringLiteral(":/client/theme/colored/logo.png");
        QCOMPARE(Theme::hidpiFileName(logo, &retina), QStringLiteral(":/client/theme/colored/logo@2x.png"));
        QCOMPARE(Theme::hidpiFileName(logo, &plain), logo);
        QCOMPARE(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/state-ok.svg"), &retina),
            QStringLiteral(":/client/theme/colored/state-ok.svg")); // no @2x file
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("glyph.svg"), QColor(Qt::white), &plain),
            QStringLiteral(":/client/theme/black/glyph.svg"));
    }

    // Each media kind gives a different variant type: a 4 by 2 pixmap for the top, the kind's own
    // name as a string for the side, and an invalid variant for the bottom.
    void testCustomMedia()
    {
        const QVariant top = theme->customMedia(Theme::tWSetupTop);
        QCOMPARE(top.typeId(), QMetaType::QPixmap);
        QCOMPARE(top.value<QPixmap>().size(), QSize(4, 2));
        QCOMPARE(theme->customMedia(Theme::tWSetupSide), QVariant(QStringLiteral("tWSetupSide")));
        QVERIFY(!theme->customMedia(Theme::tWSetupBottom).isValid());
    }

    void testWizardImages()
    {
        QCOMPARE(theme->wizardHeaderTitleColor(), QColor(QStringLiteral("#001b41")));
        QCOMPARE(theme->wizardHeaderBackgroundColor(), QColor(QStringLiteral("#0077c2")));
        const QPixmap banner = theme->wizardHeaderBanner();
        // Sizes scale with the screen's logical DPI over 96 but never shrink: at 96 DPI the banner
        // is 750 by 78, at 144 DPI the factor is 1.5 and it is 1125 by 117.
        const qreal factor = qMax<qreal>(1.0, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0);
        QCOMPARE(banner.size(), QSize(qRound(750 * factor), qRound(78 * factor)));
        QCOMPARE(banner.toImage().pixelColor(0, 0), QColor(QStringLiteral("#0077c2")));
        // 200 x 50 fits 128 x 64 as 128 x 32.
        QCOMPARE(theme->wizardHeaderLogo().size(), QSize(128, 32));
        // The application logo keeps its source size, unlike the header logo.
        QCOMPARE(theme->wizardApplicationLogo().size(), QSize(200, 50));
    }

    // With a light Base the glyph is drawn black for the Off state and in the HighlightedText
    // colour, white, for On; a dark palette swaps both, and this holds for the Disabled and
    // Selected modes as well. The pixmap helper picks a different image for light and dark
    // backgrounds, told apart by the corner pixel, and gives a null pixmap for a missing file.
    void testColorAwareImages()
    {
        const QString glyph = QStringLiteral(":/client/theme/black/glyph.svg");
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::HighlightedText, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Base, Qt::black);
        dark.setColor(QPalette::HighlightedText, Qt::black);

        const QIcon onLight = Theme::createColorAwareIcon(glyph, light, QSize(8, 8));
        QCOMPARE(onLight.pixmap(QSize(8, 8), QIcon::Normal, QIcon::Off).toImage().pixelColor(4, 4), QColor(Qt::black));
        QCOMPARE(onLight.pixmap(QSize(8, 8), QIcon::Normal, QIcon::On).toImage().pixelColor(4, 4), QColor(Qt::white));
        const QIcon onDark = Theme::createColorAwareIcon(glyph, dark, QSize(8, 8));
        QCOMPARE(onDark.pixmap(QSize(8, 8), QIcon::Disabled, QIcon::Off).toImage().pixelColor(4, 4), QColor(Qt::white));
        QCOMPARE(onDark.pixmap(QSize(8, 8), QIcon::Selected, QIcon::On).toImage().pixelColor(4, 4), QColor(Qt::black));

        const QString logo = QStringLiteral(":/client/theme/colored/logo.png");
        QCOMPARE(Theme::createColorAwarePixmap(logo, light).toImage().pixelColor(0, 0), QColor(Qt::blue));
        QCOMPARE(Theme::createColorAwarePixmap(logo, dark).toImage().pixelColor(0, 0), QColor(Qt::yellow));
        QVERIFY(Theme::createColorAwarePixmap(QStringLiteral(":/missing.png"), light).isNull());
    }

    // A dark window with light text means dark mode and emits once.
    void testDarkModeFromPalette()
    {
        QSignalSpy changed(theme, &Theme::darkModeChanged);
        setPalette(QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee));
        QVERIFY(theme->darkMode());
        QCOMPARE(changed.size(), 1);
        QVERIFY(theme->property("darkMode").toBool());

        // Undetermined (window and text alike): the window colour decides.
        setPalette(QColor(0x1e, 0x21, 0x26), QColor(0x1e, 0x21, 0x26));
        QVERIFY(theme->darkMode());
        // Light: false whatever the window colour alone would say.
        setPalette(QColor(0x60, 0x60, 0x60), QColor(Qt::black));
        QVERIFY(!theme->darkMode());
        const int afterLight = changed.size();
        // At least the switch back to light has emitted since the first check, so the count is 2
        // or more; the next light palette must add nothing.
        QVERIFY(afterLight >= 2);
        setPalette(QColor(0x70, 0x70, 0x70), QColor(Qt::black));
        QCOMPARE(changed.size(), afterLight); // still light: no signal
    }

    // On a light palette the theme replaces WindowText with its own dark blue; on a dark palette
    // the white text is kept. The exported palette map has 20 colour roles, among them
    // linkVisited.
    void testSystemPaletteHasChanged()
    {
        setPalette(QColor(Qt::white), QColor(Qt::black));
        {
            TestUtils::LogCapture log(QStringLiteral("vantory.gui.theme"));
            theme->systemPaletteHasChanged();
            QCOMPARE(log.count(QStringLiteral("system palette changed")), 1);
        }
        QCOMPARE(QGuiApplication::palette().color(QPalette::WindowText), QColor(QStringLiteral("#001B40")));

        setPalette(QColor(0x20, 0x20, 0x20), QColor(Qt::white));
        theme->systemPaletteHasChanged();
        QCOMPARE(QGuiApplication::palette().color(QPalette::WindowText), QColor(Qt::white));

        const QVariantMap map = theme->systemPalette();
        QCOMPARE(map.size(), 20);
        QCOMPARE(map.value(QStringLiteral("window")).value<QColor>(), QColor(0x20, 0x20, 0x20));
        QCOMPARE(map.value(QStringLiteral("windowText")).value<QColor>(), QColor(Qt::white));
        QVERIFY(map.contains(QStringLiteral("linkVisited")));
    }
};

// QTEST_MAIN builds a full application object, which the palette, screen and pixmap calls need.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
