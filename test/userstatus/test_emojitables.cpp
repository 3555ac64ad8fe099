// The emoji record and the picker's built-in lists: each rule the rows follow, checked over all
// 1421 rows, the code points against Debian's Unicode emoji data, and the record's stream form.

#include "userstatus/emojicategoriesmodel.h"
#include "userstatus/emojitables.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace TWC;

namespace {

// The eight tables in category order; they match rows 1 to 8 of the categories model, where row 0
// is the history, as countsAndCategories checks.
const QList<std::pair<const char *, const QVariantList *>> allLists {
    { "people", &EmojiTables::people },
    { "nature", &EmojiTables::nature },
    { "food", &EmojiTables::food },
    { "activity", &EmojiTables::activity },
    { "travel", &EmojiTables::travel },
    { "objects", &EmojiTables::objects },
    { "symbols", &EmojiTables::symbols },
    { "flags", &EmojiTables::flags },
};

// Flattens the tables in that order; the counts 207+160+85+139+118+180+275+257 add up to the 1421
// rows checked below.
QList<Emoji> allRows()
{
    QList<Emoji> rows;
    for (const auto &[name, list] : allLists) {
        for (const auto &row : *list) {
            rows.append(row.value<Emoji>());
        }
    }
    return rows;
}

// toUcs4 yields whole code points, so a character outside the Basic Multilingual Plane counts once
// rather than as two UTF-16 units.
QList<uint> codePoints(const QString &text)
{
    return text.toUcs4();
}

// A linear search over all rows on every call; an unknown name returns a default-constructed
// Emoji, so the comparison in listedRows fails for it.
Emoji rowNamed(const QString &shortname)
{
    const auto rows = allRows();
    const auto it = std::find_if(rows.cbegin(), rows.cend(), [&](const Emoji &e) { return e.shortname == shortname; });
    return it == rows.cend() ? Emoji() : *it;
}

// The code points Debian's Unicode data gives the Emoji property.
QSet<uint> unicodeEmoji()
{
    QSet<uint> points;
    // A missing file returns an empty set, which the size check in singleCodePointsAreEmoji turns
    // into a failure with a hint.
    QFile file(QStringLiteral("/usr/share/unicode/emoji/emoji-data.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return points;
    }
    // Matches a single code point or a range "first..last", then ";", the property name and "#";
    // because "#" must follow "Emoji", lines for other properties such as Emoji_Presentation are
    // skipped.
    static const QRegularExpression line(QStringLiteral(R"(^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*Emoji\s*#)"));
    while (!file.atEnd()) {
        const auto match = line.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch()) {
            const uint first = match.captured(1).toUInt(nullptr, 16);
            // A line without a range sets last equal to first, so the loop inserts one point;
            // "1F600..1F64F" inserts 0x1F64F - 0x1F600 + 1 = 80 points.
            const uint last = match.captured(2).isEmpty() ? first : match.captured(2).toUInt(nullptr, 16);
            for (uint p = first; p <= last; ++p) {
                points.insert(p);
            }
        }
    }
    return points;
}

} // namespace

class TestEmojiTables : public QObject
{
    Q_OBJECT

private slots:
    void countsAndCategories()
    {
        // Expected table sizes, in the order of allLists.
        const QList<int> counts { 207, 160, 85, 139, 118, 180, 275, 257 };
        EmojiCategoriesModel categories;
        QCOMPARE(categories.rowCount(), 9);
        // Row 0 is the history entry; unlike every table row (see rowRules), its emoji text ends
        // in U+FE0F.
        QCOMPARE(categories.data(categories.index(0), EmojiCategoriesModel::EmojiRole).toString(), QStringLiteral("\u231B\uFE0F"));
        QCOMPARE(categories.data(categories.index(0), EmojiCategoriesModel::LabelRole).toString(), QStringLiteral("history"));
        for (int i = 0; i < allLists.size(); ++i) {
            QCOMPARE(allLists.at(i).second->size(), counts.at(i));
            // Category rows are one ahead of the tables because of the history row.
            QCOMPARE(categories.data(categories.index(i + 1), EmojiCategoriesModel::LabelRole).toString(),
                QString::fromLatin1(allLists.at(i).first));
        }
        QCOMPARE(allRows().size(), 1421);
    }

