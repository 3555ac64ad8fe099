/*
 * Checks RemotePermissions, a set of permission flags, through its two readers and its writers.
 * fromServerString takes the server's letters plus a property map, fromDbValue takes the journal
 * bytes, and toDbValue and toString write the letters back in one fixed order. Most cases compare
 * journal bytes, so each row is a letters-in, letters-out pair. readServer runs both property-map
 * overloads and turns any disagreement into text that no expected journal can equal. Further tests
 * cover the null set versus the empty set, setting and unsetting flags, which flags count for
 * read-write, how share-attributes and is-mount-root change the result, and QVariant and QDebug
 * support.
 */
#include "remotepermissions.h"

#include <QMetaType>
#include <QTest>
#include <QVariant>

using namespace TWC;

namespace {
using Perms = RemotePermissions;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

// Runs the server-form reader through both overloads and insists they agree.
QByteArray readServer(const QString &letters, Algorithm algorithm, const QMap<QString, QString> &properties)
{
    // The same keys and string values go to both overloads, so any mismatch comes from the readers
    // and not from their input.
    QVariantMap variants;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        variants.insert(it.key(), it.value());
    }
    const auto fromTexts = Perms::fromServerString(letters, algorithm, properties);
    const auto fromVariants = Perms::fromServerString(letters, algorithm, variants);
    // On a mismatch both journals are returned inside a message that no expected journal equals,
    // so the caller's QCOMPARE fails and prints both forms.
    if (!(fromTexts == fromVariants)) {
        return "overloads differ: " + fromTexts.toDbValue() + " / " + fromVariants.toDbValue();
    }
    return fromTexts.toDbValue();
}

// The eleven flags in the order toDbValue writes them; all of them set gives "GWDNVCKRSMm".
// testReadWrite_data matches its expected list to this order by index.
const QList<Perms::Permissions> allPermissions = { Perms::Readable, Perms::Writable, Perms::Deletable,
    Perms::Renamable, Perms::Movable, Perms::FileCreatable, Perms::FolderCreatable, Perms::Resharable, Perms::Shared,
    Perms::Mounted, Perms::InsideMount };
}

namespace {

// One testMountRoot case. The algorithm is held as an int and cast back to
// MountedPermissionAlgorithm. A null isMountRoot leaves the property out, while an empty one is
// sent as empty text.
struct MountRootRow
{
    QString letters {};
    int algorithm = 0;
    // null: no "is-mount-root" property
    QString isMountRoot {};
    QByteArray journal {};
};

} // namespace

