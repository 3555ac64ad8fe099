// The settings window: its entries and pages following the account registry, the account
// labels, restyling on a palette switch and the geometry it keeps. Images of the window, light
// and dark, go to <build>/screenshots/.

#include "colorscheme.h"
#include "desktopinput.h"
#include "desktopsession.h"
#include "folderfixture.h"
#include "qmltestloader.h"
#include "shownupdater.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "theme/ostrivatheme.h"
#include "tray/tallowingui.h"
#include "updater/updateinfo.h"
#include "updater/updatertestseam.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QStackedWidget>
#include <QToolButton>

using namespace TWC;
using TWC::GuiTest::useDarkMode;


// Each test gets a fresh fixture and the light palette in init. Cleanup shuts the account registry
// down before dropping the fixture and returns to light, so accounts and palette never carry into
// the next test.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture::Fixture> _fx;

    // Builds an account for the fixture's server, sets its user and id, and registers it. It
    // returns the registry's state object, which the tests compare with the pages' accountState.
    AccountState *addAccount(const QString &user, const QString &id)
    {
        auto account = AccountFixture::makeAccount(*_fx->server);
        account->setDavUser(user);
        account->setId(id);
        return AccountManager::instance()->addAccount(account);
    }

    // The bar's entries as texts: "General", "|" for the separator, then the accounts.
    static QStringList entries(SettingsDialog &dialog)
    {
        // Actions with empty text are left out, so only the separator and the named entries
        // appear.
        QStringList texts;
        for (auto *action : dialog.toolBar()->actions()) {
            if (action->isSeparator()) {
                texts << QStringLiteral("|");
            } else if (!action->text().isEmpty()) {
                texts << action->text();
            }
        }
        return texts;
    }

    static void save(QWidget &widget, const QString &name)
    {
        // The folder is created first because QImage::save does not create directories. Only the
        // widget is grabbed, into settings-<name>.png.
        const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
        QDir().mkpath(folder);
        widget.grab().save(folder + QStringLiteral("/settings-") + name + QStringLiteral(".png"));
    }

    // The screen as the user sees it, into the screenshots folder.
    static void shot(const QString &name)
    {
        const auto folder = TestUtils::QmlTestLoader::screenshotFolder();
        QDir().mkpath(folder);
        // Grabs window 0, the whole primary screen, so window-manager decoration and placement
        // show in the image.
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QStringLiteral("/settings-desktop-") + name + QStringLiteral(".png"));
    }

    // Returns the bar's button for the action whose text matches exactly. It gives nullptr when no
    // action matches or the action's widget is not a QToolButton.
    static QToolButton *entry(SettingsDialog &dialog, const QString &text)
    {
        for (auto *action : dialog.toolBar()->actions()) {
            if (action->text() == text) {
                return qobject_cast<QToolButton *>(dialog.toolBar()->widgetForAction(action));
            }
        }
        return nullptr;
    }

    // Whether a word-wrapped label has the height its text needs at its width, inside a page
    // that is as high as its own layout asks.
    static bool wholeText(const QLabel *label)
    {
        // heightForWidth gives the height the wrapped text needs at the label's current width;
        // anything shorter cuts lines off. A hidden label never counts as whole.
        return label->isVisible() && label->height() >= label->heightForWidth(label->width());
    }

