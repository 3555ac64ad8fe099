/*
 * Checks, in the single engine that a hub object sets up, what QML documents can reach of the
 * program's module. The hub is built once in initTestCase and kept in _hub for every slot. Each
 * test reaches the tray's engine through Systray::instance(), so the hub must have created Systray
 * before any slot runs. The fullModule table fixes the expected registration order. The
 * data-driven slots load short QML texts built by document() and compare the result with the
 * native side: the class of each creatable type, the error of each uncreatable type, singleton
 * pointers, enumeration values, style values, the network cache and the image providers.
 */
#include "config/theme.h"
#include "network/accessmanager.h"
#include "qmltestloader.h"
#include "theme/ostrivatheme.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"
#include "tray/tallowingui.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"
#include "waiting.h"

#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;
using Kind = QmlModule::Kind;

namespace {

// The module's full tables, in their order. Types whose classes come with later windows are
// marked: they are not registered yet and the order check skips them.
struct ModuleEntry
{
    // The registration kind expected for this name; it is compared with the kind of
    // QmlModule::Entry in testRegistrationOrder.
    Kind kind;
    // The name exactly as registered, as a Latin-1 literal; meta-type rows keep their '*' or alias
    // spelling.
    const char *name;
    // When true, the entry is left out of the expected list. Every row shown keeps the default
    // false, so the whole table is compared.
    bool later = false;
};

// Order matters because testRegistrationOrder compares whole lists: a registration that runs in
// another order fails even when it has the same names. Creatable types come first, then
// uncreatable types, meta types and singletons.
const QList<ModuleEntry> fullModule = {
    { Kind::Creatable, "SyncStatusSummary" },
    { Kind::Creatable, "EmojiModel" },
    { Kind::Creatable, "UserStatusSelectorModel" },
    { Kind::Creatable, "ActivityListModel" },
    { Kind::Creatable, "FileActivityListModel" },
    { Kind::Creatable, "SortedActivityListModel" },
    { Kind::Creatable, "WheelHandler" },
    { Kind::Creatable, "CallStateChecker" },
    { Kind::Creatable, "DateFieldBackend" },
    { Kind::Creatable, "FileDetails" },
    { Kind::Creatable, "ShareModel" },
    { Kind::Creatable, "ShareeModel" },
    { Kind::Creatable, "SortedShareModel" },
    { Kind::Creatable, "SyncConflictsModel" },
    { Kind::Creatable, "FileActionsModel" },
    { Kind::Uncreatable, "QAbstractItemModel" },
    { Kind::Uncreatable, "activity" },
    { Kind::Uncreatable, "talkNotificationData" },
    { Kind::Uncreatable, "UnifiedSearchResultsListModel" },
    { Kind::Uncreatable, "userStatus" },
    { Kind::Uncreatable, "sharee" },
    { Kind::Uncreatable, "ClientSideEncryptionTokenSelector" },
    { Kind::MetaType, "ActivityListModel*" },
    { Kind::MetaType, "UnifiedSearchResultsListModel*" },
    { Kind::MetaType, "UserStatus" },
    { Kind::MetaType, "SharePtr" },
    { Kind::MetaType, "ShareePtr" },
    { Kind::MetaType, "Sharee" },
    { Kind::MetaType, "ActivityList" },
    { Kind::Singleton, "UserModel" },
    { Kind::Singleton, "UserAppsModel" },
    { Kind::Singleton, "Theme" },
    { Kind::Singleton, "Systray" },
    { Kind::Singleton, "WLTheme" },
};

QByteArray document(const QByteArray &body)
{
    return "import QtQuick\nimport com.brennik.doduvozired.desktopclient\n" + body + '\n';
}

} // namespace

// What QML documents can see of the program: every name of the module, the singletons as the
// native objects, the style module and the tray's engine.
class TestQmlModule : public QObject
{
    Q_OBJECT

    std::unique_ptr<tallowinGui> _hub;

    // Looked up on every call rather than stored, so each slot uses whatever engine Systray holds
    // at that moment.
    QQmlApplicationEngine *engine() const { return Systray::instance()->qmlEngine(); }

private slots:
    void initTestCase()
    {
        // Qt's test mode redirects the standard writable locations. The cache directory that
        // testEngineNetworkAccess checks therefore lies in the test location and not in the user's
        // cache.
        QStandardPaths::setTestModeEnabled(true);
        // The hub sets the engine up and registers the module, as at start-up.
        _hub = std::make_unique<tallowinGui>(nullptr);
        // Stops the whole case at once if building the hub did not create the tray's engine,
        // because every later slot dereferences engine().
        QVERIFY(engine());
    }