    // Unique texts and names, the name syntax, no selector or joiner, never custom.
    void rowRules()
    {
        QSet<QString> unicodes;
        QSet<QString> names;
        // Shortnames are colon-delimited and use only lowercase letters, digits, underscores and
        // hyphens.
        static const QRegularExpression syntax(QStringLiteral("^:[a-z0-9_-]+:$"));
        for (const auto &row : allRows()) {
            QVERIFY2(!unicodes.contains(row.unicode), qPrintable(row.shortname));
            QVERIFY2(!names.contains(row.shortname), qPrintable(row.shortname));
            unicodes.insert(row.unicode);
            names.insert(row.shortname);
            QVERIFY2(syntax.match(row.shortname).hasMatch(), qPrintable(row.shortname));
            // U+FE0F is the emoji variation selector and U+200D the zero width joiner; table rows
            // carry neither.
            QVERIFY2(!row.unicode.contains(QChar(0xFE0F)) && !row.unicode.contains(QChar(0x200D)), qPrintable(row.shortname));
            QVERIFY(!row.isCustom);
        }
    }

    void listedRows_data()
    {
        QTest::addColumn<QString>("shortname");
        QTest::addColumn<QList<uint>>("points");
        // Each row pins a shortname to its exact code points, covering characters below U+1F000, a
        // tone, a keycap and multi-point rows.
        QTest::newRow("relaxed") << QStringLiteral(":relaxed:") << QList<uint> { 0x263A };
        QTest::newRow("helmet") << QStringLiteral(":helmet_with_cross:") << QList<uint> { 0x26D1 };
        QTest::newRow("star") << QStringLiteral(":star:") << QList<uint> { 0x2B50 };
        QTest::newRow("coffee") << QStringLiteral(":coffee:") << QList<uint> { 0x2615 };
        QTest::newRow("basketball tone5") << QStringLiteral(":basketball_player_tone5:") << QList<uint> { 0x26F9, 0x1F3FF };
        QTest::newRow("hourglass") << QStringLiteral(":hourglass:") << QList<uint> { 0x231B };
        QTest::newRow("copyright") << QStringLiteral(":copyright:") << QList<uint> { 0x00A9 };
        QTest::newRow("hash") << QStringLiteral(":hash:") << QList<uint> { 0x23, 0x20E3 };
        QTest::newRow("keycap ten") << QStringLiteral(":keycap_ten:") << QList<uint> { 0x1F51F };
        QTest::newRow("rainbow flag") << QStringLiteral(":rainbow_flag:") << QList<uint> { 0x1F3F3, 0x1F308 };
        QTest::newRow("eye in bubble") << QStringLiteral(":eye_in_speech_bubble:") << QList<uint> { 0x1F441, 0x1F5E8 };
        QTest::newRow("grinning") << QStringLiteral(":grinning:") << QList<uint> { 0x1F600 };
        QTest::newRow("blue circle") << QStringLiteral(":blue_circle:") << QList<uint> { 0x1F535 };
    }

    void listedRows()
    {
        QFETCH(QString, shortname);
        QFETCH(QList<uint>, points);
        QCOMPARE(codePoints(rowNamed(shortname).unicode), points);
    }