private slots:
    void initTestCase()
    {
        // Registers clicksOnTheBar to run on a desktop with a window manager. The test returns
        // early wherever runOnDesktop gives false.
        TestUtils::startOnDesktop({ { "clicksOnTheBar", { .windowManager = true } } });
    }

    // On a desktop with a window manager, opened as the hub opens it, with the program's fonts
    // and an update section: the General page shows whole on first display, and each click on
    // an entry of the bar shows its page at once.
    void clicksOnTheBar()
    {
        if (!TestUtils::runOnDesktop("clicksOnTheBar", { .windowManager = true })) {
            return;
        }
        // addApplicationFont returns -1 on failure, so the check proves each of the three resource
        // fonts loaded.
        for (const auto *font : { ":/client/fonts/OpenSans-Regular.ttf", ":/client/fonts/OpenSans-SemiBold.ttf", ":/client/fonts/OpenSans-Bold.ttf" }) {
            QVERIFY(QFontDatabase::addApplicationFont(QString::fromLatin1(font)) >= 0);
        }
        QApplication::setFont(OstrivaTheme().font());
        const UpdaterTestSeam::Restore restoreUpdater;
        auto *updater = new TestUtils::ShownUpdater;
        UpdaterTestSeam::setInstance(updater);
        updater->announce();
        auto *state = addAccount(QStringLiteral("alice"), QStringLiteral("1"));

        SettingsDialog dialog(nullptr);
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(&dialog));
        auto *general = dialog.findChild<GeneralSettings *>();
        // QTRY, because the first page becomes current only after events have run.
        QTRY_COMPARE(dialog.currentPage(), general);
        TestUtils::DesktopInput::settle(300);
        shot(QStringLiteral("1-opened"));
        // The General page's grandparent is the area that clips it. shownWhole asks that the
        // widget's whole rectangle, mapped into that area, lie inside its rect.
        auto *viewport = general->parentWidget()->parentWidget();
        const auto shownWhole = [viewport](const QWidget *widget) {
            return widget->isVisible() && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
        };
        auto *consent = general->findChild<QLabel *>(QStringLiteral("anonymousDataLabel"));
        QVERIFY(wholeText(consent));
        QVERIFY(shownWhole(consent));
        QVERIFY(shownWhole(general->findChild<QWidget *>(QStringLiteral("moreInfoLinkButton"))));
        QVERIFY(shownWhole(general->findChild<QWidget *>(QStringLiteral("updateStateLabel"))));

        auto *accountEntry = entry(dialog, state->account()->displayName());
        QVERIFY(accountEntry);
        // Real input at the button's centre. The account page must become current and visible, and
        // General must be hidden.
        TestUtils::DesktopInput::clickAt(accountEntry, accountEntry->rect().center());
        QTRY_VERIFY(qobject_cast<AccountSettings *>(dialog.currentPage()) && dialog.currentPage()->isVisible());
        QVERIFY(!general->isVisible());
        TestUtils::DesktopInput::settle(300);
        shot(QStringLiteral("2-account"));

        auto *generalEntry = entry(dialog, QStringLiteral("General"));
        QVERIFY(generalEntry);
        TestUtils::DesktopInput::clickAt(generalEntry, generalEntry->rect().center());
        QTRY_COMPARE(dialog.currentPage(), general);
        QVERIFY(shownWhole(consent));
        TestUtils::DesktopInput::settle(300);
        shot(QStringLiteral("3-general"));
    }

    void init()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        QVERIFY(_fx->isValid());
        useDarkMode(false);
    }

    void cleanup()
    {
        AccountManager::instance()->shutdown();
        _fx.reset();
        useDarkMode(false);
    }

    // "General", a separator, the accounts in registry order; "General" shows first. An account
    // added while open is appended and shown; removing the shown one returns to "General";
    // removing the last hides the window.
    void entriesFollowTheRegistry()
    {
        auto *first = addAccount(QStringLiteral("alice"), QStringLiteral("1"));
        auto *second = addAccount(QStringLiteral("bob"), QStringLiteral("2"));
        SettingsDialog dialog(nullptr);
        dialog.show();
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        const auto name = [](AccountState *s) { return s->account()->displayName(); };
        QCOMPARE(entries(dialog), (QStringList { QStringLiteral("General"), QStringLiteral("|"), name(first), name(second) }));
        QVERIFY(dialog.findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_General")));
        // Bar buttons are named "settingsdialog_toolbutton_" plus the entry's text.
        QVERIFY(dialog.findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_") + name(second)));
        save(dialog, QStringLiteral("window-light"));

        // An account added while the window is open is appended to the bar and becomes the current
        // page.
        auto *third = addAccount(QStringLiteral("carol"), QStringLiteral("3"));
        QCOMPARE(entries(dialog).last(), name(third));
        auto *page = qobject_cast<AccountSettings *>(dialog.currentPage());
        QVERIFY(page);
        QCOMPARE(page->accountState(), third);

        // Deleting the shown account goes back to General, leaving four entries: General, the
        // separator and two accounts.
        AccountManager::instance()->deleteAccount(third);
        QTRY_VERIFY(qobject_cast<GeneralSettings *>(dialog.currentPage()));
        QCOMPARE(entries(dialog).size(), 4);
        dialog.showAccount(first);
        QCOMPARE(qobject_cast<AccountSettings *>(dialog.currentPage())->accountState(), first);

        // The window stays open while one account remains, and hides once the last is deleted.
        AccountManager::instance()->deleteAccount(first);
        QVERIFY(dialog.isVisible());
        AccountManager::instance()->deleteAccount(second);
        QVERIFY(!dialog.isVisible());
    }

    // An initial account shows instead of "General".
    void initialAccount()
    {
        auto *first = addAccount(QStringLiteral("alice"), QStringLiteral("1"));
        addAccount(QStringLiteral("bob"), QStringLiteral("2"));
        SettingsDialog dialog(nullptr);
        dialog.setInitialAccount(first);
        // The initial account is shown only after events run, so the test waits for the stacked
        // widget's first page change.
        QSignalSpy shown(dialog.findChild<QStackedWidget *>(QStringLiteral("settings_content")), &QStackedWidget::currentChanged);
        QVERIFY(shown.wait());
        QCOMPARE(qobject_cast<AccountSettings *>(dialog.currentPage())->accountState(), first);
    }

    void accountLabel_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        // The default ports 80 and 443 are dropped from the host line and other ports kept; the
        // path /sub never appears.
        QTest::newRow("port 8443") << QStringLiteral("https://cloud.example.org:8443") << QStringLiteral("cloud.example.org:8443");
        QTest::newRow("port 80") << QStringLiteral("http://cloud.example.org:80") << QStringLiteral("cloud.example.org");
        QTest::newRow("port 443") << QStringLiteral("https://cloud.example.org:443/sub") << QStringLiteral("cloud.example.org");
        QTest::newRow("no port") << QStringLiteral("https://cloud.example.org") << QStringLiteral("cloud.example.org");
    }

    void accountLabel()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setDavUser(QStringLiteral("alice"));
        // At width 0 the label is the pretty name and the whole host on a second line. At width 40
        // the host line contains U+2026, the ellipsis.
        QCOMPARE(SettingsDialog::settingsAccountLabel(*account, 0), account->prettyName() + QLatin1Char('\n') + host);
        // Narrow entries elide in the middle.
        const auto narrow = SettingsDialog::settingsAccountLabel(*account, 40).split(QLatin1Char('\n'));
        QVERIFY(narrow.at(1).contains(QChar(0x2026)));
    }

    // A palette switch restyles the window and every page, and redraws the account's round
    // placeholder in the new text colour.
    void paletteSwitchRestyles()
    {
        auto *state = addAccount(QStringLiteral("alice"), QStringLiteral("1"));
        SettingsDialog dialog(nullptr);
        dialog.show();
        auto *page = dialog.findChild<AccountSettings *>();
        QVERIFY(page);
        QSignalSpy restyled(&dialog, &SettingsDialog::styleChanged);
        QSignalSpy pageRestyled(page, &AccountSettings::styleChanged);
        QAction *accountAction = nullptr;
        for (auto *action : dialog.toolBar()->actions()) {
            if (action->text() == state->account()->displayName()) {
                accountAction = action;
            }
        }
        QVERIFY(accountAction);
        // A 26 px avatar: the ringed image is 32 px, the size the bar asks for.
        QImage avatar(26, 26, QImage::Format_ARGB32);
        avatar.fill(Qt::red);
        state->account()->setAvatar(avatar);
        // Samples the middle of the icon's second pixel row, which lies on the ring drawn around
        // the avatar in the text colour.
        auto ringPixel = [&] {
            const auto image = accountAction->icon().pixmap(32, 32).toImage();
            return image.pixelColor(image.width() / 2, 1);
        };
        const QColor lightRing = ringPixel();
        // The light palette has dark text, so the ring is dark too.
        QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() < 100);
        QVERIFY2(lightRing.lightness() < 100, qPrintable(lightRing.name()));

        // Switching to dark makes the dialog and its page emit styleChanged, the ring turn light
        // and the bar's style sheet take the theme's dialog background colour.
        QVERIFY(useDarkMode(true));
        QTRY_VERIFY(!restyled.isEmpty());
        QVERIFY(!pageRestyled.isEmpty());
        QVERIFY2(ringPixel().lightness() > 150, qPrintable(ringPixel().name()));
        QVERIFY(dialog.toolBar()->styleSheet().contains(OstrivaTheme().dialogBackgroundColor()));
        save(dialog, QStringLiteral("window-dark"));
    }

    // F12 and Ctrl+L show the log window and hide it again, through the hub that owns it.
    void logWindowShortcuts()
    {
        // The hub owns the log window; the dialog gets the hub as its parent so its shortcuts can
        // reach it.
        tallowinGui hub(nullptr);
        SettingsDialog dialog(&hub);
        dialog.show();
        const auto press = [&](QKeyCombination key) {
            // The dialog is activated before every key press, so the shortcut is delivered to it.
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QTest::keyClick(&dialog, key.key(), key.keyboardModifiers());
        };
        const auto logShown = [&] { return hub.logBrowser() && hub.logBrowser()->isVisible(); };
        press(Qt::Key_F12);
        QVERIFY(logShown());
        press(Qt::Key_F12);
        QVERIFY(!logShown());
        press(Qt::CTRL | Qt::Key_L);
        QVERIFY(logShown());
        press(Qt::CTRL | Qt::Key_L);
        QVERIFY(!logShown());
    }

    // A small saved size is enlarged to the minimum, a larger one is kept; closing stores it.
    void geometry()
    {
        addAccount(QStringLiteral("alice"), QStringLiteral("1"));
        {
            SettingsDialog dialog(nullptr);
            // The minimum width is the theme's settings width plus 50. The minimum height is the
            // tallest page's size hint plus 100, computed over the stacked widget's direct
            // children.
            QCOMPARE(dialog.minimumWidth(), OstrivaTheme().settingsDialogWidth() + 50);
            QVERIFY(dialog.width() >= 790);
            int tallest = 0;
            for (auto *page : dialog.findChild<QStackedWidget *>(QStringLiteral("settings_content"))->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                tallest = qMax(tallest, page->sizeHint().height());
            }
            QCOMPARE(dialog.minimumHeight(), tallest + 100);
            dialog.show();
            dialog.resize(1200, 900);
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            // Ctrl+W hides the dialog, and that close stores the 1200×900 size.
            QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
            QVERIFY(!dialog.isVisible());
        }
        // A new dialog in the same process reads the stored size back unchanged, since it is above
        // the minimum.
        SettingsDialog restored(nullptr);
        QCOMPARE(restored.size(), QSize(1200, 900));
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settingsdialog.moc"
