// The sharing view of a synced file or folder in a window of its own on a desktop, driven as a
// user drives it against the test server: links, their options page, the sharee search, the
// server's errors and the items that cannot be shared. Every change is checked on the server.

#include "accountfixture.h"
#include "filedetails/datefieldbackend.h"
#include "folders/folderman.h"
#include "network/abstractnetworkjob.h"
#include "sharingfixture.h"
#include "syncfixture.h"
#include "tray/qmlmodule.h"
#include "tray/systray.h"

#include "colorscheme.h"
#include "desktopinput.h"
#include "lookcheck.h"
#include "desktopsession.h"
#include "qmltestloader.h"
#include "waiting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace TWC;
using namespace SharingFixture;
using TestUtils::SyncFixture;

namespace {

const QUrl windowUrl(QStringLiteral("qrc:/test/filedetails/ShareViewWindow.qml"));
const QString bob = QStringLiteral("bob");
// Fourteen hours ahead of UTC and ten behind: between them one has another date than UTC at
// any moment.
const TestUtils::DesktopOptions eastOfUtc { .environment = { { QStringLiteral("TZ"), QStringLiteral("Pacific/Kiritimati") } } };
const TestUtils::DesktopOptions westOfUtc { .environment = { { QStringLiteral("TZ"), QStringLiteral("America/Adak") } } };

QList<QQuickItem *> findItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (!root) {
        return found;
    }
    if (root->objectName() == name) {
        found.append(root);
    }
    for (auto *child : root->childItems()) {
        found.append(findItems(child, name));
    }
    return found;
}

// The button below `root` that reads `text`.
QQuickItem *buttonWithText(QQuickItem *root, const QString &text)
{
    if (!root) {
        return nullptr;
    }
    if (root->inherits("QQuickAbstractButton") && root->property("text").toString() == text) {
        return root;
    }
    for (auto *child : root->childItems()) {
        if (auto *found = buttonWithText(child, text)) {
            return found;
        }
    }
    return nullptr;
}

// A standard button of an open dialog (they have no name), once the button box has placed it
// inside itself: its row lays the buttons out a while after the dialog opened.
QQuickItem *dialogButton(QObject *dialog, const QString &text)
{
    QQuickItem *button = nullptr;
    const bool placed = QTest::qWaitFor([&] {
        auto *box = dialog->property("footer").value<QQuickItem *>();
        button = buttonWithText(box, text);
        return button && box->mapRectToScene(box->boundingRect()).contains(button->mapRectToScene(button->boundingRect()));
    }, TestUtils::userWaitMs);
    return placed ? button : nullptr;
}

bool isShown(const QQuickItem *item)
{
    for (auto *it = item; it; it = it->parentItem()) {
        if (!it->isVisible()) {
            return false;
        }
    }
    return item != nullptr;
}

// A left click in the middle of the item, as the user makes it.
void click(QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Replaces the text of an input the way a user does: click into it, select all, type.
void typeInto(QQuickItem *input, const QString &text)
{
    QVERIFY(input);
    click(input);
    QTRY_VERIFY(input->hasActiveFocus());
    QTest::keyClick(input->window(), Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        QTest::keyClick(input->window(), c.toLatin1());
    }
}

// The date as the date field writes it in this locale.
QString typedDate(const QDate &date)
{
    Quick::DateFieldBackend backend;
    backend.setDate(date);
    return backend.dateString();
}

} // namespace

