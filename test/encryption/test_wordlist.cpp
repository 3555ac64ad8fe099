// The word list of the mnemonic that protects the user's private key.

#include "encryption/wordlist.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace TWC;

class TestWordList : public QObject
{
    Q_OBJECT

private slots:
    void testTable()
    {
        const auto words = WordList::getWordList();
        QCOMPARE(words.size(), 2048);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 2048);
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));
        static const QRegularExpression shape(QStringLiteral("^[a-z]{3,8}$"));
        for (const auto &word : words) {
            QVERIFY2(shape.match(word).hasMatch(), qPrintable(word));
        }
        // The standard's English list, word for word and in its order: the digest of its
        // published text file (one word per line).
        const auto text = (words.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1();
        QCOMPARE(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(),
            QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));
    }

    void testRandomWords()
    {
        QCOMPARE(WordList::getRandomWords(0), QStringList());

        const auto table = WordList::getWordList();
        const auto words = WordList::getRandomWords(12);
        QCOMPARE(words.size(), 12);
        QCOMPARE(QSet<QString>(words.cbegin(), words.cend()).size(), 12);
        for (const auto &word : words) {
            QVERIFY(table.contains(word));
        }
        QVERIFY(WordList::getRandomWords(12) != words);

        // Asking for every word ends and yields the whole table, so no draw is lost.
        auto all = WordList::getRandomWords(2048);
        all.sort();
        QCOMPARE(all, table);
    }

    void testRandomNumber()
    {
        QVector<int> seen(2048, 0);
        for (int i = 0; i < 20000; ++i) {
            const auto number = WordList::getRandomNumber(2048);
            QVERIFY(number >= 0 && number < 2048);
            ++seen[number];
        }
        QCOMPARE(WordList::getRandomNumber(1), 0);
        // Uniform enough that every word is reachable: 20,000 draws over 2,048 values leave
        // a value unseen with a chance of about 2048 * e^-9.8.
        QVERIFY(std::count(seen.cbegin(), seen.cend(), 0) < 10);
    }

    void testUnifiedString()
    {
        QCOMPARE(WordList::getUnifiedString({QStringLiteral("abandon"), QStringLiteral("zoo")}), QStringLiteral("abandonzoo"));
        QCOMPARE(WordList::getUnifiedString({}), QString());
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "test_wordlist.moc"
