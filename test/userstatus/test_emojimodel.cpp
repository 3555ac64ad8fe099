// The emoji picker's models: the history in an isolated default settings store (empty, a pick
// in each position, look-alikes and foreign elements, across models), the categories that pick
// the shown list, and the category strip's rows and roles.

#include "userstatus/emojimodel.h"
#include "userstatus/emojitables.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// A stored element of another type: the history keeps it untouched.
struct Stranger
{
    // The only payload of a foreign element: the stream operators below write and read it, and
    // describe prints it after "other: ".
    QString text;
};

// Lets a QVariant holding a Stranger go through QSettings' variant stream form, so storeHistory
// can store lists that mix it with Emoji values.
QDataStream &operator<<(QDataStream &stream, const Stranger &s)
{
    return stream << s.text;
}

QDataStream &operator>>(QDataStream &stream, Stranger &s)
{
    return stream >> s.text;
}

} // namespace

Q_DECLARE_METATYPE(Stranger)

namespace {

// History and model are QVariantLists, so every fixture is an Emoji wrapped in a QVariant.
QVariant emoji(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// Fixed picks used across rows; grin, joy and wink differ in both text and name.
const QVariant grin = emoji(QStringLiteral("\U0001F601"), QStringLiteral(":grin:"));
const QVariant joy = emoji(QStringLiteral("\U0001F602"), QStringLiteral(":joy:"));
const QVariant wink = emoji(QStringLiteral("\U0001F609"), QStringLiteral(":wink:"));
// Same text as wink but another shortname; the "same text, other names" row uses it to show that
// the history matches entries by text, not by name.
const QVariant winkToo = emoji(QStringLiteral("\U0001F609"), QStringLiteral(":winking:"));

// One line per element: "unicode shortname" for an Emoji, "other: text" for anything else.
QStringList describe(const QVariantList &list)
{
    // Comparing these lines rather than the variants gives readable failures and does not depend
    // on how Emoji or Stranger variants compare.
    QStringList lines;
    for (const auto &element : list) {
        // Anything that is not an Emoji is read as a Stranger; an element of some third type would
        // print as "other: " with empty text.
        if (element.metaType() == QMetaType::fromType<Emoji>()) {
            const auto e = element.value<Emoji>();
            lines.append(e.unicode + QLatin1Char(' ') + e.shortname);
        } else {
            lines.append(QStringLiteral("other: ") + element.value<Stranger>().text);
        }
    }
    return lines;
}

} // namespace

// Runs each model against the default QSettings store, redirected in initTestCase to a temporary
// directory that lives as long as the test object.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _settingsDir;

    // Writes the key that the model is expected to read when it is constructed, so every model
    // made afterwards starts from this list.
    static void storeHistory(const QVariantList &history)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Editor/emojis"), history);
    }

