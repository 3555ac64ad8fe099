/*
 * Tests how CookieJar saves cookies to a file and restores them, how it removes session cookies
 * and how it signals newly accepted cookies. cookie() builds cookies for one domain and path, and
 * names() turns a jar's list into names that can be compared. cookieFile() writes a file by hand,
 * a version and a claimed count followed by raw cookie entries, so restore() can be fed older,
 * newer, truncated and damaged files. Each test uses its own file in a temporary folder that lives
 * as long as the test object.
 */
#include "network/cookiejar.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

// An invalid expiry leaves the cookie without an expiration date, which makes it a session cookie.
QNetworkCookie cookie(const QByteArray &name, const QByteArray &value, const QDateTime &expiry = QDateTime())
{
    QNetworkCookie c(name, value);
    c.setDomain(QStringLiteral("cloud.example"));
    c.setPath(QStringLiteral("/"));
    if (expiry.isValid()) {
        c.setExpirationDate(expiry);
    }
    return c;
}

QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList result;
    for (const auto &c : cookies) {
        result << QString::fromLatin1(c.name());
    }
    return result;
}

// A cookie file written by hand: version, claimed count, entries.
QByteArray cookieFile(quint32 version, quint32 claimed, const QList<QByteArray> &entries)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    // QDataStream writes both numbers as 32-bit values and each entry as a length-prefixed byte
    // array, so chopping bytes off the end cuts into the last entry.
    stream << version << claimed;
    for (const auto &e : entries) {
        stream << e;
    }
    return data;
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Fixed when the test object is built and used as an expiry one day ahead, so cookies that
    // carry it count as persistent and live.
    const QDateTime _tomorrow = QDateTime::currentDateTimeUtc().addDays(1);