    // Flags from their letters, keycaps from their keys, tones from their base row.
    void computedRows()
    {
        for (const auto &row : EmojiTables::flags) {
            const auto emoji = row.value<Emoji>();
            // ":flag_" is six characters, so mid(6, 2) takes the two letters that the next line
            // requires to be the whole name between the colons.
            const auto letters = emoji.shortname.mid(6, 2);
            QCOMPARE(emoji.shortname, QStringLiteral(":flag_%1:").arg(letters));
            // Each letter maps to a regional indicator at 0x1F1E6 plus its offset from 'a': for
            // ":flag_de:", d gives 0x1F1E9 and e gives 0x1F1EA.
            QCOMPARE(codePoints(emoji.unicode),
                (QList<uint> { 0x1F1E6 + uint(letters.at(0).unicode() - 'a'), 0x1F1E6 + uint(letters.at(1).unicode() - 'a') }));
        }
        const QStringList keys { QStringLiteral("hash"), QStringLiteral("asterisk"), QStringLiteral("zero"), QStringLiteral("one"),
            QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"), QStringLiteral("five"), QStringLiteral("six"),
            QStringLiteral("seven"), QStringLiteral("eight"), QStringLiteral("nine") };
        // Entry i is the key character for keys[i]; each keycap row is that character followed by
        // U+20E3.
        const QList<uint> characters { 0x23, 0x2A, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39 };
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(codePoints(rowNamed(QLatin1Char(':') + keys.at(i) + QLatin1Char(':')).unicode),
                (QList<uint> { characters.at(i), 0x20E3 }));
        }
        int toneRows = 0;
        // Every "_tone1:" row must directly follow its base row and start five rows tone1 to
        // tone5, so a tone group never opens the table or ends it early.
        for (int i = 0; i < EmojiTables::activity.size(); ++i) {
            const auto emoji = EmojiTables::activity.at(i).value<Emoji>();
            if (!emoji.shortname.endsWith(QStringLiteral("_tone1:"))) {
                continue;
            }
            const auto base = EmojiTables::activity.at(i - 1).value<Emoji>();
            QCOMPARE(emoji.shortname, base.shortname.chopped(1) + QStringLiteral("_tone1:"));
            for (uint tone = 0; tone < 5; ++tone) {
                const auto toned = EmojiTables::activity.at(i + int(tone)).value<Emoji>();
                QCOMPARE(toned.shortname, base.shortname.chopped(1) + QStringLiteral("_tone%1:").arg(tone + 1));
                // Here + binds tighter than <<, so the list gets the single modifier 0x1F3FB +
                // tone appended: tone1 gives 0x1F3FB and tone5 gives 0x1F3FF.
                QCOMPARE(codePoints(toned.unicode), (codePoints(base.unicode) << 0x1F3FB + tone));
                ++toneRows;
            }
        }
        // Five rows per base, so 70 means fourteen toned bases in the activity table.
        QCOMPARE(toneRows, 70);
    }

    // Every row of one code point is an emoji by Debian's Unicode data; apart from the 164
    // listed ones, each lies at or above U+1F000. Compound rows are the 70 tones, the 12
    // keycaps, the two joined ones and the 257 flags.
    void singleCodePointsAreEmoji()
    {
        const auto emoji = unicodeEmoji();
        // The data file holds well over a thousand emoji points, so a smaller set means the file
        // was not read.
        QVERIFY2(emoji.size() > 1000, "unicode-data's emoji-data.txt is missing (scripts/setup.sh installs it)");
        int below = 0;
        int compound = 0;
        for (const auto &row : allRows()) {
            const auto points = codePoints(row.unicode);
            if (points.size() != 1) {
                ++compound;
                continue;
            }
            QVERIFY2(emoji.contains(points.constFirst()), qPrintable(row.shortname));
            below += points.constFirst() < 0x1F000 ? 1 : 0;
        }
        QCOMPARE(below, 164);
        // 341 compound rows, leaving 1421 - 341 = 1080 rows of one code point.
        QCOMPARE(compound, 70 + 12 + 2 + 257);
    }

    void dataStream_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("wasCustom");
        QTest::addColumn<bool>("isCustom");
        // A record marked custom whose text is plain comes back not custom, so the flag is not
        // streamed but worked out from the text.
        QTest::newRow("text") << QStringLiteral("\U0001F600") << true << false;
        QTest::newRow("image") << QStringLiteral("image://emoji/party.png") << false << true;
        QTest::newRow("capital image") << QStringLiteral("IMAGE://emoji/party.png") << true << false;
    }

    // Two strings go out; coming back, an "image://" text makes the record custom.
    void dataStream()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, wasCustom);
        QFETCH(bool, isCustom);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QVariant::fromValue(Emoji(unicode, QStringLiteral(":party:"), wasCustom));
        }
        QDataStream in(bytes);
        QVariant read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        // The variant stream carries the type name, and reading resolves it back to the registered
        // Emoji type.
        QCOMPARE(read.metaType().name(), "TWC::Emoji");
        const auto emoji = read.value<Emoji>();
        QCOMPARE(emoji.unicode, unicode);
        QCOMPARE(emoji.shortname, QStringLiteral(":party:"));
        QCOMPARE(emoji.isCustom, isCustom);
    }
};

QTEST_GUILESS_MAIN(TestEmojiTables)
#include "test_emojitables.moc"