private slots:
    void initTestCase()
    {
        // Without the directory, setPath would point every store at a folder that does not exist.
        QVERIFY(_settingsDir.isValid());
        // Makes Stranger known by its type name when the stored history is read back.
        qRegisterMetaType<Stranger>();
        // The toolkit's default store, away from the user's.
        QCoreApplication::setOrganizationName(QStringLiteral("twc-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("emojimodel"));
        // Must run before any QSettings is made: the default format and the path for user-scope
        // INI files send every default-constructed store into the temporary directory.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settingsDir.path());
    }

    // Runs before each test function and each data row, so no row's history leaks into the next.
    void init() { QSettings().clear(); }

    void emptyHistory()
    {
        // With nothing stored, both the history and the shown list are empty, because the default
        // category shows the history.
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QVERIFY(model.model().isEmpty());
    }

    void emojiUsed_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QVariant>("picked");
        QTest::addColumn<QVariantList>("history");
        const auto stranger = QVariant::fromValue(Stranger { QStringLiteral("kept") });
        // A first pick into an empty history gives a list of just that pick.
        QTest::newRow("first pick") << QVariantList {} << grin << QVariantList { grin };
        QTest::newRow("new one") << QVariantList { grin, joy } << wink << QVariantList { wink, grin, joy };
        // Picking the entry that is already first leaves the order unchanged.
        QTest::newRow("already first") << QVariantList { grin, joy } << grin << QVariantList { grin, joy };
        QTest::newRow("further down") << QVariantList { grin, joy, wink } << wink << QVariantList { wink, grin, joy };
        // Stored are wink, grin and winkToo; picking winkToo removes both wink and winkToo because
        // they share the text, then puts winkToo first, giving winkToo, grin.
        QTest::newRow("same text, other names") << QVariantList { wink, grin, winkToo } << winkToo << QVariantList { winkToo, grin };
        // The element that is not an emoji keeps its place behind the new pick.
        QTest::newRow("foreign element stays") << QVariantList { stranger, joy } << grin << QVariantList { grin, stranger, joy };
    }

    // The pick goes first, every element with its text goes, only historyChanged is emitted.
    void emojiUsed()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QVariant, picked);
        QFETCH(QVariantList, history);
        storeHistory(stored);
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        // Both spies are attached before the pick, so any emission it causes is counted.
        model.emojiUsed(picked);
        QCOMPARE(historyChanged.count(), 1);
        // The shown list changes too, since the category is still the history, yet only
        // historyChanged fires.
        QCOMPARE(modelChanged.count(), 0);
        QCOMPARE(describe(model.history()), describe(history));
        QCOMPARE(describe(model.model()), describe(history));
    }

    // Written through the registered type, read back by a model made later.
    void historySurvivesModel()
    {
        {
            // The inner scope destroys the model before the store is read, so what follows sees
            // only what was written.
            EmojiModel model;
            model.emojiUsed(joy);
            model.emojiUsed(grin);
        }
        QSettings settings;
        // Flushes pending writes so the file on disk holds the history.
        settings.sync();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The INI text names the type, which shows the elements were saved through the registered
        // type's stream form rather than as plain strings.
        QVERIFY(file.readAll().contains("TWC::Emoji"));
        EmojiModel later;
        // joy was picked first and grin second, so grin leads the history read back.
        QCOMPARE(describe(later.history()), describe({ grin, joy }));
    }

    void setCategory_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("emits");
        QTest::addColumn<int>("list"); // index into the eight lists; -1: the history
        // The default category is already the history, so setting it again emits nothing.
        QTest::newRow("same") << QStringLiteral("history") << false << -1;
        const char *names[] = { "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags" };
        // The eight names map one to one onto the table pointers in setCategory, in the same
        // order.
        for (int i = 0; i < 8; ++i) {
            QTest::newRow(names[i]) << QString::fromLatin1(names[i]) << true << i;
        }
        // Names are case sensitive: "People" does not select the people table and falls back to
        // the history, but it still differs from the current category and so emits.
        QTest::newRow("other case") << QStringLiteral("People") << true << -1;
        QTest::newRow("empty") << QString() << true << -1;
    }

    void setCategory()
    {
        QFETCH(QString, category);
        QFETCH(bool, emits);
        QFETCH(int, list);
        // The one-entry history gives fallback rows a list that differs from every table.
        storeHistory({ joy });
        EmojiModel model;
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        model.setCategory(category);
        QCOMPARE(changed.count(), emits ? 1 : 0);
        const QVariantList *lists[] = { &EmojiTables::people, &EmojiTables::nature, &EmojiTables::food,
            &EmojiTables::activity, &EmojiTables::travel, &EmojiTables::objects, &EmojiTables::symbols, &EmojiTables::flags };
        // A negative index stands for the history, which holds only joy.
        const auto expected = list < 0 ? QVariantList { joy } : *lists[list];
        QCOMPARE(describe(model.model()), describe(expected));
        if (list >= 0) {
            // Handed out shared, not copied row by row.
            QVERIFY(model.model().constData() == lists[list]->constData());
            // The model also exposes each table as a property named after its category, and that
            // property shares the same data.
            QCOMPARE(model.property(qPrintable(category)).toList().constData(), lists[list]->constData());
        }
    }

    // Nine rows for any parent, two roles, nothing for other roles.
    void categoriesModel()
    {
        EmojiModel model;
        // Repeated calls return the same object, not a new model each time.
        auto *categories = model.emojiCategoriesModel();
        QCOMPARE(categories, model.emojiCategoriesModel());
        // Only roles 0 and 1 carry names; every other role returns an invalid value.
        QCOMPARE(categories->roleNames(), (QHash<int, QByteArray> { { 0, "emoji" }, { 1, "label" } }));
        QCOMPARE(categories->rowCount(), 9);
        // A valid index given as the parent still yields nine rows, so the list ignores its
        // parent.
        QCOMPARE(categories->rowCount(categories->index(3)), 9);
        // The last row is the flags category: role 1 holds its label and role 0 its emoji text.
        QCOMPARE(categories->data(categories->index(8), 1).toString(), QStringLiteral("flags"));
        QCOMPARE(categories->data(categories->index(8), 0).toString(), QStringLiteral("\U0001F3C1"));
        QVERIFY(!categories->data(categories->index(8), Qt::ToolTipRole).isValid());
        // An invalid index returns an invalid value, not the first row.
        QVERIFY(!categories->data(QModelIndex(), 0).isValid());
    }
};

QTEST_GUILESS_MAIN(TestEmojiModel)
#include "test_emojimodel.moc"
