// The per-entry discovery line must read byte for byte as QDebug would write it: the
// builder's shortcuts are compared with a QDebug stream for the values where they differ.

#include "discovery/debugtextbuilder.h"

#include <QDebug>
#include <QTest>

#include <limits>

using namespace TWC;

namespace {

// Writes the value through a QDebug stream on a QString with nospace, so no space is added after
// the value; this text is what the builder must match byte for byte.
template<typename T>
QString viaQDebug(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// Streams the one value into a fresh builder and takes its text, the other side of every
// comparison.
template<typename T>
QString viaBuilder(const T &value)
{
    DebugTextBuilder builder;
    builder << value;
    return builder.take();
}

} // namespace

class TestDebugTextBuilder : public QObject
{
    Q_OBJECT

private slots:
    // The rows cover the cases where quoting differs: empty text, quotes and backslashes, control
    // characters and DEL, an escaped character followed by letters that are hex digits, non-ASCII,
    // a character beyond U+FFFF, a lone surrogate and NUL.
    void testStringsAreQuotedLikeQDebug_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain path") << QStringLiteral("A/sub dir/file-1.txt");
        QTest::newRow("quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("tab and newline") << QStringLiteral("a\tb\nc");
        QTest::newRow("delete character") << QStringLiteral("a\x7f" "b");
        QTest::newRow("escape followed by a hex digit") << QStringLiteral("\x01" "ab");
        QTest::newRow("non-ASCII") << QStringLiteral("Übersicht/日本語.txt");
        QTest::newRow("emoji") << QStringLiteral("smile \U0001F600.txt");
        QTest::newRow("lone surrogate") << QString(QChar(0xd800));
        QTest::newRow("NUL") << QString(QChar(0));
    }

    void testStringsAreQuotedLikeQDebug()
    {
        QFETCH(QString, text);
        // Each row is checked twice, as a QString and as its UTF-8 bytes in a QByteArray, since
        // QDebug quotes the two types through different overloads.
        QCOMPARE(viaBuilder(text), viaQDebug(text));
        const QByteArray bytes = text.toUtf8();
        QCOMPARE(viaBuilder(bytes), viaQDebug(bytes));
    }

    void testOtherValuesReadLikeQDebug()
    {
        using namespace TundroEnums;
        QCOMPARE(viaBuilder(true), viaQDebug(true));
        QCOMPARE(viaBuilder(false), viaQDebug(false));
        QCOMPARE(viaBuilder('/'), viaQDebug('/'));
        QCOMPARE(viaBuilder("plain | text"), viaQDebug("plain | text"));
        QCOMPARE(viaBuilder("non-ASCII Ü"), viaQDebug("non-ASCII Ü"));
        QCOMPARE(viaBuilder(std::numeric_limits<qint64>::min()), viaQDebug(std::numeric_limits<qint64>::min()));
        QCOMPARE(viaBuilder(std::numeric_limits<quint64>::max()), viaQDebug(std::numeric_limits<quint64>::max()));
        QCOMPARE(viaBuilder(int64_t(-1)), viaQDebug(int64_t(-1)));
        QCOMPARE(viaBuilder(uint64_t(0)), viaQDebug(uint64_t(0)));
        QCOMPARE(viaBuilder(42), viaQDebug(42));
        // Runs from ItemTypeFile to one past ItemTypeVirtualDirectory, so a value with no
        // enumerator is compared as well; the -3 below adds a negative one.
        for (int type = ItemTypeFile; type <= ItemTypeVirtualDirectory + 1; ++type) {
            QCOMPARE(viaBuilder(static_cast<ItemType>(type)), viaQDebug(static_cast<ItemType>(type)));
        }
        QCOMPARE(viaBuilder(static_cast<ItemType>(-3)), viaQDebug(static_cast<ItemType>(-3)));
        // Parsed permissions and a default-constructed set are both compared.
        const auto permissions = RemotePermissions::fromServerString(QStringLiteral("WDNVCKRSM"),
            RemotePermissions::IgnoreMountRoot, QMap<QString, QString>());
        QCOMPARE(viaBuilder(permissions), viaQDebug(permissions));
        QCOMPARE(viaBuilder(RemotePermissions()), viaQDebug(RemotePermissions()));
    }

    // Values chained in one stream, as in the discovery line: the builder must add no separators
    // and each value must keep its own quoting.
    void testValuesFollowEachOther()
    {
        DebugTextBuilder builder;
        builder << "Processing " << QStringLiteral("a\"b") << " | size: " << qint64(12) << "/" << QByteArray("\xff")
                << '/' << TundroEnums::ItemTypeDirectory << true;
        QString expected;
        QDebug(&expected).nospace() << "Processing " << QStringLiteral("a\"b") << " | size: " << qint64(12) << "/"
                                    << QByteArray("\xff") << '/' << TundroEnums::ItemTypeDirectory << true;
        QCOMPARE(builder.take(), expected);
    }
};

QTEST_GUILESS_MAIN(TestDebugTextBuilder)
#include "test_debugtextbuilder.moc"
