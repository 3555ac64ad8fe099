#include "account.h"
#include "davnamespaces.h"
#include "logcapture.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"

#include <QSignalSpy>
#include <QTest>

using namespace TWC;

namespace {

// One response element; `propstats` are complete <d:propstat> elements.
QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    return "<d:response><d:href>" + href + "</d:href>" + propstats + "</d:response>\n";
}

QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + props + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:tw=\"" + DavNamespaces::tw()
        + "\" xmlns:vy=\"" + DavNamespaces::vy() + "\">\n" + responses + "</d:multistatus>\n";
}

const QByteArray collection = "<d:resourcetype><d:collection/></d:resourcetype>";
const QByteArray file = "<d:resourcetype/>";

// "href" or "href[key=value;...]" per iterated entry, the map in key order.
QString describe(const QString &href, const QMap<QString, QString> &properties)
{
    if (properties.isEmpty()) {
        return href;
    }
    QStringList parts;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        parts << it.key() + QLatin1Char('=') + it.value();
    }
    return href + QLatin1Char('[') + parts.join(QLatin1Char(';')) + QLatin1Char(']');
}

struct ParseResult
{
    bool ok = false;
    QStringList iterated;
    QStringList subfolders;
    bool finishedWithoutError = false;
    QHash<QString, ExtraFolderInfo> folderInfos;
};

ParseResult runParser(const QByteArray &body, const QString &expectedPath)
{
    ParseResult result;
    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
        [&result](const QString &name, const QMap<QString, QString> &props) { result.iterated << describe(name, props); });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, &parser,
        [&result](const QStringList &items) { result.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, &parser,
        [&result] { result.finishedWithoutError = true; });
    result.ok = parser.parse(body, &result.folderInfos, expectedPath);
    return result;
}

QVariant field(const RemoteInfo &info, const QString &name)
{
    if (name == QLatin1String("isDirectory")) return info.isDirectory;
    if (name == QLatin1String("modtime")) return QVariant::fromValue<qint64>(info.modtime);
    if (name == QLatin1String("size")) return QVariant::fromValue<qint64>(info.size);
    if (name == QLatin1String("folderSize")) return QVariant::fromValue<qint64>(info.folderSize);
    if (name == QLatin1String("etag")) return info.etag;
    if (name == QLatin1String("fileId")) return info.fileId;
    if (name == QLatin1String("checksumHeader")) return info.checksumHeader;
    if (name == QLatin1String("remotePerm")) return info.remotePerm.isNull() ? QStringLiteral("null") : info.remotePerm.toString();
    if (name == QLatin1String("sharedByMe")) return info.sharedByMe;
    if (name == QLatin1String("e2eEncrypted")) return info.e2eEncrypted;
    if (name == QLatin1String("directDownloadUrl")) return info.directDownloadUrl;
    if (name == QLatin1String("directDownloadCookies")) return info.directDownloadCookies;
    if (name == QLatin1String("locked")) return static_cast<int>(info.locked);
    if (name == QLatin1String("lockOwnerType")) return static_cast<int>(info.lockOwnerType);
    if (name == QLatin1String("lockTime")) return QVariant::fromValue<qint64>(info.lockTime);
    if (name == QLatin1String("lockTimeout")) return QVariant::fromValue<qint64>(info.lockTimeout);
    if (name == QLatin1String("lockOwner")) return info.lockOwnerId + QLatin1Char('|') + info.lockOwnerDisplayName
        + QLatin1Char('|') + info.lockOwnerEditor + QLatin1Char('|') + info.lockToken;
    if (name == QLatin1String("livePhoto")) return QStringLiteral("%1|%2").arg(info.isLivePhoto).arg(info.livePhotoFile);
    if (name == QLatin1String("quota")) return QStringLiteral("%1/%2").arg(info.folderQuota.bytesUsed).arg(info.folderQuota.bytesAvailable);
    return QStringLiteral("unknown field %1").arg(name);
}

using Props = QMap<QString, QString>;

} // namespace