private slots:
    void testRoundTripKeepsOnlyPersistentLiveCookies()
    {
        CookieJar jar;
        // Only cookies whose expiry is still in the future are written: the session cookie and the
        // one that expired ten seconds ago are dropped, while the one with ten minutes left stays.
        jar.setAllCookies({ cookie("session", "s"), cookie("persistent", "p", _tomorrow),
            cookie("expired", "e", QDateTime::currentDateTimeUtc().addSecs(-10)),
            cookie("soon", "x", QDateTime::currentDateTimeUtc().addSecs(600)) });

        // The folders new/folder do not exist yet, so save() has to create them.
        const QString path = _dir.filePath(QStringLiteral("new/folder/cookies0.db"));
        QVERIFY(jar.save(path));

        CookieJar restored;
        QVERIFY(restored.restore(path));
        QCOMPARE(names(restored.allCookies()), QStringList({ "persistent", "soon" }));
        const auto p = restored.allCookies().first();
        QCOMPARE(p.value(), QByteArray("p"));
        QCOMPARE(p.domain(), QStringLiteral("cloud.example"));
    }

    void testFileIsOwnerOnly()
    {
        const QString path = _dir.filePath(QStringLiteral("cookies1.db"));
        // A file left readable by others is tightened by the next save.
        TestUtils::writeFile(_dir.path(), QStringLiteral("cookies1.db"), "old");
        // Before the save, group and others can read the file.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        CookieJar jar;
        jar.setAllCookies({ cookie("persistent", "p", _tomorrow) });
        QVERIFY(jar.save(path));
        const auto permissions = QFileInfo(path).permissions();
        // After the save no group or other bit remains, while the owner can still read.
        QCOMPARE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
        QVERIFY(permissions & QFile::ReadOwner);
    }

    void testRestore_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("warned");

        const QByteArray a = cookie("a", "1", _tomorrow).toRawForm();
        const QByteArray b = cookie("b", "2", _tomorrow).toRawForm();
        // Only version 23 is read; 22 and 24 both give an empty jar, yet restore() still reports
        // success.
        QTest::newRow("older version") << cookieFile(22, 1, { a }) << QStringList() << false;
        QTest::newRow("newer version") << cookieFile(24, 1, { a }) << QStringList() << false;
        // A claimed count larger than the number of entries is not an error; the entries that are
        // present are kept.
        QTest::newRow("truncated: claims five, holds two") << cookieFile(23, 5, { a, b }) << QStringList({ "a", "b" })
                                                          << false;
        QTest::newRow("empty entry is skipped silently") << cookieFile(23, 2, { QByteArray(), b })
                                                         << QStringList({ "b" }) << false;
        QTest::newRow("unparsable entry is skipped with a warning")
            << cookieFile(23, 2, { QByteArray("\x01\x02;;;="), b }) << QStringList({ "b" }) << true;
        // Removing four bytes breaks the second entry, so only a survives.
        QTest::newRow("cut inside an entry") << cookieFile(23, 2, { a, b }).chopped(4) << QStringList({ "a" }) << false;
        QTest::newRow("empty file") << QByteArray() << QStringList() << false;
    }

    void testRestore()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QFETCH(bool, warned);

        const QString path = TestUtils::writeFile(_dir.path(), QStringLiteral("restore.db"), file);

        CookieJar jar;
        // Whatever the jar held before, session cookies included, is replaced.
        jar.setAllCookies({ cookie("before", "x"), cookie("beforePersistent", "y", _tomorrow) });

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.cookiejar"));
        QVERIFY(jar.restore(path));
        QCOMPARE(names(jar.allCookies()), expected);
        // The warning appears only for an entry that has bytes but fails to parse; an empty entry
        // is skipped without one.
        QCOMPARE(capture.contains(QStringLiteral("Unable to parse saved cookie")), warned);
    }

    void testRestoreOfMissingFileKeepsTheJar()
    {
        CookieJar jar;
        jar.setAllCookies({ cookie("before", "x") });
        // A missing file makes restore() report failure and leaves the jar's cookies as they were.
        QVERIFY(!jar.restore(_dir.filePath(QStringLiteral("missing.db"))));
        QCOMPARE(names(jar.allCookies()), QStringList({ "before" }));
    }

    void testSaveFailsWhereNoFileCanBeWritten()
    {
        CookieJar jar;
        // A regular file sits where the parent folder would have to be, so the path cannot be
        // created and save() must fail.
        const QString blocker = TestUtils::writeFile(_dir.path(), QStringLiteral("blocker"), "file, not folder");
        QVERIFY(!jar.save(blocker + QStringLiteral("/cookies.db")));
    }

    void testClearSessionCookies()
    {
        CookieJar jar;
        jar.setAllCookies({ cookie("session", "s"), cookie("persistent", "p", _tomorrow),
            cookie("expired", "e", QDateTime::currentDateTimeUtc().addSecs(-10)) });
        // Both the session cookie and the expired one are gone afterwards; only the cookie with a
        // future expiry stays.
        jar.clearSessionCookies();
        QCOMPARE(names(jar.allCookies()), QStringList({ "persistent" }));
    }

    void testNewCookiesSignal()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);

        const QUrl url(QStringLiteral("https://cloud.example/index.php"));
        // With no domain of its own the cookie is accepted for the URL's host.
        QNetworkCookie accepted("k", "v");
        QVERIFY(jar.setCookiesFromUrl({ accepted }, url));
        QCOMPARE(spy.count(), 1);
        // The second signal argument is the URL the cookies were set from.
        QCOMPARE(spy.at(0).at(1).toUrl(), url);

        // A cookie for another domain is refused by the base and not announced.
        QNetworkCookie foreign("f", "v");
        foreign.setDomain(QStringLiteral("other.example"));
        QVERIFY(!jar.setCookiesFromUrl({ foreign }, url));
        QCOMPARE(spy.count(), 1);
        // The jar still holds only the cookie accepted first.
        QCOMPARE(jar.cookiesForUrl(url).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "test_cookiejar.moc"
