// The General page: the settings behind its controls, loading without writes, the switches
// that depend on each other, the usage-report consent, start at login, the links and the
// ignore-list editor, and its look after a palette switch.

#include "colorscheme.h"
#include "modaldriver.h"
#include "rootskip.h"
#include "tempfolder.h"
#include "urlrecorder.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "ga4/ganalytics.h"
#include "settings/generalsettings.h"
#include "settings/ignorelisteditor.h"
#include "widgets/linkbutton.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace TWC;
using TWC::GuiTest::useDarkMode;

namespace {

// The translation catalogue's addresses of the page's links.
class LinkCatalogue : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "TWC::Theme") == 0 && QByteArray(sourceText).endsWith("-Link")) {
            return QStringLiteral("https://links.example/") + QString::fromLatin1(sourceText).toLower();
        }
        return {};
    }
    bool isEmpty() const override { return false; }
};

struct SettingRow
{
    QString control;
    QString key; // as QSettings names it, with its group
    QVariant file; // in the settings file before the page is made
    QVariant shown; // the control's value once loaded
    QVariant changed; // what the user sets, and what the file then holds
    QVariantMap preset = {}; // other keys the case needs
};

QString configPath()
{
    return ConfigFile().configFile();
}

QVariant stored(const QString &key)
{
    return QSettings(configPath(), QSettings::IniFormat).value(key);
}

void store(const QVariantMap &values)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.sync();
}

QByteArray fileBytes()
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T>
T *child(const GeneralSettings &page, const char *name)
{
    return page.findChild<T *>(QString::fromLatin1(name));
}

QString autostartEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart/")
        + Theme::instance()->appName() + QStringLiteral(".desktop");
}

} // namespace

Q_DECLARE_METATYPE(SettingRow)

class TestGeneralSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(_home.path()));
        // Hits wait in the queue; none is posted while the tests run.
        GAnalytics::instance()->setSendInterval(3600000);
    }

    void init()
    {
        QFile::remove(configPath());
        QFile::remove(autostartEntry());
        useDarkMode(false);
    }

    // Each control loads its value from the settings file (or, where it never loads, keeps the
    // form's) and a change stores it at once.
    void testSettingsBehindControls_data()
    {
        QTest::addColumn<SettingRow>("row");
        const auto group = Theme::instance()->appName() + QLatin1Char('/');
        const auto yes = QVariant(true);
        const auto no = QVariant(false);
        QTest::newRow("server notifications") << SettingRow{.control = QStringLiteral("serverNotificationsCheckBox"),
            .key = QStringLiteral("optionalServerNotifications"), .file = no, .shown = no, .changed = yes};
        QTest::newRow("call notifications") << SettingRow{.control = QStringLiteral("callNotificationsCheckBox"),
            .key = QStringLiteral("showCallNotifications"), .file = no, .shown = no, .changed = yes};
        QTest::newRow("chat notifications, never loaded") << SettingRow{.control = QStringLiteral("chatNotificationsCheckBox"),
            .key = QStringLiteral("showChatNotifications"), .file = yes, .shown = no, .changed = yes};
        QTest::newRow("quota warnings") << SettingRow{.control = QStringLiteral("quotaWarningNotificationsCheckBox"),
            .key = QStringLiteral("showQuotaWarningNotifications"), .file = no, .shown = no, .changed = yes};
        QTest::newRow("navigation pane") << SettingRow{.control = QStringLiteral("showInExplorerNavigationPaneCheckBox"),
            .key = QStringLiteral("showInExplorerNavigationPane"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("mono icons") << SettingRow{.control = QStringLiteral("monoIconsCheckBox"),
            .key = QStringLiteral("monoIcons"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("new folder limit") << SettingRow{.control = QStringLiteral("newFolderLimitCheckBox"),
            .key = QStringLiteral("useNewBigFolderSizeLimit"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("new folder size") << SettingRow{.control = QStringLiteral("newFolderLimitSpinBox"),
            .key = QStringLiteral("newBigFolderSizeLimit"), .file = 250, .shown = 250, .changed = 300,
            .preset = {{QStringLiteral("useNewBigFolderSizeLimit"), true}}};
        QTest::newRow("existing folders over limit") << SettingRow{.control = QStringLiteral("existingFolderLimitCheckBox"),
            .key = QStringLiteral("notifyExistingFoldersOverLimit"), .file = yes, .shown = yes, .changed = no,
            .preset = {{QStringLiteral("useNewBigFolderSizeLimit"), true}}};
        QTest::newRow("stop existing folders") << SettingRow{.control = QStringLiteral("stopExistingFolderNowBigSyncCheckBox"),
            .key = QStringLiteral("stopSyncingExistingFoldersOverLimit"), .file = yes, .shown = yes, .changed = no,
            .preset = {{QStringLiteral("useNewBigFolderSizeLimit"), true}, {QStringLiteral("notifyExistingFoldersOverLimit"), true}}};
        QTest::newRow("external storage") << SettingRow{.control = QStringLiteral("newExternalStorage"),
            .key = QStringLiteral("confirmExternalStorage"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("trash") << SettingRow{.control = QStringLiteral("moveFilesToTrashCheckBox"),
            .key = QStringLiteral("moveToTrash"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("usage reports") << SettingRow{.control = QStringLiteral("sendAnonymousData_checkbox"),
            .key = QStringLiteral("sendData"), .file = yes, .shown = yes, .changed = no};
        QTest::newRow("poll interval, never loaded") << SettingRow{.control = QStringLiteral("remotePollIntervalSpinBox"),
            .key = group + QStringLiteral("remotePollInterval"), .file = 60000, .shown = 5, .changed = 42};
    }
    void testSettingsBehindControls()
    {
        QFETCH(SettingRow, row);
        auto values = row.preset;
        values.insert(row.key, row.file);
        store(values);

        GeneralSettings page;
        auto *widget = page.findChild<QWidget *>(row.control);
        QVERIFY(widget);
        if (auto *box = qobject_cast<QCheckBox *>(widget)) {
            QCOMPARE(box->isChecked(), row.shown.toBool());
            box->setChecked(row.changed.toBool());
        } else {
            auto *spin = qobject_cast<QSpinBox *>(widget);
            QVERIFY(spin);
            QCOMPARE(spin->value(), row.shown.toInt());
            spin->setValue(row.changed.toInt());
        }
        const auto expected = row.control == QLatin1String("remotePollIntervalSpinBox") ? QVariant(row.changed.toInt() * 1000) : row.changed;
        QCOMPARE(stored(row.key).toString(), expected.toString());
    }

    // Showing the page, and filling it again when an account arrives, write nothing: the file
    // stays the same byte for byte, with keys set and with keys left to their defaults.
    void testLoadingWritesNothing_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::newRow("defaults") << QVariantMap{{QStringLiteral("unrelated"), 1}};
        QTest::newRow("all set") << QVariantMap{{QStringLiteral("optionalServerNotifications"), false},
            {QStringLiteral("showCallNotifications"), false}, {QStringLiteral("showQuotaWarningNotifications"), false},
            {QStringLiteral("showChatNotifications"), false}, {QStringLiteral("showInExplorerNavigationPane"), true},
            {QStringLiteral("monoIcons"), true}, {QStringLiteral("useNewBigFolderSizeLimit"), true},
            {QStringLiteral("newBigFolderSizeLimit"), 77}, {QStringLiteral("notifyExistingFoldersOverLimit"), true},
            {QStringLiteral("stopSyncingExistingFoldersOverLimit"), true}, {QStringLiteral("confirmExternalStorage"), true},
            {QStringLiteral("moveToTrash"), true}, {QStringLiteral("sendData"), true}};
    }
    void testLoadingWritesNothing()
    {
        QFETCH(QVariantMap, values);
        store(values);
        const auto before = fileBytes();
        QVERIFY(!before.isEmpty());

        GeneralSettings page;
        QCOMPARE(fileBytes(), before);
        QVERIFY(QMetaObject::invokeMethod(&page, "loadMiscSettings"));
        QCOMPARE(fileBytes(), before);
    }

    // Switching the new-folder limit off stores both over-limit keys as false at once, though
    // their boxes keep their marks, and disables the boxes.
    void testNewFolderLimitOffStoresOverLimitKeys()
    {
        store({{QStringLiteral("useNewBigFolderSizeLimit"), true}, {QStringLiteral("notifyExistingFoldersOverLimit"), true},
            {QStringLiteral("stopSyncingExistingFoldersOverLimit"), true}});
        GeneralSettings page;
        auto *existing = child<QCheckBox>(page, "existingFolderLimitCheckBox");
        auto *stop = child<QCheckBox>(page, "stopExistingFolderNowBigSyncCheckBox");
        QVERIFY(existing->isEnabled() && stop->isEnabled());

        child<QCheckBox>(page, "newFolderLimitCheckBox")->setChecked(false);
        QCOMPARE(stored(QStringLiteral("useNewBigFolderSizeLimit")).toString(), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toString(), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toString(), QStringLiteral("false"));
        QVERIFY(existing->isChecked() && stop->isChecked());
        QVERIFY(!existing->isEnabled() && !stop->isEnabled());
    }

    // "Send anonymous use" rewrites every value the page saves from its (hidden) controls,
    // switches sending at once and reports its own click only after that: switched on, the
    // hit is queued; switched off, sending stops first and no hit is queued.
    void testSendDataRewritesAndSwitchesSending()
    {
        store({{QStringLiteral("sendData"), false}, {QStringLiteral("moveToTrash"), true}, {QStringLiteral("monoIcons"), true}});
        GeneralSettings page;
        const auto queued = GAnalytics::instance()->queueLength();
        // Changed behind the page's back: the next save puts the controls' values back.
        store({{QStringLiteral("moveToTrash"), false}, {QStringLiteral("monoIcons"), false},
            {QStringLiteral("confirmExternalStorage"), true}});

        auto *send = child<QCheckBox>(page, "sendAnonymousData_checkbox");
        send->click();
        QCOMPARE(stored(QStringLiteral("sendData")).toString(), QStringLiteral("true"));
        QCOMPARE(stored(QStringLiteral("moveToTrash")).toString(), QStringLiteral("true"));
        QCOMPARE(stored(QStringLiteral("monoIcons")).toString(), QStringLiteral("true"));
        QCOMPARE(stored(QStringLiteral("confirmExternalStorage")).toString(), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("useNewBigFolderSizeLimit")).toString(), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toString(), QStringLiteral("false"));
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toString(), QStringLiteral("false"));
        QCOMPARE(GAnalytics::instance()->queueLength(), queued + 1);

        send->click();
        QCOMPARE(stored(QStringLiteral("sendData")).toString(), QStringLiteral("false"));
        QVERIFY(GAnalytics::instance()->queueLength() <= queued + 1);
        const auto afterOff = GAnalytics::instance()->queueLength();
        child<LinkButton>(page, "privacyLinkButton")->clicked();
        QCOMPARE(GAnalytics::instance()->queueLength(), afterOff);
    }

    // "Necessary data" cannot be unchecked; server notifications off disables the call and
    // quota switches but leaves their marks and keys alone.
    void testFixedAndDependentSwitches()
    {
        store({{QStringLiteral("showCallNotifications"), true}, {QStringLiteral("showQuotaWarningNotifications"), false}});
        GeneralSettings page;
        auto *necessary = child<QCheckBox>(page, "sendNecessaryData_checkbox");
        necessary->click();
        QVERIFY(necessary->isChecked());

        auto *call = child<QCheckBox>(page, "callNotificationsCheckBox");
        auto *quota = child<QCheckBox>(page, "quotaWarningNotificationsCheckBox");
        QVERIFY(call->isEnabled() && quota->isEnabled());
        child<QCheckBox>(page, "serverNotificationsCheckBox")->click();
        QCOMPARE(stored(QStringLiteral("optionalServerNotifications")).toString(), QStringLiteral("false"));
        QVERIFY(!call->isEnabled() && !quota->isEnabled());
        QVERIFY(call->isChecked() && !quota->isChecked());
        QCOMPARE(stored(QStringLiteral("showCallNotifications")).toString(), QStringLiteral("true"));
        QCOMPARE(stored(QStringLiteral("showQuotaWarningNotifications")).toString(), QStringLiteral("false"));
        child<QCheckBox>(page, "serverNotificationsCheckBox")->click();
        QVERIFY(call->isEnabled() && quota->isEnabled());
    }

    // A switch from a light to a dark palette restyles the page: the hidden controls stay
    // hidden, the page keeps its 24-pixel margins and the consent labels their indent.
    void testRestyleKeepsHiddenControlsAndMargins()
    {
        GeneralSettings page;
        page.show();
        QVERIFY(useDarkMode(true));
        QVERIFY(QMetaObject::invokeMethod(&page, "slotStyleChanged"));
        for (const auto *name : {"monoIconsCheckBox", "callNotificationsCheckBox", "chatNotificationsCheckBox",
                 "quotaWarningNotificationsCheckBox", "advancedGroupBox", "updates_frame"}) {
            QVERIFY2(!page.findChild<QWidget *>(QString::fromLatin1(name))->isVisible(), name);
        }
        QVERIFY(child<QWidget>(page, "generalGroupBox")->isVisible());
        QVERIFY(child<QWidget>(page, "dataprotection_groupbox")->isVisible());
        const auto margins = page.findChild<QGridLayout *>(QStringLiteral("gridLayout_3"))->contentsMargins();
        QCOMPARE(margins, QMargins(24, 0, 24, 24));
        for (const auto *name : {"necessaryDataLabel", "anonymousDataLabel"}) {
            QVERIFY(page.findChild<QLabel *>(QString::fromLatin1(name))->styleSheet().contains(QLatin1String("margin-left: 24;")));
        }
        QVERIFY(page.styleSheet().startsWith(QLatin1String("TWC--GeneralSettings { background-color:")));
        QCOMPARE(page.styleSheet().count(QLatin1String("QCheckBox {")), 1);
        QCOMPARE(page.sizeHint(), QSize(720, 500));
    }

    // Start at login writes and removes the user's autostart entry and records the outcome.
    void testAutostart()
    {
        GeneralSettings page;
        auto *box = child<QCheckBox>(page, "autostartCheckBox");
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(QFile::exists(autostartEntry()));
        QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toString(), QStringLiteral("true"));
        box->click();
        QVERIFY(!QFile::exists(autostartEntry()));
        QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toString(), QStringLiteral("false"));

        GeneralSettings again;
        QVERIFY(!child<QCheckBox>(again, "autostartCheckBox")->isChecked());
    }

    // An autostart folder the user cannot write to: the box returns to the real state and the
    // file records it.
    void testAutostartFolderReadOnly()
    {
        TWC_SKIP_IF_ROOT();
        const auto folder = QFileInfo(autostartEntry()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        GeneralSettings page;
        auto *box = child<QCheckBox>(page, "autostartCheckBox");
        box->click();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!box->isChecked());
        QVERIFY(!QFile::exists(autostartEntry()));
        QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toString(), QStringLiteral("false"));
    }

    // Each link opens the catalogue's address for its key.
    void testLinks()
    {
        LinkCatalogue catalogue;
        QCoreApplication::installTranslator(&catalogue);
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        store({{QStringLiteral("sendData"), true}});
        {
            GeneralSettings page;
            for (const auto *name : {"moreInfoLinkButton", "legalNoticeLinkButton", "privacyLinkButton", "openSourceLinkButton"}) {
                QTest::mouseClick(page.findChild<LinkButton *>(QString::fromLatin1(name)), Qt::LeftButton);
            }
            page.findChild<QAbstractButton *>(QStringLiteral("usageDocumentationButton"))->click();
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCoreApplication::removeTranslator(&catalogue);
        GAnalytics::instance()->enable(false);
        const QList<QUrl> expected = {QUrl(QStringLiteral("https://links.example/moreinformation-link")),
            QUrl(QStringLiteral("https://links.example/legalnotice-link")), QUrl(QStringLiteral("https://links.example/privacy-link")),
            QUrl(QStringLiteral("https://links.example/opensource-link")), QUrl(QStringLiteral("https://links.example/help-link"))};
        QCOMPARE(recorder.urls, expected);
    }

    // The catalogue the build makes, where the program looks for it when run from the build
    // tree, gives each link a web address on the brand's help host.
    void testShippedCatalogue()
    {
        QTranslator catalogue;
        QVERIFY(catalogue.load(QStringLiteral("client_en_GB"), QCoreApplication::applicationDirPath() + QStringLiteral("/../src/gui/")));
        QCoreApplication::installTranslator(&catalogue);
        TestUtils::UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        {
            GeneralSettings page;
            for (const auto *name : {"moreInfoLinkButton", "legalNoticeLinkButton", "privacyLinkButton", "openSourceLinkButton"}) {
                QTest::mouseClick(page.findChild<LinkButton *>(QString::fromLatin1(name)), Qt::LeftButton);
            }
            page.findChild<QAbstractButton *>(QStringLiteral("usageDocumentationButton"))->click();
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCoreApplication::removeTranslator(&catalogue);
        QCOMPARE(recorder.urls.size(), 5);
        const QUrl help(Theme::instance()->helpUrl());
        QCOMPARE(recorder.urls.last(), help);
        for (const auto &url : std::as_const(recorder.urls)) {
            QVERIFY2(url.isValid() && url.scheme() == QLatin1String("https") && url.host() == help.host(), qPrintable(url.toString()));
            QVERIFY2(url.path().startsWith(help.path()), qPrintable(url.toString()));
        }
        QCOMPARE(QSet<QUrl>(recorder.urls.cbegin(), recorder.urls.cend()).size(), 5);
    }

    // When nothing can open a link, the user is told in a box on the page.
    void testLinkThatCannotOpen()
    {
        LinkCatalogue catalogue;
        QCoreApplication::installTranslator(&catalogue);
        // A handler without the named slot: the desktop reports the address as not opened.
        QObject refuser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &refuser, "open");
        QStringList boxes;
        {
            GeneralSettings page;
            page.show();
            TestUtils::ModalDriver driver([&](QWidget *window) {
                if (auto *box = qobject_cast<QMessageBox *>(window)) {
                    boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                    QCOMPARE(box->parentWidget(), &page);
                    box->button(QMessageBox::Ok)->click();
                }
            });
            QTest::mouseClick(page.findChild<LinkButton *>(QStringLiteral("privacyLinkButton")), Qt::LeftButton);
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCoreApplication::removeTranslator(&catalogue);
        GAnalytics::instance()->enable(false);
        QCOMPARE(boxes, QStringList { QStringLiteral("Could not open browser|There was an error when launching the browser to go to URL "
                                                     "https://links.example/privacy-link. Maybe no default browser is configured?") });
    }

    // The ignore-list editor asked for while it is open stays the one editor; once closed, the
    // next request makes a new one.
    void testIgnoreListEditorOnce()
    {
        GeneralSettings page;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotIgnoreFilesEditor"));
        auto *editor = page.findChild<IgnoreListEditor *>();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(QMetaObject::invokeMethod(&page, "slotIgnoreFilesEditor"));
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
        QVERIFY(editor->isVisible());
        editor->close();
        QTRY_VERIFY(page.findChildren<IgnoreListEditor *>().isEmpty());
        QVERIFY(QMetaObject::invokeMethod(&page, "slotIgnoreFilesEditor"));
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }
};

QTEST_MAIN(TestGeneralSettings)
#include "test_generalsettings.moc"