class TestLsColParser : public QObject
{
    Q_OBJECT

private slots:
    void testParse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("iterated");
        QTest::addColumn<QStringList>("subfolders");

        const QString dir = QStringLiteral("/dav/files/u/A");

        QTest::newRow("collection first, then files in document order")
            << multistatus(response("/dav/files/u/A/", propstat(collection))
                   + response("/dav/files/u/A/b.txt", propstat(file + "<d:getetag>\"e1\"</d:getetag>"))
                   + response("/dav/files/u/A/a.txt", propstat(file)))
            << dir << true
            << QStringList { "/dav/files/u/A[resourcetype=<collection></collection>]",
                   "/dav/files/u/A/b.txt[getetag=\"e1\";resourcetype=]", "/dav/files/u/A/a.txt[resourcetype=]" }
            << QStringList { "/dav/files/u/A/" };

        QTest::newRow("percent-encoded folder name keeps its slash only in the folder list")
            << multistatus(response("/dav/files/u/A/", propstat(collection))
                   + response("/dav/files/u/A/my%20dir/", propstat(collection)))
            << dir << true
            << QStringList { "/dav/files/u/A[resourcetype=<collection></collection>]",
                   "/dav/files/u/A/my dir[resourcetype=<collection></collection>]" }
            << QStringList { "/dav/files/u/A/", "/dav/files/u/A/my dir/" };

        QTest::newRow("dot-dot segment below the requested path is resolved")
            << multistatus(response("/dav/files/u/A/x/../b.txt", propstat(file)))
            << dir << true << QStringList { "/dav/files/u/A/b.txt[resourcetype=]" } << QStringList {};

        QTest::newRow("href outside the requested path stops after the entries before it")
            << multistatus(response("/dav/files/u/A/", propstat(collection)) + response("/dav/files/u/B/x", propstat(file))
                   + response("/dav/files/u/A/y", propstat(file)))
            << dir << false << QStringList { "/dav/files/u/A[resourcetype=<collection></collection>]" } << QStringList {};

        QTest::newRow("a sibling whose name starts like the requested folder is outside")
            << multistatus(response("/dav/files/u/AB/x", propstat(file))) << dir << false << QStringList {}
            << QStringList {};

        QTest::newRow("encoded dot-dot leaving the requested path is outside")
            << multistatus(response("/dav/files/u/A/%2e%2e/B/x", propstat(file))) << dir << false << QStringList {}
            << QStringList {};

        QTest::newRow("only a 404 propstat gives an empty map")
            << multistatus(response("/dav/files/u/A/f", propstat("<d:getetag/>", "HTTP/1.1 404 Not Found")))
            << dir << true << QStringList { "/dav/files/u/A/f" } << QStringList {};

        QTest::newRow("200 and 404 propstats give the 200 properties only")
            << multistatus(response("/dav/files/u/A/f",
                   propstat("<d:getetag>\"e\"</d:getetag>") + propstat("<tw:size/>", "HTTP/1.1 404 Not Found")))
            << dir << true << QStringList { "/dav/files/u/A/f[getetag=\"e\"]" } << QStringList {};

        QTest::newRow("share types keep their inner elements without prefixes")
            << multistatus(response("/dav/files/u/A/f",
                   propstat("<tw:share-types><tw:share-type>0</tw:share-type></tw:share-types><tw:share-types2 a=\"b\"/>")))
            << dir << true << QStringList { "/dav/files/u/A/f[share-types=<share-type>0</share-type>;share-types2=]" }
            << QStringList {};

        QTest::newRow("entries without a multistatus root, then a failure")
            << QByteArray("<?xml version=\"1.0\"?><x:root xmlns:x=\"urn:x\" xmlns:d=\"DAV:\">"
                          + response("/dav/files/u/A/f", propstat(file)) + "</x:root>")
            << dir << false << QStringList { "/dav/files/u/A/f[resourcetype=]" } << QStringList {};