// Lets QTest keep a MountRootRow in a data column.
Q_DECLARE_METATYPE(MountRootRow)

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Looked up by name before anything in this process used the type: it must have
        // been registered when the library was loaded.
        QVERIFY(QMetaType::fromName("TWC::RemotePermissions").isValid());
    }

    // Each row pairs server letters with the journal bytes expected back. Letters come out sorted
    // into bit order, with repeats, blanks and unknown characters dropped, and a set with no flags
    // writes a single blank. For example, "RGDNVCKW" gives "GWDNVCKR".
    void testLetterReading_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QByteArray>("journal");

        // A null QString still gives a non-null set, so the journal is a blank and not empty
        // bytes.
        QTest::newRow("empty text is a set without permissions") << QString() << QByteArray(" ");
        QTest::newRow("a blank alone") << QStringLiteral(" ") << QByteArray(" ");
        QTest::newRow("all in bit order") << QStringLiteral("GWDNVCKRSMm") << QByteArray("GWDNVCKRSMm");
        QTest::newRow("all reversed") << QStringLiteral("mMSRKCVNDWG") << QByteArray("GWDNVCKRSMm");
        QTest::newRow("server order") << QStringLiteral("RGDNVCKW") << QByteArray("GWDNVCKR");
        QTest::newRow("repeats and blanks") << QStringLiteral(" WW G W ") << QByteArray("GW");
        QTest::newRow("case matters") << QStringLiteral("m") << QByteArray("m");
        // Only the uppercase G is a letter here; lowercase g and w, the digit and the symbols are
        // skipped.
        QTest::newRow("unknown letters ignored") << QStringLiteral("xgw1G-?") << QByteArray("G");
        QTest::newRow("only unknown letters") << QStringLiteral("abc") << QByteArray(" ");
        // The zero character ends the reading, so the W after it is never seen.
        QTest::newRow("stops at a zero") << QStringLiteral("G") + QChar(0) + QStringLiteral("W") << QByteArray("G");
        // U+0147 has the low byte of "G", U+4E00 that of a zero; neither is a letter
        // and neither ends the text.
        QTest::newRow("wide characters are not letters")
            << QString(QChar(0x0147)) + QChar(0x4E00) + QStringLiteral("W") << QByteArray("W");
    }

    void testLetterReading()
    {
        QFETCH(QString, letters);
        QFETCH(QByteArray, journal);

        const auto fromServer = Perms::fromServerString(letters, Perms::IgnoreMountRoot, QMap<QString, QString>());
        QVERIFY(!fromServer.isNull());
        QCOMPARE(fromServer.toDbValue(), journal);
        QCOMPARE(fromServer.toString(), QString::fromUtf8(journal));

        // The journal reads its own form, and the same letters, the same way.
        QVERIFY(Perms::fromDbValue(journal) == fromServer);
        // Texts starting with a non-ASCII character are skipped, since Latin-1 bytes could not
        // carry them unchanged. The empty text is skipped because empty bytes read as the null
        // set, not the empty one.
        if (!letters.isEmpty() && letters.at(0).unicode() < 0x80) {
            QVERIFY(Perms::fromDbValue(letters.toLatin1()) == fromServer);
        }
    }

    // Byte-level counterparts of the wide-character and zero rows: high bytes are skipped and a
    // zero byte ends the read.
    void testJournalBytes()
    {
        // High bytes (as in UTF-8 text) never stand for a letter.
        QCOMPARE(Perms::fromDbValue(QByteArray("\xC5\x87W")).toDbValue(), QByteArray("W"));
        // The explicit length 3 keeps the zero byte and the W after it inside the array.
        QCOMPARE(Perms::fromDbValue(QByteArray("G\0W", 3)).toDbValue(), QByteArray("G"));
    }

    // The null set (default-constructed or read from empty bytes) and the empty set (read from
    // empty server text) both hold no flags. They still differ: only the empty set writes a blank,
    // and the two compare unequal.
    void testNullAndEmptySet()
    {
        const Perms null;
        QVERIFY(null.isNull());
        QVERIFY(null.toDbValue().isEmpty());
        QVERIFY(null.toString().isEmpty());
        QVERIFY(Perms::fromDbValue(QByteArray()).isNull());
        QVERIFY(Perms::fromDbValue(QByteArray()) == null);

        const auto empty = Perms::fromServerString(QString(), Perms::ConsultMountRoot, QVariantMap());
        QVERIFY(!empty.isNull());
        QVERIFY(!(empty == null));
        QCOMPARE(empty.toDbValue(), QByteArray(" "));
        for (auto p : allPermissions) {
            QVERIFY(!null.hasPermission(p));
            QVERIFY(!empty.hasPermission(p));
        }
    }

    // Setting a flag makes a null set non-null. Unsetting the last flag then leaves the empty set,
    // equal to fromDbValue of a blank, and does not return to null.
    void testSetAndUnset()
    {
        Perms p;
        p.setPermission(Perms::Deletable);
        QVERIFY(!p.isNull());
        QVERIFY(p.hasPermission(Perms::Deletable));
        QCOMPARE(p.toDbValue(), QByteArray("D"));

        p.setPermission(Perms::Readable);
        p.unsetPermission(Perms::Deletable);
        QCOMPARE(p.toDbValue(), QByteArray("G"));

        p.unsetPermission(Perms::Readable);
        QVERIFY(!p.isNull());
        QCOMPARE(p.toDbValue(), QByteArray(" "));
        QVERIFY(p == Perms::fromDbValue(" "));

        // Unsetting on the null set keeps it null.
        Perms null;
        null.unsetPermission(Perms::Writable);
        QVERIFY(null.isNull());
    }

    // Every journal value must read back equal: null, empty, each single flag, all flags, and each
    // step of clearing the flags one by one, which ends at the empty set.
    void testJournalRoundTrip()
    {
        QList<Perms> values;
        values << Perms() << Perms::fromDbValue(" ");
        Perms all;
        for (auto p : allPermissions) {
            Perms single;
            single.setPermission(p);
            values << single;
            all.setPermission(p);
        }
        values << all;
        Perms emptied = all;
        for (auto p : allPermissions) {
            emptied.unsetPermission(p);
            values << emptied;
        }

        for (const auto &value : values) {
            const auto bytes = value.toDbValue();
            // The bytes serve as the failure message; for the null set they are empty.
            QVERIFY2(Perms::fromDbValue(bytes) == value, bytes.constData());
        }
        QCOMPARE(all.toDbValue(), QByteArray("GWDNVCKRSMm"));
    }

    // A single flag counts for read-write only if it is one of the six from Writable to
    // FolderCreatable. Readable alone, Resharable, Shared and both mount flags do not count. Rows
    // are named by the flag's numeric value.
    void testReadWrite_data()
    {
        QTest::addColumn<int>("permission");
        QTest::addColumn<bool>("readWrite");
        const QList<bool> expected = { false, true, true, true, true, true, true, false, false, false, false };
        for (int i = 0; i < allPermissions.size(); ++i) {
            QTest::addRow("bit %d", int(allPermissions[i])) << int(allPermissions[i]) << expected[i];
        }
    }

    void testReadWrite()
    {
        QFETCH(int, permission);
        QFETCH(bool, readWrite);
        Perms p;
        p.setPermission(Perms::Permissions(permission));
        QCOMPARE(p.hasPermissionsForReadWrite(), readWrite);
        // The empty set is checked in every row as well, and never counts.
        QVERIFY(!Perms::fromDbValue(" ").hasPermissionsForReadWrite());
    }

    // share-attributes is JSON. The first array element that is an object with scope "permissions"
    // and key "download" decides the outcome. A value that is present and not the boolean true
    // (false, the string "true", or null) removes G. true, or no value at all, leaves the letters
    // as read. Text that is not a parseable array changes nothing, and true never adds G.
    void testShareAttributes_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<QString>("attributes"); // null: no "share-attributes" property
        QTest::addColumn<QByteArray>("journal");

        // Builds one download element, splicing the argument in before the closing brace, so ""
        // gives an element with no value.
        const auto download = [](const char *value) {
            return QStringLiteral(R"({"scope":"permissions","key":"download"%1})").arg(QLatin1String(value));
        };

        QTest::newRow("no property") << QStringLiteral("GWD") << QString() << QByteArray("GWD");
        QTest::newRow("download false")
            << QStringLiteral("GWD") << "[" + download(R"(,"value":false)") + "]" << QByteArray("WD");
        QTest::newRow("download true")
            << QStringLiteral("GWD") << "[" + download(R"(,"value":true)") + "]" << QByteArray("GWD");
        QTest::newRow("value missing") << QStringLiteral("GWD") << "[" + download("") + "]" << QByteArray("GWD");
        QTest::newRow("value is the text true, not the boolean")
            << QStringLiteral("GWD") << "[" + download(R"(,"value":"true")") + "]" << QByteArray("WD");
        QTest::newRow("value null") << QStringLiteral("G") << "[" + download(R"(,"value":null)") + "]"
                                    << QByteArray(" ");
        QTest::newRow("only the first download element counts: true first")
            << QStringLiteral("GW") << "[" + download(R"(,"value":true)") + "," + download(R"(,"value":false)") + "]"
            << QByteArray("GW");
        QTest::newRow("only the first download element counts: false first")
            << QStringLiteral("GW") << "[" + download(R"(,"value":false)") + "," + download(R"(,"value":true)") + "]"
            << QByteArray("W");
        // Numbers, strings, null, other keys and other scopes are all passed over until the first
        // permissions/download element.
        QTest::newRow("other elements are passed over")
            << QStringLiteral("GW")
            << R"([1,"x",null,{"scope":"permissions","key":"edit","value":false},)"
                   R"({"scope":"other","key":"download","value":false},)"
                + download(R"(,"value":false)") + "]"
            << QByteArray("W");
        QTest::newRow("no download element")
            << QStringLiteral("GW") << R"([{"scope":"permissions","key":"edit","value":false}])" << QByteArray("GW");
        QTest::newRow("empty array") << QStringLiteral("GW") << QStringLiteral("[]") << QByteArray("GW");
        QTest::newRow("not an array") << QStringLiteral("GW") << download(R"(,"value":false)") << QByteArray("GW");
        // The array is left unclosed and the value is cut short, so the text does not parse.
        QTest::newRow("unparsable") << QStringLiteral("GW") << "[" + download(R"(,"value":fal)") << QByteArray("GW");
        QTest::newRow("empty text") << QStringLiteral("GW") << QStringLiteral("") << QByteArray("GW");
        QTest::newRow("true does not grant G")
            << QStringLiteral("W") << "[" + download(R"(,"value":true)") + "]" << QByteArray("W");
        // Removing G from "G" leaves the empty set, written as a blank, and not the null set.
        QTest::newRow("clearing the only permission leaves a set")
            << QStringLiteral("G") << "[" + download(R"(,"value":false)") + "]" << QByteArray(" ");
    }

    void testShareAttributes()
    {
        QFETCH(QString, letters);
        QFETCH(QString, attributes);
        QFETCH(QByteArray, journal);

        QMap<QString, QString> properties;
        // A null cell leaves the key out, while the empty-text row sends an empty string; both
        // keep GW.
        if (!attributes.isNull()) {
            properties.insert(QStringLiteral("share-attributes"), attributes);
        }
        // The attribute rule must give the same journal under both mount algorithms.
        QCOMPARE(readServer(letters, Perms::IgnoreMountRoot, properties), journal);
        QCOMPARE(readServer(letters, Perms::ConsultMountRoot, properties), journal);
    }

    // Under ConsultMountRoot, M becomes m when is-mount-root is missing or exactly "false". Any
    // other text, including "" and "False", keeps M. M together with m reduces to m, and m alone
    // is kept. IgnoreMountRoot and TrustMountedFlag keep M whatever the property says.
    void testMountRoot_data()
    {
        QTest::addColumn<MountRootRow>("row");

        // Stored as ints because MountRootRow holds the algorithm as an int.
        const int consult = Perms::ConsultMountRoot;
        const int ignore = Perms::IgnoreMountRoot;
        QTest::newRow("consult, no property")
            << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = consult, .journal = "Gm"};
        QTest::newRow("consult, false") << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = consult,
            .isMountRoot = QStringLiteral("false"), .journal = "Gm"};
        QTest::newRow("consult, true") << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = consult,
            .isMountRoot = QStringLiteral("true"), .journal = "GM"};
        QTest::newRow("consult, empty text") << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = consult,
            .isMountRoot = QStringLiteral(""), .journal = "GM"};
        QTest::newRow("consult, False is not false") << MountRootRow{.letters = QStringLiteral("GM"),
            .algorithm = consult, .isMountRoot = QStringLiteral("False"), .journal = "GM"};
        QTest::newRow("consult, M and m")
            << MountRootRow{.letters = QStringLiteral("mM"), .algorithm = consult, .journal = "m"};
        QTest::newRow("consult, no M adds no m")
            << MountRootRow{.letters = QStringLiteral("GW"), .algorithm = consult, .journal = "GW"};
        QTest::newRow("consult, m kept") << MountRootRow{.letters = QStringLiteral("m"), .algorithm = consult,
            .isMountRoot = QStringLiteral("true"), .journal = "m"};
        QTest::newRow("ignore, no property")
            << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = ignore, .journal = "GM"};
        QTest::newRow("ignore, false") << MountRootRow{.letters = QStringLiteral("GM"), .algorithm = ignore,
            .isMountRoot = QStringLiteral("false"), .journal = "GM"};
        // TrustMountedFlag keeps M with no property, just as IgnoreMountRoot does.
        QTest::newRow("trust mounted flag is ignore")
            << MountRootRow{.letters = QStringLiteral("M"), .algorithm = int(Perms::TrustMountedFlag), .journal = "M"};
    }

    void testMountRoot()
    {
        QFETCH(MountRootRow, row);

        QMap<QString, QString> properties;
        if (!row.isMountRoot.isNull()) {
            properties.insert(QStringLiteral("is-mount-root"), row.isMountRoot);
        }
        QCOMPARE(readServer(row.letters, Algorithm(row.algorithm), properties), row.journal);
    }

    // The test expects a boolean false to act like the text "false" and turn M into m, a boolean
    // true to keep M, and a byte array of JSON to be read like the same string.
    void testVariantPropertiesAreReadAsText()
    {
        // A property parser may hand booleans and byte arrays rather than strings.
        const auto asBool = Perms::fromServerString(QStringLiteral("M"), Perms::ConsultMountRoot,
            QVariantMap { { QStringLiteral("is-mount-root"), false } });
        QCOMPARE(asBool.toDbValue(), QByteArray("m"));
        const auto rootBool = Perms::fromServerString(QStringLiteral("M"), Perms::ConsultMountRoot,
            QVariantMap { { QStringLiteral("is-mount-root"), true } });
        QCOMPARE(rootBool.toDbValue(), QByteArray("M"));
        const auto attributes = Perms::fromServerString(QStringLiteral("GW"), Perms::IgnoreMountRoot,
            QVariantMap { { QStringLiteral("share-attributes"),
                QByteArray(R"([{"scope":"permissions","key":"download","value":false}])") } });
        QCOMPARE(attributes.toDbValue(), QByteArray("W"));
    }

    void testDebugAndVariant()
    {
        const auto p = Perms::fromDbValue("WG");
        QString text;
        // noquote keeps quotes out of the printed letters, and trimmed drops the spacing QDebug
        // adds. The letters print in bit order, not in the order they were read.
        QDebug(&text).noquote() << p;
        QCOMPARE(text.trimmed(), QStringLiteral("GW"));

        const auto variant = QVariant::fromValue(p);
        QCOMPARE(variant.metaType().name(), "TWC::RemotePermissions");
        QVERIFY(variant.value<Perms>() == p);
        // An equal and an unequal variant show that QVariant compares the held sets by value, not
        // only by type.
        QVERIFY(variant == QVariant::fromValue(Perms::fromDbValue("GW")));
        QVERIFY(variant != QVariant::fromValue(Perms::fromDbValue("G")));
    }
};

// Runs the slots without a GUI application; the moc include supplies the meta-object for the class
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "test_remotepermissions.moc"