class TestShareView : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> _fixture;
    AccountStatePtr _state;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<QQmlApplicationEngine> _hubEngine;
    std::unique_ptr<TestUtils::QmlTestLoader> _loader;
    std::unique_ptr<QObject> _window;

    TestServer &server() { return _fixture->server(); }
    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(_window.get()); }
    QQuickItem *item(const QString &name) const { return TestUtils::findItem(window()->contentItem(), name); }
    QQuickItem *stack() const { return item(QStringLiteral("shareStackView")); }
    // The item of the page on top of the stack (the options page once one is open).
    QQuickItem *onPage(const QString &name) const
    {
        auto *page = stack()->property("currentItem").value<QQuickItem *>();
        return page ? TestUtils::findItem(page, name) : nullptr;
    }

    // The shown rows of the share list whose share type is `type`.
    QList<QQuickItem *> rows(int type) const
    {
        QList<QQuickItem *> out;
        auto *list = item(QStringLiteral("shareListView"));
        for (auto *row : findItems(list, QStringLiteral("shareDelegate"))) {
            const QVariant shareType = QQmlProperty::read(row, QStringLiteral("isLinkShare")).toBool() ? 3
                : QQmlProperty::read(row, QStringLiteral("isPlaceholderLinkShare")).toBool()            ? -1
                : QQmlProperty::read(row, QStringLiteral("isInternalLinkShare")).toBool()               ? -2
                                                                                                         : 0;
            if (isShown(row) && shareType.toInt() == type) {
                out.append(row);
            }
        }
        return out;
    }

    QQuickItem *firstRow(int type) const
    {
        const auto found = rows(type);
        return found.isEmpty() ? nullptr : found.first();
    }

    // The passwords the changes of share 1 sent, in order.
    QStringList passwordsSent()
    {
        QStringList out;
        for (const auto &request : server().recordedRequestsTo("PUT", sharesPath + QStringLiteral("/1"))) {
            const auto parameters = sentParameters(request);
            if (parameters.contains(QStringLiteral("password"))) {
                out.append(parameters.value(QStringLiteral("password")));
            }
        }
        return out;
    }

    bool loading() const { return QQmlProperty::read(item(QStringLiteral("shareView")), QStringLiteral("loading")).toBool(); }

    // The one share the server keeps.
    QJsonObject serverShare() { return server().apiShares().size() == 1 ? server().apiShares().first().toObject() : QJsonObject(); }

    // Synced entries, the registry's folder on the fixture's local folder knowing them, and the
    // sharing view's window on `relative`.
    void openView(const QStringList &tree, const QString &relative)
    {
        QVERIFY2(_fixture->setSynced(tree), qPrintable(_fixture->errorString()));
        QVERIFY2(_fixture->refreshServerInfo(), qPrintable(_fixture->errorString()));
        FolderDefinition definition;
        definition.alias = QStringLiteral("root");
        definition.localPath = FolderDefinition::prepareLocalPath(_fixture->localPath());
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
        auto *folder = _folderMan->addFolder(_state.data(), definition);
        QVERIFY(folder);
        for (const auto &line : tree) {
            const QString path = line.section(QLatin1Char('='), 0, 0).chopped(line.section(QLatin1Char('='), 0, 0).endsWith(QLatin1Char('/')) ? 1 : 0);
            QVERIFY(folder->journalDb().setFileRecord(_fixture->journalRecord(path)));
        }
        QVERIFY(server().clearRecordedRequests());

        _window.reset(_loader->create(windowUrl,
            { { QStringLiteral("accountState"), QVariant::fromValue<QObject *>(_state.data()) },
                { QStringLiteral("localPath"), _fixture->localPath(relative) } }));
        QVERIFY2(window(), qPrintable(_loader->warnings().join(QLatin1Char('\n'))));
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void waitUntilLoaded() { TWC_TRY_VERIFY(!loading()); }

    // The placeholder's create button makes the first link; the view waits for it.
    void createLink()
    {
        auto *placeholder = firstRow(-1);
        QVERIFY(placeholder);
        auto *create = TestUtils::findItem(placeholder, QStringLiteral("createLinkButton"));
        QVERIFY(isShown(create));
        click(create);
        TWC_TRY_VERIFY(firstRow(3) && !loading());
        QCOMPARE(server().apiShares().size(), 1);
    }

    void openOptions(QQuickItem *row)
    {
        QVERIFY(row);
        click(TestUtils::findItem(row, QStringLiteral("shareOptionsButton")));
        TWC_TRY_VERIFY(stack()->property("depth").toInt() == 2 && !stack()->property("busy").toBool());
    }

    // The field is off while its search runs, which takes its focus: the user clicks into it
    // again, and Down opens the suggestions when that click closed them.
    void focusSuggestions(QQuickItem *field, QObject *popup)
    {
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        if (!popup->property("opened").toBool()) {
            QTest::keyClick(window(), Qt::Key_Down);
            TWC_TRY_VERIFY(popup->property("opened").toBool());
        }
    }

    // A link's expiry range on the options page, with public links expiring after at most
    // seven days: tomorrow to a week from today on the user's calendar. Far from UTC the UTC
    // calendar is a day off for half the day or more, in one of the two zones at any moment.
    void checkExpiryRange()
    {
        QVERIFY2(QDateTime::currentDateTime().offsetFromUtc() != 0, "the zone did not reach the process");
        QVERIFY(setSharingCapability(server(), { QStringLiteral("public"), QStringLiteral("expire_date") },
            QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("enforced"), true }, { QStringLiteral("days"), 7 } }));
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        waitUntilLoaded();
        TWC_TRY_VERIFY(firstRow(-1));
        createLink();
        openOptions(firstRow(3));
        auto *dateField = onPage(QStringLiteral("expireDateField"));
        TWC_TRY_VERIFY(isShown(dateField) && dateField->isEnabled());
        const QDate today = QDate::currentDate();
        QCOMPARE(dateField->property("minimumDate").toDate(), today.addDays(1));
        QCOMPARE(dateField->property("maximumDate").toDate(), today.addDays(7));
        struct Typed
        {
            int day;
            bool valid;
        };
        for (const auto &typed : { Typed { 0, false }, Typed { 1, true }, Typed { 7, true }, Typed { 8, false } }) {
            typeInto(dateField, typedDate(today.addDays(typed.day)));
            QVERIFY2(dateField->property("validInput").toBool() == typed.valid, qPrintable(QStringLiteral("today + %1").arg(typed.day)));
        }
    }

    void screenshots(const QString &name)
    {
        for (const bool dark : { false, true }) {
            GuiTest::useDarkMode(dark);
            QTRY_COMPARE(Theme::instance()->darkMode(), dark);
            QTest::qWait(0);
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))).isEmpty());
        }
        GuiTest::useDarkMode(false);
        QTRY_VERIFY(!Theme::instance()->darkMode());
    }