    // Deletes the hub while the application object still exists; QObject parenting takes the
    // engines below it along.
    void cleanupTestCase() { _hub.reset(); }

    void testRegistrationOrder()
    {
        // Builds the expected list from the table, skipping rows marked later and turning each
        // name into a QString to match QmlModule::Entry.
        QList<QmlModule::Entry> expected;
        for (const auto &entry : fullModule) {
            if (!entry.later) {
                expected.append({ entry.kind, QString::fromLatin1(entry.name) });
            }
        }
        // List equality: the count, the order, the kinds and the names must all match, so any
        // extra or missing registration fails here.
        QCOMPARE(QmlModule::registeredEntries(), expected);
    }

    void testCreatable_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QByteArray>("className");
        // Each listed name is created with an empty body and must yield the class of that name in
        // the TWC namespace.
        for (const auto *name : { "SyncStatusSummary", "EmojiModel", "UserStatusSelectorModel", "ActivityListModel",
                 "FileActivityListModel", "SortedActivityListModel", "WheelHandler", "CallStateChecker", "FileDetails", "ShareModel",
                 "ShareeModel", "SortedShareModel", "SyncConflictsModel", "FileActionsModel" }) {
            // For example, the row EmojiModel loads "EmojiModel {}" and expects the class name
            // "TWC::EmojiModel".
            QTest::newRow(name) << document(QByteArray(name) + " {}") << QByteArray("TWC::") + name;
        }
        // Added on its own because its class sits in the nested TWC::Quick namespace, so the
        // prefix rule of the loop above does not fit it.
        QTest::newRow("DateFieldBackend") << document("DateFieldBackend {}") << QByteArray("TWC::Quick::DateFieldBackend");
    }

    void testCreatable()
    {
        QFETCH(QByteArray, qml);
        QFETCH(QByteArray, className);
        TestUtils::QmlTestLoader loader(engine());
        // The test takes ownership of the created root, so each row deletes its object before the
        // next row loads.
        std::unique_ptr<QObject> object(loader.createFromText(qml));
        // The load must also produce no QML warnings; a type that creates but warns still fails
        // the row.
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(object);
        // metaObject() reports the most derived class, so a name registered for a base class or a
        // different class fails here.
        QCOMPARE(QByteArray(object->metaObject()->className()), className);
    }

    void testUncreatable_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("reason");
        // The reason column holds the text the engine appends after the location. For the first
        // two rows it is just the type name; the selector has a sentence of its own.
        QTest::newRow("QAbstractItemModel") << QByteArray("QAbstractItemModel") << QStringLiteral("QAbstractItemModel");
        QTest::newRow("UnifiedSearchResultsListModel")
            << QByteArray("UnifiedSearchResultsListModel") << QStringLiteral("UnifiedSearchResultsListModel");
        QTest::newRow("ClientSideEncryptionTokenSelector")
            << QByteArray("ClientSideEncryptionTokenSelector") << QStringLiteral("Access to the certificate selector");
    }

    void testUncreatable()
    {
        QFETCH(QByteArray, type);
        QFETCH(QString, reason);
        TestUtils::QmlTestLoader loader(engine());
        const QString error = loader.errorOf(document("Item { " + type + " {} }"));
        // trimmed() drops the whitespace around the error. The expected text is the location
        // qrc:/test/test.qml:3 followed directly by the registration's reason, so the loader must
        // load texts under that URL.
        QCOMPARE(error.trimmed(), QStringLiteral("qrc:/test/test.qml:3 ") + reason);
    }

    // Value types take lower-case names, which a document reads as properties, never as a type
    // to create: they are registered, and no document can reach their reason text.
    void testLowerCaseValueTypesRegistered()
    {
        for (const auto *name : { "activity", "talkNotificationData", "userStatus", "sharee" }) {
            // qmlTypeId returns -1 for a name that is unknown under this URI and version, so each
            // of the four must be registered under version 1.0 of QmlModule::uri.
            QVERIFY2(qmlTypeId(QmlModule::uri, 1, 0, name) >= 0, name);
        }
    }

    void testSingletons_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QObject *>("native");
        // Each row pairs a singleton's QML name with the pointer the native side hands out.
        // WLTheme comes from QmlModule and not from an instance() accessor of its own.
        QTest::newRow("UserModel") << QByteArray("UserModel") << static_cast<QObject *>(UserModel::instance());
        QTest::newRow("UserAppsModel") << QByteArray("UserAppsModel") << static_cast<QObject *>(UserAppsModel::instance());
        QTest::newRow("Theme") << QByteArray("Theme") << static_cast<QObject *>(Theme::instance());
        QTest::newRow("Systray") << QByteArray("Systray") << static_cast<QObject *>(Systray::instance());
        QTest::newRow("WLTheme") << QByteArray("WLTheme") << static_cast<QObject *>(QmlModule::wlTheme());
    }

    void testSingletons()
    {
        QFETCH(QByteArray, name);
        QFETCH(QObject *, native);
        TestUtils::QmlTestLoader loader(engine());
        // Assigning the singleton to a QtObject property exposes the very object QML sees. The
        // comparison below therefore checks identity, not only type.
        std::unique_ptr<QObject> object(loader.createFromText(document("QtObject { property QtObject shared: " + name + " }")));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(object);
        // Pointer equality: QML must receive the native instance itself, not a fresh object of the
        // same class.
        QCOMPARE(object->property("shared").value<QObject *>(), native);
    }

    // A change on the native side reaches a binding in QML.
    void testSingletonBindingFollowsNativeSide()
    {
        TestUtils::QmlTestLoader loader(engine());
        // Systray.isOpen has to be a notifying property. Without its change signal the binding
        // keeps its first value and the second comparison fails.
        std::unique_ptr<QObject> object(loader.createFromText(document("QtObject { property bool open: Systray.isOpen }")));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(object);
        // The slot starts from a closed tray; an earlier slot that leaves it open makes this first
        // check fail.
        QCOMPARE(object->property("open").toBool(), false);
        Systray::instance()->setIsOpen(true);
        QCOMPARE(object->property("open").toBool(), true);
        // Sets the state back, so the slots that follow start with a closed tray again.
        Systray::instance()->setIsOpen(false);
        QCOMPARE(object->property("open").toBool(), false);
    }

    void testSystrayEnumerations()
    {
        TestUtils::QmlTestLoader loader(engine());
        std::unique_ptr<QObject> object(loader.createFromText(document(
            "QtObject { property var values: [Systray.Center, Systray.Sharing, Systray.Right, Systray.BottomRight] }")));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(object);
        // Pins the numbers QML reads: Center and Sharing both give 1, Right gives 3 and
        // BottomRight gives 4. Renumbering either enumeration fails this check.
        QCOMPARE(object->property("values").toList(), QVariantList({ 1, 1, 3, 4 }));
    }

    // Every size of the style module, with the values that do not grow with the font.
    void testStyleModule()
    {
        TestUtils::QmlTestLoader loader(engine());
        // Imports Style directly instead of using document(), because the style is a separate
        // module resolved through the engine's import paths.
        std::unique_ptr<QObject> object(loader.createFromText(
            "import QtQuick\nimport Style\nQtObject {\n"
            "    property var style: Style\n"
            "    property real expectedHeader: Style.variableSize(50)\n"
            "}\n"));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(object);
        auto *style = object->property("style").value<QObject *>();
        QVERIFY(style);
        // The expected values that do not depend on the font. Each key is read as a property and
        // compared with its QVariant.
        const QVariantMap fixed{
            { "trayWindowRadius", 10 }, { "trayHorizontalMargin", 10 }, { "standardSpacing", 10 }, { "smallSpacing", 5 },
            { "iconButtonWidth", 36 }, { "wynIconSize", 24 }, { "headerButtonIconSize", 24 }, { "wynTrayWindowWidth", 464 },
            { "wynAccountMenuWidth", 248 }, { "shortAnimationDuration", 200 }, { "newActivityButtonDisappearTimeout", 5000 },
            { "wynOpenSansRegular", QStringLiteral("Open Sans") }, { "wynFontPixelSize", 16 }, { "trayWindowMenuOffsetX", -2 },
            { "wynPillButtonHoverOpacity", 0.7 }, { "hoverEffectsEnabled", true }, { "unifiedSearchResultSectionItemLeftPadding", 16 },
        };
        for (auto it = fixed.cbegin(); it != fixed.cend(); ++it) {
            // property() takes a char pointer, hence the toLatin1 of each key; QCOMPARE names the
            // first key that differs.
            QCOMPARE(style->property(it.key().toLatin1()), it.value());
        }
        // The header height is the anchor for the sizes below. If variableSize(50) gave 50, the
        // avatar and list-icon sizes would be 34 and the drawer margin 50.
        const int header = style->property("trayWindowHeaderHeight").toInt();
        // int() truncates the real that QML computed, so the style's header height must equal the
        // truncated variableSize(50).
        QCOMPARE(header, int(object->property("expectedHeader").toReal()));
        QCOMPARE(style->property("accountAvatarSize").toInt(), header - 16);
        QCOMPARE(style->property("trayListItemIconSize").toInt(), header - 16);
        QCOMPARE(style->property("trayDrawerMargin").toInt(), header);
        // The error colour is fixed in float components and does not follow the theme.
        QCOMPARE(style->property("errorBoxBackgroundColor").value<QColor>(), QColor::fromRgbF(0.89f, 0.18f, 0.18f, 1.f));
        // The background must follow the tray background colour of the WLTheme singleton's theme
        // object.
        QCOMPARE(style->property("wynBackgroundColor").value<QColor>(), QColor(QmlModule::wlTheme()->trayBackgroundColor()));

        // Every member named for the documents exists.
        const QStringList members = QStringLiteral(
            "trayWindowWidth trayWindowHeight trayWindowBorderWidth thumbnailImageSizeReduction extraSmallSpacing "
            "extraExtraSmallSpacing standardPrimaryButtonHeight smallIconSize currentAccountLabelWidth normalBorderWidth "
            "thickBorderWidth veryRoundedButtonRadius slightlyRoundedButtonRadius accountAvatarStateIndicatorSize "
            "activityLabelBaseWidth talkReplyTextFieldPreferredHeight userStatusEmojiSize accountLabelsSpacing "
            "unifiedSearchItemHeight unifiedSearchResultIconWidth unifiedSearchResultSmallIconWidth "
            "unifiedSearchResultTitleFontSize unifiedSearchResultSublineFontSize unifiedSearchResultSectionItemVerticalPadding "
            "unifiedSearchResultNothingFoundHorizontalMargin unifiedSearchPlaceholderViewTitleFontPixelSize "
            "unifiedSearchPlaceholderViewSublineFontPixelSize smallIconScaleFactor trayFolderStatusIndicatorSizeOffset "
            "trayWindowMenuWidthFactor trayWindowMenuOffsetY trayWindowMenuEntriesMargin "
            "trayFoldersMenuButtonDropDownCaretIconSizeFraction progressBarWidth progressBarBackgroundHeight "
            "progressBarContentHeight progressBarRadius progressBarContentBorderWidth progressBarBackgroundBorderWidth "
            "newActivitiesButtonWidth newActivitiesButtonHeight newActivityButtonDisappearFadeTimeout errorBoxStripeWidth "
            "wynAccountMenuHeight wynHeaderLogoHeigth wynHeaderLogoTopMargin wynCornerRadius wynHeaderTopMargin wynSmallMargin "
            "wynAccountMenuItemPadding wynMediumMargin wynFontErrortextPixelSize wynFontHintPixelSize wynFontBoldWeight "
            "wynFontNormalWeight wynAccountButtonWidth wynAccountButtonHeight wynAccountButtonRightMargin "
            "wynAccountButtonLeftMargin wynHeaderButtonWidth wynHeaderButtonHeight wynTrayHeaderHeight wynAccountLabelWidth "
            "wynTrayHeaderMargin wynPillIconSize wynPillButtonVerticalPadding wynPillButtonHorizontalPadding "
            "wynBackgroundColor wynBorderColor wynTrayFontColor wynIconColor wynIconDarkColor wynHover wynSelectedColor "
            "wynButtonPressed wynAccountMenuHover wynActionHover wynActionPressed wynHeaderBannerColor wynMenuBorder "
            "wynSearchFieldContent wynTrayInputField wynErrorBoxBorder wynErrorBoxText wynCheckboxAccentColor "
            "wynPillButtonPrimaryBackgroundColor wynPillButtonSecondaryBackgroundColor wynPillButtonBorderColor vyBlue "
            "accentColor currentUserHeaderColor currentUserHeaderTextColor adjustedCurrentUserHeaderColor darkMode "
            "wynHeaderLogoIconThemed wynWebsiteIcon wynFolderIcon wynDarkPlus wynAccountPause wynAccountResume "
            "wynAccountSettings wynAccountQuit wynLogout wynDelete wynMore wynMoreHover wynErrorBoxIcon "
            "activityListButtonHeight activityListButtonIconSize activityListButtonWidth activityListScrollToTopTimerInterval "
            "activityListScrollToTopVelocity backgroundColor bigFontPixelSizeResolveConflictsDialog buttonBackgroundColor "
            "callNotificationPrimaryButtonMinHeight clipboardBackgroundColor darkerHover defaultFontPtSize dismissButtonSize "
            "extraSmallIconSize filesActionsHeight filesActionsWidth fontPixelSizeResolveConflictsDialog lightHover "
            "mediumRoundedButtonRadius menuBorder minActivityHeight minimumActivityItemHeight "
            "minimumHeightResolveConflictsDialog minimumScrollBarThumbSize minimumScrollBarWidth "
            "minimumWidthResolveConflictsDialog pixelSize positiveColor progressBarPreferredHeight "
            "talkReplyTextFieldPreferredWidth topLinePixelSize veryLongAnimationDuration vySecondaryTextColor "
            "vyTextBrightColor vyTextColor wynAccountQuitColored wynActivity wynActivityItemDistanceToFrame "
            "wynActivityItemWidthModifier wynClipboardColored wynDarkGreen wynFileDetailsHeaderModifier wynFontPixelSizeTitle "
            "wynLightClipboard wynLightPlus wynSearchFieldHeight wynSyncSuccessIcon wynWhite")
                                          .split(QLatin1Char(' '));
        // Collects every missing name, so one failure lists all of them joined by spaces instead
        // of stopping at the first.
        QStringList missing;
        for (const auto &member : members) {
            // indexOfProperty also searches inherited properties; a negative index means a
            // document reading that name would get undefined.
            if (style->metaObject()->indexOfProperty(member.toLatin1().constData()) < 0) {
                missing.append(member);
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
        // indexOfMethod needs the normalized signature. The QVariant parameters let QML call these
        // functions with any value.
        for (const char *function : { "variableSize(QVariant)", "tintedFill(QVariant,QVariant)", "colorWithoutTransparency(QVariant)" }) {
            QVERIFY2(style->metaObject()->indexOfMethod(function) >= 0, function);
        }
    }

    // Network access of QML goes through the program's access manager, with a disk cache.
    void testEngineNetworkAccess()
    {
        auto *manager = engine()->networkAccessManager();
        // The cast fails unless the engine's factory produced the program's own manager type.
        QVERIFY(qobject_cast<AccessManager *>(manager));
        auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
        QVERIFY(cache);
        // QNetworkDiskCache stores its directory with a trailing slash, hence the '/' added to the
        // test-mode cache location.
        QCOMPARE(cache->cacheDirectory(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/'));
        // Documents that import the style module depend on this path being in the engine's import
        // list.
        QVERIFY(engine()->importPathList().contains(QStringLiteral("qrc:/qml/theme")));
    }

    // The image providers of the tray's engine answer.
    void testImageProviders_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("id");
        // Each row gives a provider and an id in that provider's own form: a named avatar, an icon
        // file with a colour name, or a resource path with a hex colour.
        QTest::newRow("avatars") << QStringLiteral("avatars") << QStringLiteral("fallbackWhite");
        QTest::newRow("svgimage-custom-color") << QStringLiteral("svgimage-custom-color") << QStringLiteral("user.svg/red");
        QTest::newRow("tray-image-provider") << QStringLiteral("tray-image-provider")
                                             << QStringLiteral(":/client/theme/black/change.svg/#ff0000");
    }

    void testImageProviders()
    {
        QFETCH(QString, provider);
        QFETCH(QString, id);
        TestUtils::QmlTestLoader loader(engine());
        // Asynchronous loading with a 16 x 16 source size sends the request through the provider
        // with a requested size.
        std::unique_ptr<QObject> image(loader.createFromText(document(
            QByteArray("Image { asynchronous: true; sourceSize.width: 16; sourceSize.height: 16; source: \"image://")
            + provider.toUtf8() + '/' + id.toUtf8() + "\" }")));
        TWC_VERIFY_NO_QML_WARNINGS(loader);
        QVERIFY(image);
        // Image.Ready
        TWC_TRY_COMPARE(image->property("status").toInt(), 1);
        // A positive width shows that the provider answered with a real image.
        QVERIFY(image->property("sourceSize").toSize().width() > 0);
        // The provider must be registered under exactly the name used in the URL.
        QVERIFY(engine()->imageProvider(provider));
    }

    // The tray's engine is a second engine below the hub's, and ends with it.
    void testEngineParentedToHubsEngine()
    {
        // The tray engine's parent must itself be a QQmlApplicationEngine.
        auto *parentEngine = qobject_cast<QQmlApplicationEngine *>(engine()->parent());
        QVERIFY(parentEngine);
        // Because the parent engine's parent is the hub, resetting _hub in cleanupTestCase deletes
        // both engines.
        QCOMPARE(parentEngine->parent(), _hub.get());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order. All
// of them share the one hub made in initTestCase.
QTEST_MAIN(TestQmlModule)
#include "test_qmlmodule.moc"