        QTest::newRow("the d prefix works without a declaration")
            << QByteArray("<?xml version=\"1.0\"?><d:multistatus>" + response("/dav/files/u/A/f", propstat(file))
                   + "</d:multistatus>")
            << dir << true << QStringList { "/dav/files/u/A/f[resourcetype=]" } << QStringList {};

        QTest::newRow("a broken document reports the complete entries before the error")
            << multistatus(response("/dav/files/u/A/f", propstat(file)) + "<d:response><d:href>/dav/files/u/A/g</d:hr")
            << dir << false << QStringList { "/dav/files/u/A/f[resourcetype=]" } << QStringList {};

        QTest::newRow("an empty body is not a listing") << QByteArray() << dir << false << QStringList {} << QStringList {};
    }

    void testParse()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedPath);
        QFETCH(bool, ok);
        QFETCH(QStringList, iterated);
        QFETCH(QStringList, subfolders);

        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob.lscol"));
        const auto result = runParser(body, expectedPath);
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.iterated, iterated);
        QCOMPARE(result.subfolders, subfolders);
        QCOMPARE(result.finishedWithoutError, ok);
        if (!ok) {
            QVERIFY(capture.contains(QStringLiteral("Invalid href")) || capture.contains(QStringLiteral("ERROR")));
        }
    }

    void testFolderInfosAreKeyedByTheHrefWithItsSlash()
    {
        const auto body = multistatus(
            response("/dav/files/u/A/", propstat(collection + "<tw:size>3000000000</tw:size><tw:fileid>17</tw:fileid>"))
            + response("/dav/files/u/A/sub%20dir/", propstat(collection + "<tw:size>x</tw:size><tw:fileid>18</tw:fileid>")));
        const auto result = runParser(body, QStringLiteral("/dav/files/u/A"));
        QVERIFY(result.ok);
        QCOMPARE(result.folderInfos.size(), 2);
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/")).size, int64_t(3000000000));
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/")).fileId, QByteArray("17"));
        // A size that is not a number leaves the default.
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/sub dir/")).size, int64_t(-1));
        QCOMPARE(result.folderInfos.value(QStringLiteral("/dav/files/u/A/sub dir/")).fileId, QByteArray("18"));
    }

    void testPropertyMapToRemoteInfo_data()
    {
        QTest::addColumn<Props>("map");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QVariant>("expected");

        const int consult = RemotePermissions::ConsultMountRoot;
        const int trust = RemotePermissions::TrustMountedFlag;
        const QString dirType = QStringLiteral("<collection></collection>");

        QTest::newRow("collection") << Props { { "resourcetype", dirType } } << trust << "isDirectory" << QVariant(true);
        QTest::newRow("GMT date") << Props { { "getlastmodified", "Tue, 05 Mar 2024 10:20:30 GMT" } } << trust
                                  << "modtime" << QVariant::fromValue<qint64>(1709634030);
        QTest::newRow("bad date") << Props { { "getlastmodified", "yesterday" } } << trust << "modtime"
                                  << QVariant::fromValue<qint64>(0);
        QTest::newRow("length") << Props { { "getcontentlength", "123" } } << trust << "size" << QVariant::fromValue<qint64>(123);
        QTest::newRow("negative length") << Props { { "getcontentlength", "-5" } } << trust << "size"
                                         << QVariant::fromValue<qint64>(0);
        QTest::newRow("length not a number") << Props { { "getcontentlength", "abc" } } << trust << "size"
                                             << QVariant::fromValue<qint64>(0);
        QTest::newRow("gzip etag") << Props { { "getetag", "\"abc-gzip\"" } } << trust << "etag" << QVariant(QByteArray("abc"));
        QTest::newRow("file id") << Props { { "id", "00000042ocid" }, { "fileid", "42" } } << trust << "fileId"
                                 << QVariant(QByteArray("00000042ocid"));
        QTest::newRow("best checksum") << Props { { "checksums", "MD5:bb SHA1:aa ADLER32:cc" } } << trust
                                       << "checksumHeader" << QVariant(QByteArray("SHA1:aa"));
        QTest::newRow("direct download") << Props { { "downloadURL", "https://cdn/x?a=1" } } << trust
                                         << "directDownloadUrl" << QVariant(QStringLiteral("https://cdn/x?a=1"));
        QTest::newRow("direct download cookies") << Props { { "dDC", "k=v" } } << trust << "directDownloadCookies"
                                                 << QVariant(QStringLiteral("k=v"));
        QTest::newRow("folder size of a directory")
            << Props { { "resourcetype", dirType }, { "size", "3000000000" } } << trust << "folderSize"
            << QVariant::fromValue<qint64>(3000000000);
        QTest::newRow("no folder size for a file")
            << Props { { "resourcetype", "" }, { "size", "3000000000" } } << trust << "folderSize" << QVariant::fromValue<qint64>(0);
        QTest::newRow("quota in exponent notation and negative")
            << Props { { "resourcetype", dirType }, { "quota-used-bytes", "1.5e3" }, { "quota-available-bytes", "-3" } }
            << trust << "quota" << QVariant(QStringLiteral("1500/-3"));
        QTest::newRow("quota needs both values")
            << Props { { "resourcetype", dirType }, { "quota-used-bytes", "100" } } << trust << "quota"
            << QVariant(QStringLiteral("-1/-1"));
        QTest::newRow("quota not a number")
            << Props { { "resourcetype", dirType }, { "quota-used-bytes", "abc" }, { "quota-available-bytes", "7" } }
            << trust << "quota" << QVariant(QStringLiteral("-1/7"));
        QTest::newRow("no quota for files")
            << Props { { "quota-used-bytes", "1" }, { "quota-available-bytes", "7" } } << trust << "quota"
            << QVariant(QStringLiteral("-1/-1"));
        QTest::newRow("share types add S")
            << Props { { "permissions", "GWD" }, { "share-types", "<share-type>0</share-type>" } } << trust
            << "remotePerm" << QVariant(QStringLiteral("GWDS"));
        QTest::newRow("share types set sharedByMe")
            << Props { { "permissions", "GWD" }, { "share-types", "<share-type>0</share-type>" } } << trust
            << "sharedByMe" << QVariant(true);
        QTest::newRow("empty share types change nothing")
            << Props { { "permissions", "GWD" }, { "share-types", "" } } << trust << "sharedByMe" << QVariant(false);
        QTest::newRow("share types without permissions")
            << Props { { "share-types", "<share-type>0</share-type>" } } << trust << "remotePerm"
            << QVariant(QStringLiteral("null"));
        QTest::newRow("share attributes forbid download")
            << Props { { "permissions", "GW" },
                   { "share-attributes", "[{\"scope\":\"permissions\",\"key\":\"download\",\"value\":false}]" } }
            << trust << "remotePerm" << QVariant(QStringLiteral("W"));
        QTest::newRow("mounted without mount root becomes inside mount")
            << Props { { "permissions", "GM" } } << consult << "remotePerm" << QVariant(QStringLiteral("Gm"));
        QTest::newRow("mount root keeps mounted")
            << Props { { "permissions", "GM" }, { "is-mount-root", "true" } } << consult << "remotePerm"
            << QVariant(QStringLiteral("GM"));
        QTest::newRow("trusted mounted flag")
            << Props { { "permissions", "GM" } } << trust << "remotePerm" << QVariant(QStringLiteral("GM"));
        QTest::newRow("not encrypted") << Props { { "is-encrypted", "0" } } << trust << "e2eEncrypted" << QVariant(false);
        QTest::newRow("encrypted") << Props { { "is-encrypted", "1" } } << trust << "e2eEncrypted" << QVariant(true);
        QTest::newRow("locked") << Props { { "lock", "1" } } << trust << "locked" << QVariant(1);
        QTest::newRow("unlocked") << Props { { "lock", "0" } } << trust << "locked" << QVariant(0);
        QTest::newRow("token lock") << Props { { "lock-owner-type", "2" } } << trust << "lockOwnerType" << QVariant(2);
        QTest::newRow("bad lock owner type") << Props { { "lock-owner-type", "x" } } << trust << "lockOwnerType"
                                             << QVariant(0);
        QTest::newRow("lock time") << Props { { "lock-time", "1700000000" } } << trust << "lockTime"
                                   << QVariant::fromValue<qint64>(1700000000);
        QTest::newRow("bad lock timeout") << Props { { "lock-timeout", "soon" } } << trust << "lockTimeout"
                                          << QVariant::fromValue<qint64>(0);
        QTest::newRow("lock owner texts")
            << Props { { "lock-owner", "bob" }, { "lock-owner-displayname", "Bob" }, { "lock-owner-editor", "office" },
                   { "lock-token", "tok" } }
            << trust << "lockOwner" << QVariant(QStringLiteral("bob|Bob|office|tok"));
        QTest::newRow("live photo") << Props { { "metadata-files-live-photo", "IMG_1.MOV" } } << trust << "livePhoto"
                                    << QVariant(QStringLiteral("1|IMG_1.MOV"));
    }

    void testPropertyMapToRemoteInfo()
    {
        QFETCH(Props, map);
        QFETCH(int, algorithm);
        QFETCH(QString, fieldName);
        QFETCH(QVariant, expected);

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(map, static_cast<RemotePermissions::MountedPermissionAlgorithm>(algorithm), info);
        QCOMPARE(field(info, fieldName), expected);
    }

    void testAbsentPropertiesKeepPresetValues()
    {
        RemoteInfo info;
        info.size = -1;
        info.etag = "keep";
        LsColJob::propertyMapToRemoteInfo({ { QStringLiteral("resourcetype"), QString() } },
            RemotePermissions::TrustMountedFlag, info);
        QCOMPARE(info.size, int64_t(-1));
        QCOMPARE(info.etag, QByteArray("keep"));
    }

    void testDefaultProperties_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("locking");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("afterShareAttributes");

        const QByteArray tw = DavNamespaces::tw() + ':';
        const QByteArray vy = DavNamespaces::vy() + ':';
        QTest::newRow("old server, child") << int(LsColJob::ChildFolder) << "9.0.0" << "" << 17 << vy + "is-mount-root";
        QTest::newRow("old server, root") << int(LsColJob::RootFolder) << "9.0.0" << "" << 18 << tw + "data-fingerprint";
        QTest::newRow("share types") << int(LsColJob::ChildFolder) << "10.0.0" << "" << 18 << tw + "share-types";
        QTest::newRow("everything") << int(LsColJob::RootFolder) << "28.0.3" << "1.0" << 27 << tw + "data-fingerprint";
        QTest::newRow("old locking") << int(LsColJob::ChildFolder) << "28.0.3" << "0.9" << 18 << tw + "share-types";
    }

    void testDefaultProperties()
    {
        QFETCH(int, type);
        QFETCH(QString, serverVersion);
        QFETCH(QString, locking);
        QFETCH(int, count);
        QFETCH(QByteArray, afterShareAttributes);

        auto account = Account::create();
        account->setServerVersion(serverVersion);
        QVariantMap files;
        files.insert(QStringLiteral("locking"), locking);
        account->setCapabilities({ { QStringLiteral("files"), files } });

        const auto props = LsColJob::defaultProperties(static_cast<LsColJob::FolderType>(type), account);
        QCOMPARE(props.size(), count);
        QCOMPARE(props.first(), QByteArray("resourcetype"));
        QCOMPARE(props.last(), DavNamespaces::vy() + ":is-mount-root");
        const auto shareAttributes = props.indexOf(DavNamespaces::vy() + ":share-attributes");
        QCOMPARE(shareAttributes, 15);
        QCOMPARE(props.at(shareAttributes + 1), afterShareAttributes);
        if (count == 27) {
            QCOMPARE(props.at(18), DavNamespaces::vy() + ":lock");
            QCOMPARE(props.at(25), DavNamespaces::vy() + ":lock-token");
        }
    }
};

QTEST_GUILESS_MAIN(TestLsColParser)
#include "test_lscolparser.moc"
