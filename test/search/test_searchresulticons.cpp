// The image sources of unified-search rows, against the program's real icon resources.

#include "search/searchresulticons.h"

#include <QFileInfo>
#include <QTest>

using namespace TWC;

// Checks the image sources the search rows get against icon resources built into the program, in
// light and dark mode.
class TestSearchResultIcons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The rows below name these resources; without them the table would test nothing.
        for (const auto *path : { ":/client/theme/black/change.svg", ":/client/theme/white/wizard-groupware.svg",
                 ":/client/theme/reply.svg" }) {
            QVERIFY2(QFileInfo::exists(QLatin1String(path)), path);
        }
        // The "icon-word only in the theme root" row relies on this being absent: the lookup in
        // the black folder must miss, so that the theme root's `reply.svg` is chosen.
        QVERIFY(!QFileInfo::exists(QStringLiteral(":/client/theme/black/reply.svg")));
    }

    // Sources are expected as the thumbnail and the icon joined by `;`. `isThumbnail` is the
    // second half of the returned pair.
    void testRowSources_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("sources");
        QTest::addColumn<bool>("isThumbnail");

        const QString server = QStringLiteral("https://cloud.example.org/base/");
        QTest::newRow("both empty") << QString() << QString() << server << QString() << false;
        QTest::newRow("thumbnail path replaces the server path, with its query, icon path kept")
            << QStringLiteral("/core/preview?fileId=7&x=32") << QStringLiteral("/apps/files/img/folder.svg") << server
            << QStringLiteral("https://cloud.example.org/core/preview?fileId=7&x=32;https://cloud.example.org/apps/files/img/folder.svg")
            << true;
        // From `/p?a=1?b=2` only `?a=1` survives; everything from the second question mark on is
        // cut.
        QTest::newRow("two question marks keep the text between them")
            << QStringLiteral("/p?a=1?b=2") << QString() << server << QStringLiteral("https://cloud.example.org/p?a=1") << true;
        QTest::newRow("thumbnail ending in ? drops it, icon keeps it")
            << QStringLiteral("/p?") << QStringLiteral("/i.svg?") << server
            << QStringLiteral("https://cloud.example.org/p;https://cloud.example.org/i.svg?") << true;
        // The expected sources show that `icon-change-dark` maps to `change.svg` in the theme
        // folder.
        QTest::newRow("icon-word in the theme folder")
            << QString() << QStringLiteral("icon-change-dark") << server << QStringLiteral(":/client/theme/black/change.svg") << false;
        QTest::newRow("icon-word only in the theme root")
            << QString() << QStringLiteral("icon-reply-x") << server << QStringLiteral(":/client/theme/reply.svg") << false;
        // `icon-contacts-dark` names no existing icon, so the whole name is matched against
        // keywords, here giving `wizard-groupware.svg`.
        QTest::newRow("icon-word without icon falls to the keywords of the whole name")
            << QString() << QStringLiteral("icon-contacts-dark") << server
            << QStringLiteral(":/client/theme/black/wizard-groupware.svg") << false;
        // With neither an icon file nor a keyword, and in the plain-name row below, the result is
        // `change.svg` from the theme folder.
        QTest::newRow("icon-word without icon or keyword")
            << QString() << QStringLiteral("icon-nothing") << server << QStringLiteral(":/client/theme/black/change.svg") << false;
        QTest::newRow("icon URL with a scheme stays")
            << QString() << QStringLiteral("https://elsewhere.example/i.png") << server
            << QStringLiteral("https://elsewhere.example/i.png") << false;
        QTest::newRow("plain icon name")
            << QString() << QStringLiteral("folder") << server << QStringLiteral(":/client/theme/black/change.svg") << false;
        QTest::newRow("thumbnail that is a full URL stays, icon themed")
            << QStringLiteral("https://cloud.example.org/t.png") << QStringLiteral("icon-change") << server
            << QStringLiteral("https://cloud.example.org/t.png;:/client/theme/black/change.svg") << true;
        // With an empty server URL nothing is resolved, the empty icon still leaves a trailing
        // `;`, and `isThumbnail` is expected false even though a thumbnail is given.
        QTest::newRow("no server: both joined as they are")
            << QStringLiteral("/t.png") << QString() << QString() << QStringLiteral("/t.png;") << false;
    }

    void testRowSources()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, serverUrl);
        QFETCH(QString, sources);
        QFETCH(bool, isThumbnail);

        const auto light = SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(serverUrl), false);
        QCOMPARE(light.first, sources);
        QCOMPARE(light.second, isThumbnail);
        // Dark mode differs only in the theme folder.
        const auto dark = SearchResultIcons::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, QUrl(serverUrl), true);
        // Rows with no `/black/` in their sources, such as URLs or the theme root's `reply.svg`,
        // must come out identical in both modes.
        QCOMPARE(dark.first, QString(sources).replace(QLatin1String("/black/"), QLatin1String("/white/")));
        QCOMPARE(dark.second, isThumbnail);
    }

    void testPlaceholders_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");

        QTest::newRow("files") << QStringLiteral("files") << QStringLiteral("edit.svg");
        // `profile` maps to the files placeholder, so provider ids are matched by substring, not
        // by equality.
        QTest::newRow("file inside a word") << QStringLiteral("profile") << QStringLiteral("edit.svg");
        // `talk-files` contains both words and gets the talk icon, so the talk rule is tried
        // before the file rule.
        QTest::newRow("talk before file") << QStringLiteral("talk-files") << QStringLiteral("wizard-talk.svg");
        QTest::newRow("message, any case") << QStringLiteral("MESSAGES") << QStringLiteral("wizard-talk.svg");
        QTest::newRow("deck") << QStringLiteral("deck-cards") << QStringLiteral("deck.svg");
        QTest::newRow("calendar") << QStringLiteral("calendar") << QStringLiteral("calendar.svg");
        QTest::newRow("mail") << QStringLiteral("mail") << QStringLiteral("email.svg");
        QTest::newRow("comment") << QStringLiteral("comments") << QStringLiteral("comment.svg");
        // Ids that no rule matches get `change.svg`.
        QTest::newRow("contacts has no placeholder rule") << QStringLiteral("contacts") << QStringLiteral("change.svg");
    }

    void testPlaceholders()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);

        QCOMPARE(SearchResultIcons::providerPlaceholderIcon(providerId, false), QStringLiteral(":/client/theme/black/") + file);
        QCOMPARE(SearchResultIcons::providerPlaceholderIcon(providerId, true), QStringLiteral(":/client/theme/white/") + file);
        // Only the dark-mode path is checked for existence; the light-mode path is covered by the
        // comparison above.
        QVERIFY(QFileInfo::exists(SearchResultIcons::providerPlaceholderIcon(providerId, true)));
    }
};

// Runs the tests without a GUI application, since only resources and path logic are exercised.
QTEST_GUILESS_MAIN(TestSearchResultIcons)
#include "test_searchresulticons.moc"