private slots:
    void initTestCase()
    {
        // The view gives the item's first listing ten seconds. On a loaded machine, and more so
        // in the sanitizer build, building the window can keep the event loop from the answer
        // for longer: the listing then fails as timed out, and the view shows an error, no
        // internal link and the wrong sharing permissions. The time-out is not what these tests
        // look at; they wait for the answer as the user does.
        AbstractNetworkJob::enableTimeout = false;
        TestUtils::startOnDesktop({ { "testLinkAndItsOptions" }, { "testEnforcedPasswordAndFolderModes" },
            { "testShareeSearch" }, { "testServerErrors" }, { "testCannotShare" }, { "testExpiryRangeEastOfUtc", eastOfUtc },
            { "testExpiryRangeWestOfUtc", westOfUtc }, { "testShareeKeysSkipAnswerRows", { .windowManager = true } },
            { "testLookOfRowsAndWaitingField" } });
    }

    void init()
    {
        _fixture = std::make_unique<SyncFixture>(QStringList { QStringLiteral("alice"), bob });
        QVERIFY2(_fixture->isValid(), qPrintable(_fixture->errorString()));
        _state = AccountStatePtr(new AccountFixture::CountingState(_fixture->account()));
        _folderMan = std::make_unique<FolderMan>();
        _hubEngine = std::make_unique<QQmlApplicationEngine>();
        Systray::instance()->setTrayEngine(_hubEngine.get());
        QmlModule::registerTypes();
        _loader = std::make_unique<TestUtils::QmlTestLoader>(Systray::instance()->qmlEngine());
    }

    void cleanup()
    {
        if (_loader) {
            TWC_VERIFY_NO_QML_WARNINGS(*_loader);
        }
        _window.reset();
        _loader.reset();
        _hubEngine.reset();
        if (_folderMan) {
            _folderMan->unloadAndDeleteAllFolders();
        }
        _folderMan.reset();
        _state.reset();
        _fixture.reset();
    }

    // A file's first link from the placeholder, copied; its options page sets and changes the
    // password, a typed expiry date, a note and hiding the download, and unshares it.
    void testLinkAndItsOptions()
    {
        if (!TestUtils::runOnDesktop("testLinkAndItsOptions")) {
            return;
        }
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        waitUntilLoaded();
        TWC_TRY_VERIFY(firstRow(-1) && firstRow(-2));
        // The placeholder offers only creating, the internal link only copying.
        QVERIFY(!isShown(TestUtils::findItem(firstRow(-1), QStringLiteral("copyLinkButton"))));
        QVERIFY(!isShown(TestUtils::findItem(firstRow(-1), QStringLiteral("shareOptionsButton"))));
        QVERIFY(isShown(TestUtils::findItem(firstRow(-2), QStringLiteral("copyLinkButton"))));
        QVERIFY(!isShown(TestUtils::findItem(firstRow(-2), QStringLiteral("shareOptionsButton"))));
        QVERIFY(isShown(item(QStringLiteral("shareeSearchField"))));

        createLink();
        TWC_TRY_VERIFY(!firstRow(-1));
        // The link the server made for its token.
        const QString link = QQmlProperty::read(firstRow(3), QStringLiteral("link")).toString();
        QVERIFY(link.endsWith(QStringLiteral("/index.php/s/") + serverShare().value(QStringLiteral("token")).toString()));

        // Copying puts the server's link on the clipboard and says so for a while.
        auto *copy = TestUtils::findItem(firstRow(3), QStringLiteral("copyLinkButton"));
        QVERIFY(isShown(copy));
        const qreal squareWidth = copy->width();
        // The widest the button grew, seen even when a loaded machine looks only after the
        // text has gone again.
        qreal widest = squareWidth;
        connect(copy, &QQuickItem::widthChanged, this, [&] { widest = std::max(widest, copy->width()); });
        QGuiApplication::clipboard()->clear();
        click(copy);
        TWC_TRY_COMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(copy->property("text").toString(), QStringLiteral("Copied!"));
        TWC_TRY_VERIFY(widest > 2 * squareWidth);
        // For the picture only: the whole text once the widening ends.
        (void)QTest::qWaitFor([copy] { return copy->width() == copy->implicitWidth(); }, 1000);
        screenshots(QStringLiteral("share-view"));
        disconnect(copy, &QQuickItem::widthChanged, this, nullptr);
        TWC_TRY_COMPARE(copy->property("text").toString(), QString());

        openOptions(firstRow(3));
        QCOMPARE(onPage(QStringLiteral("shareDetailsFileName"))->property("text").toString(), QStringLiteral("plan.txt"));
        // A file has one editing box and no permission modes.
        QVERIFY(isShown(onPage(QStringLiteral("allowEditingCheckBox"))));
        QVERIFY(!isShown(onPage(QStringLiteral("customPermissionsCheckBox"))));
        screenshots(QStringLiteral("share-details"));

        // Password protection: a generated password, shown in the field; a typed one replaces
        // it; unchecking removes it.
        auto *protect = onPage(QStringLiteral("passwordProtectEnabledCheckBox"));
        QVERIFY(isShown(protect) && protect->isEnabled());
        click(protect);
        TWC_TRY_VERIFY(!serverShare().value(QStringLiteral("password")).toString().isEmpty());
        const QString generated = serverShare().value(QStringLiteral("password")).toString();
        auto *passwordField = onPage(QStringLiteral("passwordTextField"));
        TWC_TRY_VERIFY(isShown(passwordField) && passwordField->isEnabled() && protect->isEnabled());
        QCOMPARE(passwordField->property("text").toString(), generated);
        typeInto(passwordField, QStringLiteral("Typed-Secret-42"));
        QTest::keyClick(window(), Qt::Key_Return);
        TWC_TRY_COMPARE(serverShare().value(QStringLiteral("password")).toString(), QStringLiteral("Typed-Secret-42"));
        TWC_TRY_VERIFY(passwordField->isEnabled());
        // A refused password shows on the page; the field drops it and the server keeps the old.
        QVERIFY(server().setNextSharingAnswer(403, QStringLiteral("Password is too weak")));
        typeInto(passwordField, QStringLiteral("weak"));
        QTest::keyClick(window(), Qt::Key_Return);
        auto *passwordError = onPage(QStringLiteral("passwordErrorBox"));
        TWC_TRY_VERIFY(isShown(passwordError));
        QCOMPARE(passwordError->property("text").toString(), QStringLiteral("Password is too weak"));
        TWC_TRY_COMPARE(passwordField->property("text").toString(), QStringLiteral("●●●●●●●●●●"));
        QCOMPARE(serverShare().value(QStringLiteral("password")).toString(), QStringLiteral("Typed-Secret-42"));
        // Each password went once, though the field lost its focus while it was sent.
        QCOMPARE(passwordsSent(), (QStringList { generated, QStringLiteral("Typed-Secret-42"), QStringLiteral("weak") }));
        click(protect);
        TWC_TRY_VERIFY(serverShare().value(QStringLiteral("password")).toString().isEmpty());
        TWC_TRY_VERIFY(!isShown(passwordField) && protect->isEnabled());

        // Expiry: on, then a typed date; today lies before the allowed range, which the
        // frame and the submit button show, and nothing is sent for it.
        const QDate tomorrow = QDate::currentDate().addDays(1);
        auto *expires = onPage(QStringLiteral("expireDateEnabledCheckBox"));
        click(expires);
        QTRY_COMPARE_WITH_TIMEOUT(serverShare().value(QStringLiteral("expiration")).toString().left(10),
            QDate::currentDate().addDays(1).toString(Qt::ISODate), TestUtils::userWaitMs);
        auto *dateField = onPage(QStringLiteral("expireDateField"));
        TWC_TRY_VERIFY(isShown(dateField) && dateField->isEnabled());
        auto *submit = TestUtils::findItem(dateField, QStringLiteral("inputSubmitButton"));
        auto *frame = dateField->property("background").value<QQuickItem *>();
        typeInto(dateField, typedDate(tomorrow.addDays(-1)));
        QVERIFY(!dateField->property("validInput").toBool());
        QCOMPARE(QQmlProperty::read(frame, QStringLiteral("border.color")).value<QColor>(), QColor::fromRgbF(0.89, 0.18, 0.18));
        QVERIFY(!submit->isEnabled());
        const int updates = server().recordedRequestsTo("PUT", sharesPath + QStringLiteral("/1")).size();
        QTest::keyClick(window(), Qt::Key_Return);
        const QDate chosen = tomorrow.addDays(5);
        typeInto(dateField, typedDate(chosen));
        QVERIFY(dateField->property("validInput").toBool());
        QVERIFY(QQmlProperty::read(frame, QStringLiteral("border.color")).value<QColor>() != QColor::fromRgbF(0.89, 0.18, 0.18));
        QVERIFY(submit->isEnabled());
        click(submit);
        TWC_TRY_COMPARE(serverShare().value(QStringLiteral("expiration")).toString().left(10), chosen.toString(Qt::ISODate));
        QCOMPARE(server().recordedRequestsTo("PUT", sharesPath + QStringLiteral("/1")).size(), updates + 1);

        // A note, sent by the area's submit button.
        auto *noteBox = onPage(QStringLiteral("noteEnabledCheckBox"));
        click(noteBox);
        auto *note = onPage(QStringLiteral("noteTextArea"));
        QTRY_VERIFY(isShown(note));
        typeInto(note, QStringLiteral("Read by Friday"));
        click(TestUtils::findItem(note, QStringLiteral("inputSubmitButton")));
        TWC_TRY_COMPARE(serverShare().value(QStringLiteral("note")).toString(), QStringLiteral("Read by Friday"));

        auto *hide = onPage(QStringLiteral("hideDownloadCheckBox"));
        TWC_TRY_VERIFY(isShown(hide) && hide->isEnabled());
        click(hide);
        TWC_TRY_COMPARE(serverShare().value(QStringLiteral("hide_download")).toInt(), 1);
        TWC_TRY_VERIFY(hide->property("checked").toBool());

        // Unshare closes the page; the placeholder comes back.
        click(onPage(QStringLiteral("unshareButton")));
        TWC_TRY_COMPARE(stack()->property("depth").toInt(), 1);
        TWC_TRY_VERIFY(server().apiShares().isEmpty() && firstRow(-1) && !firstRow(3) && !loading());
    }

    // A server that insists on link passwords asks for one in a dialog, with a generated one
    // filled in; a folder's link has three permission modes.
    void testEnforcedPasswordAndFolderModes()
    {
        if (!TestUtils::runOnDesktop("testEnforcedPasswordAndFolderModes")) {
            return;
        }
        QVERIFY(setSharingCapability(server(), { QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("enforced") }, true));
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs"));
        waitUntilLoaded();
        TWC_TRY_VERIFY(firstRow(-1));
        auto *dialog = window()->findChild<QObject *>(QStringLiteral("sharePasswordDialog"));
        QVERIFY(dialog);
        // Cancelled, the dialog makes nothing and the view stops waiting.
        click(TestUtils::findItem(firstRow(-1), QStringLiteral("createLinkButton")));
        TWC_TRY_VERIFY(dialog->property("opened").toBool());
        click(dialogButton(dialog, QStringLiteral("Cancel")));
        TWC_TRY_VERIFY(!dialog->property("visible").toBool() && !loading());
        QVERIFY(server().apiShares().isEmpty());

        click(TestUtils::findItem(firstRow(-1), QStringLiteral("createLinkButton")));
        TWC_TRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(server().apiShares().isEmpty());
        auto *field = dialog->findChild<QQuickItem *>(QStringLiteral("sharePasswordDialogField"));
        QVERIFY(field);
        const QString generated = field->property("text").toString();
        QVERIFY(generated.size() >= 24);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-password-dialog")).isEmpty());
        click(TestUtils::findItem(field, QStringLiteral("inputSubmitButton")));
        TWC_TRY_VERIFY(!dialog->property("visible").toBool());
        TWC_TRY_VERIFY(firstRow(3) && !loading());
        QCOMPARE(serverShare().value(QStringLiteral("password")).toString(), generated);

        openOptions(firstRow(3));
        // The enforced password cannot be switched off.
        auto *protect = onPage(QStringLiteral("passwordProtectEnabledCheckBox"));
        QVERIFY(protect->property("checked").toBool());
        QVERIFY(!protect->isEnabled());
        QVERIFY(!isShown(onPage(QStringLiteral("allowEditingCheckBox"))));
        auto *custom = onPage(QStringLiteral("customPermissionsCheckBox"));
        QVERIFY(isShown(custom));
        click(custom);
        QVERIFY(custom->property("checked").toBool());
        QVERIFY(isShown(onPage(QStringLiteral("fileDropOnlyCheckBox"))));
        QVERIFY(onPage(QStringLiteral("viewOnlyCheckBox"))->property("checked").toBool());
        screenshots(QStringLiteral("share-details-folder"));

        // Each mode one at a time: a change waits for the server's answer.
        struct Mode
        {
            const char *box;
            int permissions;
        };
        for (const auto &mode : { Mode { "uploadAndEditingCheckBox", 15 }, Mode { "fileDropOnlyCheckBox", 4 }, Mode { "viewOnlyCheckBox", 1 } }) {
            auto *box = onPage(QString::fromLatin1(mode.box));
            TWC_TRY_VERIFY(box->isEnabled());
            click(box);
            TWC_TRY_COMPARE(serverShare().value(QStringLiteral("permissions")).toInt(), mode.permissions);
            TWC_TRY_VERIFY(box->property("checked").toBool() && box->isEnabled());
        }
        QVERIFY(!onPage(QStringLiteral("uploadAndEditingCheckBox"))->property("checked").toBool());
    }

    // The search offers the server's sharees; Enter on the marked one shares with it, and the
    // new row offers only its options.
    void testShareeSearch()
    {
        if (!TestUtils::runOnDesktop("testShareeSearch")) {
            return;
        }
        QVERIFY(server().setSharees({ { QStringLiteral("groups"),
                                           QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Board") },
                                               { QStringLiteral("shareWith"), QStringLiteral("board") }, { QStringLiteral("shareType"), 1 } } } },
            { QStringLiteral("emails"),
                QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Carol") },
                    { QStringLiteral("shareWith"), QStringLiteral("carol@mail.test") }, { QStringLiteral("shareType"), 4 } } } } }));
        QVERIFY(setSharingCapability(server(), { QStringLiteral("sharebymail"), QStringLiteral("password"), QStringLiteral("enforced") }, true));
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        waitUntilLoaded();
        auto *field = item(QStringLiteral("shareeSearchField"));
        TWC_TRY_VERIFY(field->isEnabled());
        typeInto(field, QStringLiteral("b"));
        auto *popup = field->findChild<QObject *>(QStringLiteral("shareeSuggestionsPopup"));
        QVERIFY(popup);
        TWC_TRY_VERIFY(popup->property("opened").toBool());
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        QStringList offered;
        QTRY_VERIFY_WITH_TIMEOUT((offered = [&] {
            QStringList texts;
            for (auto *row : findItems(list, QStringLiteral("shareeLabel"))) {
                texts.append(row->property("text").toString());
            }
            texts.sort();
            return texts;
        }()).size() == 3, TestUtils::userWaitMs);
        QCOMPARE(offered, (QStringList { QStringLiteral("Board (group)"), QStringLiteral("Bob"), QStringLiteral("Search globally") }));
        screenshots(QStringLiteral("share-sharee-search"));

        // Searching globally asks the lookup server for the same text and shares with nobody.
        QQuickItem *globally = nullptr;
        for (auto *row : findItems(list, QStringLiteral("shareeRow"))) {
            globally = row->property("text").toString() == QLatin1String("Search globally") ? row : globally;
        }
        click(globally);
        QTRY_VERIFY_WITH_TIMEOUT(!server().recordedRequests("GET", shareesPath).isEmpty()
                && sentParameters(server().recordedRequests("GET", shareesPath).last()).value(QStringLiteral("lookup")) == QLatin1String("true"),
            TestUtils::userWaitMs);
        const auto globalAnswerShown = [&] {
            for (auto *row : findItems(list, QStringLiteral("shareeRow"))) {
                if (row->property("text").toString() == QLatin1String("Global search results")) {
                    return !row->isEnabled();
                }
            }
            return false;
        };
        TWC_TRY_VERIFY(globalAnswerShown());
        QCOMPARE(field->property("text").toString(), QStringLiteral("b"));
        QVERIFY(server().apiShares().isEmpty());

        // Down marks the first row, the user the server answered first.
        focusSuggestions(field, popup);
        QTest::keyClick(window(), Qt::Key_Down);
        auto *view = TestUtils::findItem(list, QStringLiteral("shareeListView"));
        QTRY_COMPARE(view->property("currentIndex").toInt(), 0);
        QCOMPARE(view->property("currentItem").value<QQuickItem *>()->property("text").toString(), QStringLiteral("Bob"));
        QTest::keyClick(window(), Qt::Key_Return);
        TWC_TRY_VERIFY(!popup->property("opened").toBool());
        QCOMPARE(field->property("text").toString(), QString());
        TWC_TRY_VERIFY(firstRow(0) && !loading());
        QCOMPARE(serverShare().value(QStringLiteral("share_type")).toInt(), 0);
        QCOMPARE(serverShare().value(QStringLiteral("share_with")).toString(), bob);
        QVERIFY(isShown(TestUtils::findItem(firstRow(0), QStringLiteral("shareOptionsButton"))));
        QVERIFY(!isShown(TestUtils::findItem(firstRow(0), QStringLiteral("copyLinkButton"))));
        QVERIFY(!isShown(TestUtils::findItem(firstRow(0), QStringLiteral("createLinkButton"))));

        // Bob has his share now: the search offers him no more.
        TWC_TRY_VERIFY(field->isEnabled());
        typeInto(field, QStringLiteral("bo"));
        TWC_TRY_VERIFY(popup->property("opened").toBool());
        TWC_TRY_COMPARE(findItems(list, QStringLiteral("shareeLabel")).size(), 2);
        for (auto *row : findItems(list, QStringLiteral("shareeLabel"))) {
            QVERIFY(row->property("text").toString() != QLatin1String("Bob"));
        }
        focusSuggestions(field, popup);
        QTest::keyClick(window(), Qt::Key_Escape);
        TWC_TRY_VERIFY(!popup->property("opened").toBool());
        // An e-mail recipient on a server that insists on their passwords: a click on the row
        // asks for one, and the share carries it.
        typeInto(field, QStringLiteral("carol"));
        QQuickItem *carol = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool() && (carol = [&]() -> QQuickItem * {
            for (auto *row : findItems(list, QStringLiteral("shareeRow"))) {
                if (row->property("text").toString() == QLatin1String("Carol (email)")) {
                    return row;
                }
            }
            return nullptr;
        }()),
            TestUtils::userWaitMs);
        click(carol);
        auto *dialog = window()->findChild<QObject *>(QStringLiteral("sharePasswordDialog"));
        TWC_TRY_VERIFY(dialog->property("opened").toBool());
        const QString generated = dialog->findChild<QQuickItem *>(QStringLiteral("sharePasswordDialogField"))->property("text").toString();
        QVERIFY(!generated.isEmpty());
        click(dialogButton(dialog, QStringLiteral("OK")));
        TWC_TRY_VERIFY(firstRow(0) && server().apiShares().size() == 2 && !loading());
        const auto mail = server().apiShares().last().toObject();
        QCOMPARE(mail.value(QStringLiteral("share_type")).toInt(), 4);
        QCOMPARE(mail.value(QStringLiteral("share_with")).toString(), QStringLiteral("carol@mail.test"));
        QCOMPARE(mail.value(QStringLiteral("password")).toString(), generated);
    }

    void testExpiryRangeEastOfUtc()
    {
        if (TestUtils::runOnDesktop("testExpiryRangeEastOfUtc", eastOfUtc)) {
            checkExpiryRange();
        }
    }

    void testExpiryRangeWestOfUtc()
    {
        if (TestUtils::runOnDesktop("testExpiryRangeWestOfUtc", westOfUtc)) {
            checkExpiryRange();
        }
    }

    // The rows that only report a global search's outcome ("No results found", "Global
    // search results") are never marked by the arrow keys, so Return shares with nobody; with
    // results above them the mark stays on the last sharee. Real keys into the focused field.
    void testShareeKeysSkipAnswerRows()
    {
        if (!TestUtils::runOnDesktop("testShareeKeysSkipAnswerRows", { .windowManager = true })) {
            return;
        }
        using namespace TestUtils::DesktopInput;
        QVERIFY(server().setSharees({ { QStringLiteral("groups"),
            QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Board") }, { QStringLiteral("shareWith"), QStringLiteral("board") },
                { QStringLiteral("shareType"), 1 } } } } }));
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        window()->requestActivate();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(window()));
        waitUntilLoaded();
        auto *field = item(QStringLiteral("shareeSearchField"));
        TWC_TRY_VERIFY(field->isEnabled());
        auto *popup = field->findChild<QObject *>(QStringLiteral("shareeSuggestionsPopup"));
        auto *view = TestUtils::findItem(popup->property("contentItem").value<QQuickItem *>(), QStringLiteral("shareeListView"));
        QVERIFY(view);
        const auto current = [view] { return view->property("currentIndex").toInt(); };
        const auto currentText = [view] {
            auto *row = view->property("currentItem").value<QQuickItem *>();
            return row ? row->property("text").toString() : QString();
        };
        const auto fieldCentre = [field] { return field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint(); };
        // The search takes the field's focus while it runs: the user clicks back into it, and
        // Down opens the suggestions when that click closed them.
        const auto backIntoField = [&] {
            TWC_TRY_VERIFY(field->isEnabled());
            clickAt(window(), fieldCentre());
            QTRY_VERIFY(field->hasActiveFocus());
            if (!popup->property("opened").toBool()) {
                pressKeys(QStringLiteral("Down"));
                TWC_TRY_VERIFY(popup->property("opened").toBool());
            }
        };
        // The searches of the server's sharees for `typed` so far.
        const auto searchesFor = [this](const QString &typed) {
            const auto requests = server().recordedRequests("GET", shareesPath);
            return std::count_if(requests.cbegin(), requests.cend(), [&typed](const TestServer::RecordedRequest &request) {
                const auto parameters = sentParameters(request);
                return parameters.value(QStringLiteral("search")) == typed && parameters.value(QStringLiteral("lookup")) == QLatin1String("false");
            });
        };
        const auto searchGloballyFor = [&](const QString &text, const QString &answerRow) {
            clickAt(window(), fieldCentre());
            QTRY_VERIFY(field->hasActiveFocus());
            pressKeys(QStringLiteral("ctrl+a"));
            // A key typed while the search for the text before it runs is lost: the field is
            // off meanwhile. On a loaded machine the user sees that and types each key once
            // the search for the one before has run, clicking back into the field when the
            // search took its focus.
            for (qsizetype typed = 1; typed <= text.size(); ++typed) {
                if (!field->hasActiveFocus()) {
                    clickAt(window(), fieldCentre());
                    QTRY_VERIFY(field->hasActiveFocus());
                    pressKeys(QStringLiteral("End"));
                }
                const QString expected = text.left(typed);
                const auto before = searchesFor(expected);
                typeText(text.mid(typed - 1, 1));
                TWC_TRY_VERIFY(field->property("text").toString() == expected && searchesFor(expected) > before && field->isEnabled());
            }
            QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool() && view->property("count").toInt() > 0
                    && !field->property("isShareeFetchOngoing").toBool(),
                TestUtils::userWaitMs);
            // The last row offers the global search; the keys reach it over the sharees.
            for (int i = 0; i < view->property("count").toInt(); ++i) {
                pressKeys(QStringLiteral("Down"));
            }
            TWC_TRY_COMPARE(currentText(), QStringLiteral("Search globally"));
            pressKeys(QStringLiteral("Return"));
            QTRY_VERIFY_WITH_TIMEOUT(findItems(view, QStringLiteral("shareeRow")).size() == view->property("count").toInt()
                    && [&] {
                           for (auto *row : findItems(view, QStringLiteral("shareeRow"))) {
                               if (row->property("text").toString() == answerRow) {
                                   return true;
                               }
                           }
                           return false;
                       }(),
                TestUtils::userWaitMs);
            backIntoField();
        };

        // Nothing found: neither key marks the only row, and Return sends nothing.
        searchGloballyFor(QStringLiteral("zz"), QStringLiteral("No results found"));
        QCOMPARE(view->property("count").toInt(), 1);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-sharee-no-results")).isEmpty());
        for (const auto *key : { "Down", "Up", "Down", "Return" }) {
            pressKeys(QString::fromLatin1(key));
            QCOMPARE(current(), -1);
        }
        settle();
        QVERIFY(server().recordedRequestsTo("POST", sharesPath).isEmpty());

        // One group found: Down marks it and stops there, Return shares with the group alone.
        pressKeys(QStringLiteral("Escape"));
        TWC_TRY_VERIFY(!popup->property("opened").toBool());
        searchGloballyFor(QStringLiteral("board"), QStringLiteral("Global search results"));
        QCOMPARE(view->property("count").toInt(), 2);
        for (int i = 0; i < 3; ++i) {
            pressKeys(QStringLiteral("Down"));
            QCOMPARE(currentText(), QStringLiteral("Board (group)"));
        }
        pressKeys(QStringLiteral("Up"));
        QCOMPARE(current(), 0);
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-sharee-global-results")).isEmpty());
        pressKeys(QStringLiteral("Return"));
        TWC_TRY_VERIFY(!server().recordedRequestsTo("POST", sharesPath).isEmpty() && firstRow(0) && !loading());
        const auto posts = server().recordedRequestsTo("POST", sharesPath);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(sentParameters(posts.first()).value(QStringLiteral("shareType")), QStringLiteral("1"));
        QCOMPARE(sentParameters(posts.first()).value(QStringLiteral("shareWith")), QStringLiteral("board"));
    }

    // In both looks the link row's options button and the expiry date greyed while the server
    // answers stand out from their background. The dark look's palette greys disabled text
    // the way dark desktop palettes do.
    void testLookOfRowsAndWaitingField()
    {
        if (!TestUtils::runOnDesktop("testLookOfRowsAndWaitingField")) {
            return;
        }
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        waitUntilLoaded();
        TWC_TRY_VERIFY(firstRow(-1));
        createLink();
        const auto useLook = [](bool dark) {
            GuiTest::useDarkMode(dark);
            if (dark) {
                auto palette = QApplication::palette();
                palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x50, 0x50, 0x50));
                palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x50, 0x50, 0x50));
                QApplication::setPalette(palette);
            }
            QTRY_COMPARE(Theme::instance()->darkMode(), dark);
            QTest::qWait(0);
        };
        constexpr int visible = 100; // of 255 in brightness
        // The button at rest: a hovered one has a coloured disc of its own.
        QTest::mouseMove(window(), QPoint(1, 1));
        for (const bool dark : { false, true }) {
            useLook(dark);
            auto *more = TestUtils::findItem(firstRow(3), QStringLiteral("shareOptionsButton"));
            TWC_TRY_VERIFY2(LookCheck::contrast(more) >= visible, qPrintable(QString::number(LookCheck::contrast(more))));
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-view-row-") + (dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());
        }

        useLook(false);
        openOptions(firstRow(3));
        click(onPage(QStringLiteral("expireDateEnabledCheckBox")));
        auto *dateField = onPage(QStringLiteral("expireDateField"));
        TWC_TRY_VERIFY(isShown(dateField) && dateField->isEnabled());
        const QDate today = QDate::currentDate();
        for (const bool dark : { false, true }) {
            useLook(dark);
            // The server takes its time: the field stays greyed with the date meanwhile.
            QVERIFY(server().injectDelay("PUT", sharesPath + QStringLiteral("/1"), 3000));
            typeInto(dateField, typedDate(today.addDays(dark ? 4 : 3)));
            QTest::keyClick(window(), Qt::Key_Return);
            QTRY_VERIFY(!dateField->isEnabled());
            auto *submit = TestUtils::findItem(dateField, QStringLiteral("inputSubmitButton"));
            const QRectF text(0, 0, dateField->width() - submit->width(), dateField->height());
            const int seen = LookCheck::contrast(dateField, text.adjusted(2, 2, -2, -2));
            QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-details-expiry-waiting-") + (dark ? QStringLiteral("dark") : QStringLiteral("light"))).isEmpty());
            QVERIFY2(seen >= visible, qPrintable(QString::number(seen)));
            TWC_TRY_VERIFY(dateField->isEnabled());
        }
        useLook(false);
    }

    // Two refusals in a row stack in the error box, one paragraph each.
    void testServerErrors()
    {
        if (!TestUtils::runOnDesktop("testServerErrors")) {
            return;
        }
        openView({ QStringLiteral("Docs/"), QStringLiteral("Docs/plan.txt=plan") }, QStringLiteral("Docs/plan.txt"));
        waitUntilLoaded();
        TWC_TRY_VERIFY(firstRow(-1));
        auto *box = item(QStringLiteral("shareViewErrorBox"));
        QVERIFY(!isShown(box));
        for (const auto *message : { "Links are paused", "Try again tomorrow" }) {
            QVERIFY(server().setNextSharingAnswer(400, QString::fromLatin1(message)));
            click(TestUtils::findItem(firstRow(-1), QStringLiteral("createLinkButton")));
            TWC_TRY_VERIFY(box->property("text").toString().endsWith(QLatin1String(message)) && !loading());
        }
        QVERIFY(isShown(box));
        QCOMPARE(box->property("text").toString(), QStringLiteral("Links are paused\n\nTry again tomorrow"));
        QVERIFY(server().apiShares().isEmpty());
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-view-errors")).isEmpty());
    }

    // An item shared with the user without the right to reshare, and a server without the
    // share API, show the panel instead of the list.
    void testCannotShare()
    {
        if (!TestUtils::runOnDesktop("testCannotShare")) {
            return;
        }
        QVERIFY2(_fixture->setSynced({ QStringLiteral("Given/") }), qPrintable(_fixture->errorString()));
        QVERIFY(server().addReceivedShare({ .user = QStringLiteral("alice"), .path = QStringLiteral("/Given"), .permissions = 1, .expiration = {} }));
        openView({ QStringLiteral("Given/"), QStringLiteral("Mine.txt=mine") }, QStringLiteral("Given"));
        auto *view = item(QStringLiteral("shareView"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->property("shareModel").value<QObject *>()->property("fetchOngoing").toBool()
                && isShown(item(QStringLiteral("sharedWithMeHeader"))), TestUtils::userWaitMs);
        QVERIFY(isShown(item(QStringLiteral("sharingDisabledPanel"))));
        QVERIFY(isShown(item(QStringLiteral("cannotShareLabel"))));
        QVERIFY(!isShown(item(QStringLiteral("sharingNotSupportedLabel"))));
        TWC_TRY_VERIFY(!item(QStringLiteral("shareListView")));
        QCOMPARE(item(QStringLiteral("sharedWithMeLabel"))->property("text").toString(), QStringLiteral("Shared with you by Sharer"));
        QVERIFY(!TestUtils::QmlTestLoader::screenshot(window(), QStringLiteral("share-view-cannot-share")).isEmpty());

        _window.reset();
        QVERIFY(server().clearRecordedRequests());
        QVERIFY(setSharingCapability(server(), { QStringLiteral("api_enabled") }, false));
        QVERIFY2(_fixture->refreshServerInfo(), qPrintable(_fixture->errorString()));
        _window.reset(_loader->create(windowUrl,
            { { QStringLiteral("accountState"), QVariant::fromValue<QObject *>(_state.data()) },
                { QStringLiteral("localPath"), _fixture->localPath(QStringLiteral("Mine.txt")) } }));
        QVERIFY2(window(), qPrintable(_loader->warnings().join(QLatin1Char('\n'))));
        window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        TWC_TRY_VERIFY(isShown(item(QStringLiteral("sharingNotSupportedLabel"))));
        QVERIFY(isShown(item(QStringLiteral("sharingDisabledLabel"))));
        QVERIFY(!item(QStringLiteral("shareListView")));
        QVERIFY(!isShown(item(QStringLiteral("shareeSearchField"))));
        QVERIFY(SharingFixture::sharingRequests(server()).isEmpty());
    }
};

QTEST_MAIN(TestShareView)
#include "test_shareview.moc"
