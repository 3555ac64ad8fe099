// The one rule for where an account's credentials may go and which server paths stay inside a
// folder, as a table of the cases that have gone wrong elsewhere: default ports, the letter case
// and IDN spelling of hosts, user information, and path prefixes that are not a boundary.

#include "network/urlorigin.h"

#include <QTest>

using TWC::UrlOrigin;

class TestUrlOrigin : public QObject
{
    Q_OBJECT

private slots:
    // Origin means scheme, host and port, with the scheme's default port filled in when none is
    // written; paths never count, as the "other path" row shows.
    void testSameOrigin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("same");

        const QString base = QStringLiteral("https://cloud.example/vantory");
        QTest::newRow("same address") << base << base << true;
        QTest::newRow("other path") << QStringLiteral("https://cloud.example/avatar/x") << base << true;
        // An explicit 443 on https equals no port on the base, since both resolve to the default.
        QTest::newRow("https default port written") << QStringLiteral("https://cloud.example:443/") << base << true;
        QTest::newRow("http default port written") << QStringLiteral("http://cloud.example:80/x") << QStringLiteral("http://cloud.example") << true;
        QTest::newRow("other port") << QStringLiteral("https://cloud.example:8443/") << base << false;
        QTest::newRow("own port both") << QStringLiteral("https://cloud.example:8443/x") << QStringLiteral("https://cloud.example:8443") << true;
        QTest::newRow("http for https") << QStringLiteral("http://cloud.example/") << base << false;
        // Port 80 on both sides is not enough: the schemes differ, so the origins differ.
        QTest::newRow("https on port 80") << QStringLiteral("https://cloud.example:80/") << QStringLiteral("http://cloud.example") << false;
        QTest::newRow("host letter case") << QStringLiteral("HTTPS://Cloud.EXAMPLE/x") << base << true;
        // The Unicode host and its punycode spelling compare equal; a host that differs by one
        // letter is still refused after conversion.
        QTest::newRow("IDN against punycode") << QStringLiteral("https://b\u00fccher.example/x") << QStringLiteral("https://xn--bcher-kva.example") << true;
        QTest::newRow("IDN of another host") << QStringLiteral("https://b\u00fccker.example/x") << QStringLiteral("https://xn--bcher-kva.example") << false;
        // Hosts are compared whole, so neither a sub-domain nor a host that merely starts with the
        // base's host matches.
        QTest::newRow("sub-domain") << QStringLiteral("https://evil.cloud.example/") << base << false;
        QTest::newRow("host as prefix") << QStringLiteral("https://cloud.example.evil/") << base << false;
        QTest::newRow("user information") << QStringLiteral("https://someone@cloud.example/") << base << true;
        // Here the text before '@' is user information and the host is the one after it, so the
        // credentials would go elsewhere.
        QTest::newRow("user information, other host") << QStringLiteral("https://cloud.example@evil.example/") << base << false;
        // Web socket schemes pair with their HTTP counterparts: wss with https, ws with http, as
        // the own-port row confirms.
        QTest::newRow("secure socket") << QStringLiteral("wss://cloud.example/push") << base << true;
        QTest::newRow("plain socket for https") << QStringLiteral("ws://cloud.example/push") << base << false;
        QTest::newRow("socket own port") << QStringLiteral("ws://127.0.0.1:8080/push") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::newRow("other scheme") << QStringLiteral("ftp://cloud.example/") << base << false;
        // A URL with no host, on either side, never shares an origin.
        QTest::newRow("relative address") << QStringLiteral("/avatar/x") << base << false;
        QTest::newRow("base without host") << QStringLiteral("https://cloud.example/") << QStringLiteral("/vantory") << false;
    }

    void testSameOrigin()
    {
        QFETCH(QString, url);
        QFETCH(QString, base);
        QFETCH(bool, same);
        QCOMPARE(UrlOrigin::isSameOrigin(QUrl(url), QUrl(base)), same);
    }

    // Within means the same origin and a path equal to the base path or below it at a segment
    // boundary.
    void testWithin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("within");

        const QString base = QStringLiteral("https://cloud.example/vantory");
        QTest::newRow("the base itself") << base << base << true;
        QTest::newRow("with a slash") << QStringLiteral("https://cloud.example/vantory/") << base << true;
        QTest::newRow("below") << QStringLiteral("https://cloud.example/vantory/index.php/avatar/a/64") << base << true;
        QTest::newRow("base with a slash") << QStringLiteral("https://cloud.example/vantory/x") << base + QLatin1Char('/') << true;
        // "/vantoryx" starts with "/vantory" but not at a slash, so it lies outside.
        QTest::newRow("prefix, no boundary") << QStringLiteral("https://cloud.example/vantoryx/a") << base << false;
        QTest::newRow("beside") << QStringLiteral("https://cloud.example/other") << base << false;
        // Any dot segment is refused rather than resolved, even percent-encoded, so no path can
        // climb out of the base.
        QTest::newRow("climbing") << QStringLiteral("https://cloud.example/vantory/../other") << base << false;
        QTest::newRow("current folder segment") << QStringLiteral("https://cloud.example/vantory/./x") << base << false;
        QTest::newRow("climbing, encoded") << QStringLiteral("https://cloud.example/vantory/%2e%2e/other") << base << false;
        QTest::newRow("other origin") << QStringLiteral("https://elsewhere.example/vantory/x") << base << false;
        // A base with an empty path takes every path of its origin.
        QTest::newRow("root base") << QStringLiteral("https://cloud.example/any/where") << QStringLiteral("https://cloud.example") << true;
    }

    void testWithin()
    {
        QFETCH(QString, url);
        QFETCH(QString, base);
        QFETCH(bool, within);
        QCOMPARE(UrlOrigin::isWithin(QUrl(url), QUrl(base)), within);
    }

    // A relative path passes only if none of its segments is exactly "." or ".."; dots inside a
    // name are fine, and the empty path passes.
    void testConfinedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("confined");

        QTest::newRow("plain") << QStringLiteral("Documents/a.txt") << true;
        QTest::newRow("dots in a name") << QStringLiteral("a..b/...") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("parent first") << QStringLiteral("../a") << false;
        QTest::newRow("parent inside") << QStringLiteral("a/../../b") << false;
        QTest::newRow("parent last") << QStringLiteral("a/..") << false;
        // Backslashes count as separators too, so ".." between them is still a parent segment.
        QTest::newRow("backslashes") << QStringLiteral("a\\..\\b") << false;
        QTest::newRow("current folder") << QStringLiteral("./a") << false;
    }

    void testConfinedPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, confined);
        QCOMPARE(UrlOrigin::isConfinedPath(path), confined);
    }
};

QTEST_GUILESS_MAIN(TestUrlOrigin)

#include "test_urlorigin.moc"
