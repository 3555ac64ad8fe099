/*
 * Tests for the account registry. They restore accounts from an INI settings file and save them
 * back, keep proxy passwords in the keychain, look accounts up, emit signals at shut-down,
 * question unapproved certificates and delete accounts. The helpers in the anonymous namespace
 * write the settings file, read it back as a sorted map of key to comparable text, and build the
 * keys a save adds. Each test that touches the keychain first asks runInKeyring and returns at
 * once when it refuses. Every test that uses the shared AccountManager instance ends with
 * shutdown(), so the next test or data row starts with an empty registry.
 */
#include "accounts/accountmanager.h"
#include "creds/credentialsfactory.h"

#include "account/account.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "network/cookiejar.h"

#include "keyring.h"
#include "logcapture.h"
#include "modaldriver.h"
#include "tempfolder.h"
#include "testserver.h"
#include "waiting.h"

#include <QColor>
#include <QDialog>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

using Settings = QList<QPair<QString, QVariant>>;
using Result = AccountManager::AccountsRestoreResult;

// Resolves through ConfigFile each time, so every helper follows the configuration folder that
// initTestCase selected.
QString settingsFile()
{
    return ConfigFile().configFile();
}

// A settings file made of exactly these keys.
void writeSettings(const Settings &keys)
{
    // Removing the file first means keys from an earlier data row cannot survive; QSettings alone
    // would merge the new keys into the old file.
    QFile::remove(settingsFile());
    QSettings settings(settingsFile(), QSettings::IniFormat);
    for (const auto &[key, value] : keys) {
        settings.setValue(key, value);
    }
    // Flushes to disk before the manager opens the file through its own QSettings.
    settings.sync();
}

// One comparable text per value, whatever type the file gives back.
QString text(const QVariant &value)
{
    // Byte arrays become hex so binary values compare as text: "\x01\x02" gives "bytes:0102", and
    // an empty array gives "bytes:", which matches the fingerprint default in savedDefaults.
    if (value.typeId() == QMetaType::QByteArray) {
        return QStringLiteral("bytes:") + QString::fromLatin1(value.toByteArray().toHex());
    }
    // Colours are rendered as ARGB hex, so "#0082c9" reads back as "colour:#ff0082c9". An invalid
    // colour gets a marker instead of a name.
    if (value.typeId() == QMetaType::QColor) {
        const auto color = value.value<QColor>();
        return QStringLiteral("colour:") + (color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("invalid"));
    }
    // Anything else goes through toString, so booleans read "true" or "false" and numbers read as
    // their digits, for example "-1".
    return value.toString();
}

QMap<QString, QString> fileContent()
{
    // Reads the file as it now is on disk. Both the snapshot before restore and the state after
    // save go through this same path, so their values are normalised alike.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    QMap<QString, QString> result;
    // allKeys returns full paths such as "Accounts/0/url". A QMap keeps them sorted, so the
    // comparison does not depend on the order of writing.
    const auto keys = settings.allKeys();
    for (const auto &key : keys) {
        result.insert(key, text(settings.value(key)));
    }
    return result;
}

// One "key=value" string per entry in key order. Comparing two such lists makes QCOMPARE print the
// first differing key.
QStringList lines(const QMap<QString, QString> &content)
{
    QStringList result;
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        result.append(it.key() + QLatin1Char('=') + it.value());
    }
    return result;
}

// What a save writes for an account whose group did not hold the key.
QMap<QString, QString> savedDefaults(const QString &id)
{
    // The group prefix is built as "Accounts/<id>/", for example "Accounts/0/". The version entry
    // here is always applied by testRestoreAndSave, even when the group already holds one.
    const QString g = QStringLiteral("Accounts/") + id + QLatin1Char('/');
    return {
        { g + QStringLiteral("version"), QStringLiteral("13") },
        { g + QStringLiteral("dav_user"), QString() },
        { g + QStringLiteral("displayName"), QString() },
        { g + QStringLiteral("serverVersion"), QString() },
        { g + QStringLiteral("serverColor"), QStringLiteral("colour:invalid") },
        { g + QStringLiteral("serverTextColor"), QStringLiteral("colour:invalid") },
        { g + QStringLiteral("serverHasValidSubscription"), QStringLiteral("false") },
        { g + QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("invalid") },
        { g + QStringLiteral("encryptionCertificateSha256Fingerprint"), QStringLiteral("bytes:") },
        { g + QStringLiteral("networkProxyType"), QStringLiteral("0") },
        { g + QStringLiteral("networkProxyHostName"), QString() },
        { g + QStringLiteral("networkProxyPort"), QStringLiteral("0") },
        { g + QStringLiteral("networkProxyNeedsAuth"), QStringLiteral("false") },
        { g + QStringLiteral("networkProxyUser"), QString() },
        { g + QStringLiteral("networkUploadLimitSetting"), QStringLiteral("0") },
        { g + QStringLiteral("networkDownloadLimitSetting"), QStringLiteral("0") },
        { g + QStringLiteral("networkUploadLimit"), QStringLiteral("0") },
        { g + QStringLiteral("networkDownloadLimit"), QStringLiteral("0") },
    };
}

// Self-signed certificates in PEM, made at test time.
QList<QByteArray> makeCertificates(int count)
{
    // Python script for the cryptography package. It writes argv[1] PEM certificates to stdout,
    // each with its own fresh EC key and valid from a day ago for thirty days.
    static const char script[] = R"py(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
now = datetime.datetime.now(datetime.timezone.utc)
for i in range(int(sys.argv[1])):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "approved-%d" % i)])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    sys.stdout.write(cert.public_bytes(serialization.Encoding.PEM).decode())
)py";
    QProcess python;
    python.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script), QString::number(count) });
    // A missing python3, a timeout or a non-zero exit all give an empty list, which the caller's
    // size check then reports.
    if (!python.waitForFinished(TestUtils::scaledMs(60000)) || python.exitCode() != 0) {
        return {};
    }
    QList<QByteArray> result;
    // Only text that parses as PEM certificates counts. Each one is re-encoded with toPem, so the
    // list holds exactly what Qt can read back.
    for (const auto &cert : QSslCertificate::fromData(python.readAllStandardOutput(), QSsl::Pem)) {
        result.append(cert.toPem());
    }
    return result;
}

// Concatenates the PEM blocks, each followed by a newline, into the single value stored under the
// account's CaCertificates key.
QByteArray approvedCertsValue(const QList<QByteArray> &pems)
{
    QByteArray value;
    for (const auto &pem : pems) {
        value += pem + '\n';
    }
    return value;
}

// Counts only lines of the account manager's logging category. The tests poll this count to know
// when background keychain work has finished.
int logCount(const TestUtils::LogCapture &log, const QString &textPart)
{
    int n = 0;
    for (const auto &line : log.lines()) {
        if (line.category == QLatin1String("vantory.gui.account.manager") && line.message.contains(textPart)) {
            ++n;
        }
    }
    return n;
}

QString keychainValue(const QString &key)
{
    // Runs the read synchronously; any failure, including a missing entry, gives an empty string.
    auto job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

bool keychainHas(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->exec();
    // Every outcome except EntryNotFound counts as present, so another keychain error cannot make
    // a deletion check pass.
    return job->error() != QKeychain::EntryNotFound;
}

// Host shared by the rows and by the account added at the end of each row. The proxy row's
// keychain key and its proxy password are for an account on this host.
const QString url = QStringLiteral("http://cloud.example.org");

// One restore-and-save case. Every field has a default, so a row names only what differs. An empty
// restoredIds means nothing is restored and nothing is saved. Keys in changed that have no group
// are top-level keys of the file.
struct AccountsRow
{
    Settings before = {}; // the whole settings file
    QMap<QString, QByteArray> keychain = {}; // entries stored before the start
    Result result = AccountManager::AccountsRestoreSuccess;
    QStringList restoredIds = {};
    QString authType = {}; // the credentials of the first restored account
    QString user = {}; // ... and their user
    QMap<QString, QString> changed = {}; // keys whose value differs after restore and save
    QStringList removed = {}; // keys gone after restore and save
    int approvedCerts = 0; // of the first restored account
    QString proxyPassword = {}; // of the first restored account
    QString nextId = {}; // the id a new account gets afterwards
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the struct as row data.
Q_DECLARE_METATYPE(AccountsRow)

class TestAccountManager : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations. When keyringHome is non-empty, it
        // takes precedence over this object's temporary folder.
        QStandardPaths::setTestModeEnabled(true);
        const QString home = TestUtils::keyringHome().isEmpty() ? _home.path() : TestUtils::keyringHome();
        QVERIFY(TestUtils::TempFolder::useConfigurationIn(home));
    }

    // Each row restores one settings file, saves it again and compares every key of the file.
    void testRestoreAndSave_data()
    {
        QTest::addColumn<AccountsRow>("row");
        // Builds the full key, for example g("1", "url") gives "Accounts/1/url".
        const auto g = [](const QString &id, const char *key) {
            return QStringLiteral("Accounts/") + id + QLatin1Char('/') + QLatin1String(key);
        };
        const QString zero = QStringLiteral("0");
        const QString one = QStringLiteral("1");
        const QString two = QStringLiteral("2");
        // Marks the accounts group as version 13. The rows that use 14 instead expect skipping.
        const auto version = QPair<QString, QVariant>(QStringLiteral("Accounts/version"), 13);
        const QString webflow = QStringLiteral("webflow");
        const QString alice = QStringLiteral("alice");

        // Restore rewrites the type to webflow and copies http_user into webflow_user. http_user
        // itself stays, since the row does not list it as removed.
        QTest::newRow("http becomes webflow, the user goes along")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), QStringLiteral("http") },
                                 { g(zero, "http_user"), alice } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .user = alice,
                   .changed = { { g(zero, "authType"), webflow }, { g(zero, "webflow_user"), alice } },
                   .nextId = one };
        // A dummy type that still has an http user gets the same migration as http.
        QTest::newRow("dummy with an http user becomes webflow")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), QStringLiteral("dummy") },
                                 { g(zero, "http_user"), alice } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .user = alice,
                   .changed = { { g(zero, "authType"), webflow }, { g(zero, "webflow_user"), alice } },
                   .nextId = one };
        // With no type at all, a webflow user is enough to pick webflow, and the type is written.
        QTest::newRow("no type with a webflow user")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "webflow_user"), alice } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .user = alice,
                   .changed = { { g(zero, "authType"), webflow } },
                   .nextId = one };
        // A shibboleth user under the dummy type stays dummy, with an empty user and no key
        // changed beyond the save defaults.
        QTest::newRow("shibboleth keeps its settings, with dummy credentials")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), QStringLiteral("dummy") },
                                 { g(zero, "shibboleth_shib_user"), alice } },
                   .restoredIds = { zero },
                   .authType = QStringLiteral("dummy"),
                   .nextId = one };
        // Two accounts. The announced values of account 0 come back unchanged; its true checksum
        // switch stays, while account 1's false one is removed. Account 0's subscription flag and
        // channel also show up as top-level keys.
        QTest::newRow("what the server announced survives, the checksum switch only when on")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(zero, "dav_user"), alice }, { g(zero, "displayName"), QStringLiteral("Alice A.") },
                                 { g(zero, "serverVersion"), QStringLiteral("29.0.1.2") },
                                 { g(zero, "serverColor"), QColor(QStringLiteral("#0082c9")) },
                                 { g(zero, "serverTextColor"), QColor(QStringLiteral("#102030")) },
                                 { g(zero, "serverHasValidSubscription"), true },
                                 { g(zero, "desktopEnterpriseChannel"), QStringLiteral("stable") },
                                 { g(zero, "encryptionCertificateSha256Fingerprint"), QByteArray("\x01\x02") },
                                 { g(zero, "skipE2eeMetadataChecksumValidation"), true },
                                 { g(one, "url"), url }, { g(one, "authType"), webflow },
                                 { g(one, "skipE2eeMetadataChecksumValidation"), false } },
                   .restoredIds = { zero, one },
                   .authType = webflow,
                   .changed = { { QStringLiteral("serverHasValidSubscription"), QStringLiteral("true") },
                       { QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("stable") } },
                   .removed = { g(one, "skipE2eeMetadataChecksumValidation") },
                   .nextId = two };
        // -1 limit settings restore and save back as 0. The limit values themselves stay at the
        // default 0.
        QTest::newRow("deprecated automatic limits written back as no limit")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(zero, "networkUploadLimitSetting"), -1 }, { g(zero, "networkDownloadLimitSetting"), -1 } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .changed = { { g(zero, "networkUploadLimitSetting"), zero },
                       { g(zero, "networkDownloadLimitSetting"), zero } },
                   .nextId = one };
        // -2 takes over the global limits. With the BWLimit use flags at 1, the setting becomes 1
        // and the limits 80 and 120. All BWLimit and Proxy keys go, while the account's proxy type
        // stays at the default 0.
        QTest::newRow("global limits taken over, global network keys removed")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(zero, "networkUploadLimitSetting"), -2 }, { g(zero, "networkDownloadLimitSetting"), -2 },
                                 { QStringLiteral("BWLimit/useUploadLimit"), 1 }, { QStringLiteral("BWLimit/uploadLimit"), 80 },
                                 { QStringLiteral("BWLimit/useDownloadLimit"), 1 },
                                 { QStringLiteral("BWLimit/downloadLimit"), 120 }, { QStringLiteral("Proxy/type"), 3 },
                                 { QStringLiteral("Proxy/host"), QStringLiteral("proxy.example.org") },
                                 { QStringLiteral("Proxy/port"), 3128 } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .changed = { { g(zero, "networkUploadLimitSetting"), one }, { g(zero, "networkUploadLimit"), QStringLiteral("80") },
                       { g(zero, "networkDownloadLimitSetting"), one }, { g(zero, "networkDownloadLimit"), QStringLiteral("120") } },
                   .removed = { QStringLiteral("BWLimit/useUploadLimit"), QStringLiteral("BWLimit/uploadLimit"),
                       QStringLiteral("BWLimit/useDownloadLimit"), QStringLiteral("BWLimit/downloadLimit"),
                       QStringLiteral("Proxy/type"), QStringLiteral("Proxy/host"), QStringLiteral("Proxy/port") },
                   .nextId = one };
        // Account 1 is skipped and its keys, the version 14 and the unknown key included, stay
        // untouched. Its id stays blocked, so the next new account gets "2", not "1".
        QTest::newRow("an account of version 14 is skipped and its id never reused")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(one, "version"), 14 }, { g(one, "url"), url }, { g(one, "authType"), webflow },
                                 { g(one, "somethingNew"), QStringLiteral("kept") } },
                   .result = AccountManager::AccountsRestoreSuccessWithSkipped,
                   .restoredIds = { zero },
                   .authType = webflow,
                   .nextId = two };
        // Account 0 lacks a url and is skipped, yet the result is plain success and its keys
        // remain. Unlike the version 14 case, its id is free again, so the next account gets "0".
        QTest::newRow("an account without url is skipped, the others load")
            << AccountsRow { .before = { version, { g(zero, "authType"), webflow }, { g(zero, "webflow_user"), alice },
                                 { g(one, "url"), url }, { g(one, "authType"), webflow },
                                 { g(two, "url"), QStringLiteral("https://other.example.org:8443/sub") },
                                 { g(two, "authType"), webflow } },
                   .restoredIds = { one, two },
                   .authType = webflow,
                   .nextId = zero };
        // With the whole group at version 14, nothing is restored or saved. The file, including
        // the BWLimit key, stays as written.
        QTest::newRow("an accounts group of version 14 is left alone")
            << AccountsRow { .before = { { QStringLiteral("Accounts/version"), 14 }, { g(zero, "url"), url },
                                 { QStringLiteral("BWLimit/uploadLimit"), 80 } },
                   .result = AccountManager::AccountsRestoreSuccessWithSkipped,
                   .nextId = zero };
        // A file without accounts reports AccountsNotFound and keeps its global proxy key.
        QTest::newRow("no accounts leave the global keys")
            << AccountsRow { .before = { { QStringLiteral("Proxy/type"), 3 } },
                   .result = AccountManager::AccountsNotFound,
                   .nextId = zero };

        // The certificates are made once here; a failure of makeCertificates fails the data
        // function before any row runs.
        const auto certs = makeCertificates(2);
        QCOMPARE(certs.size(), 2);
        // Two PEM certificates under the account's CaCertificates key restore as two approved
        // certificates. The key is not in changed, so the save writes it back with the same text.
        QTest::newRow("approved certificates as PEM")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(zero, "General/CaCertificates"), approvedCertsValue(certs) } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .approvedCerts = 2,
                   .nextId = one };

        // The split literal stops the escape "\xa9" from also taking the hex digit "c". The value
        // is UTF-8 "pr0xy sécret" and must reach the account only from the keychain.
        QTest::newRow("the proxy password comes from the keychain")
            << AccountsRow { .before = { version, { g(zero, "url"), url }, { g(zero, "authType"), webflow },
                                 { g(zero, "dav_user"), alice }, { g(zero, "networkProxyType"), 3 },
                                 { g(zero, "networkProxyHostName"), QStringLiteral("proxy.example.org") },
                                 { g(zero, "networkProxyPort"), 3128 }, { g(zero, "networkProxyNeedsAuth"), true },
                                 { g(zero, "networkProxyUser"), QStringLiteral("me") } },
                   .keychain = { { QStringLiteral("alice@cloud.example.org_proxy_password"), "pr0xy s\xc3\xa9" "cret" } },
                   .restoredIds = { zero },
                   .authType = webflow,
                   .proxyPassword = QString::fromUtf8("pr0xy s\xc3\xa9" "cret"),
                   .nextId = one };
    }

    void testRestoreAndSave()
    {
        QFETCH(AccountsRow, row);
        // Each row runs under its own keyring tag; when runInKeyring refuses, the row returns
        // without checks.
        if (!TestUtils::runInKeyring((QByteArray("testRestoreAndSave:") + QTest::currentDataTag()).constData())) {
            return;
        }
        // Seeded before the settings are written and restored, so that restore can read these
        // entries.
        for (auto it = row.keychain.cbegin(); it != row.keychain.cend(); ++it) {
            QVERIFY((new KeychainChunk::WriteJob(it.key(), it.value()))->exec());
        }
        writeSettings(row.before);
        // Snapshot taken through fileContent, so it goes through the same QSettings and text
        // conversion as the state read after the save.
        const auto before = fileContent();

        TestUtils::LogCapture log;
        // Debug output must be enabled for logCount to see the proxy password lines.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        auto manager = AccountManager::instance();
        // The spies are attached before restore. Restore must emit exactly one
        // accountListInitialized and one accountAdded per restored account.
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);
        QSignalSpy added(manager, &AccountManager::accountAdded);
        QCOMPARE(manager->restore(), row.result);
        QCOMPARE(initialized.size(), 1);
        QCOMPARE(added.size(), row.restoredIds.size());

        QStringList ids;
        // The registry's order must match the row's order, and the first account is checked below.
        for (const auto &state : manager->accounts()) {
            ids.append(state->account()->id());
        }
        QCOMPARE(ids, row.restoredIds);
        // The proxy passwords are read in the background; the save must not overtake them.
        TWC_TRY_COMPARE(logCount(log, QStringLiteral("proxy password")), int(ids.size()));

        if (!ids.isEmpty()) {
            const auto first = manager->accounts().first()->account();
            QVERIFY(first->credentials());
            QCOMPARE(first->credentials()->authType(), row.authType);
            QCOMPARE(first->credentials()->user(), row.user);
            QCOMPARE(first->approvedCerts().size(), row.approvedCerts);
            QCOMPARE(first->proxyPassword(), row.proxyPassword);
        }

        // Nothing restored, nothing saved: restoring alone leaves such a file as it was.
        if (!ids.isEmpty()) {
            manager->save();
            // Each account logs a proxy password line at restore and again at save, so twice the
            // count means the save's keychain work is done before the file is compared.
            TWC_TRY_COMPARE(logCount(log, QStringLiteral("proxy password")), int(2 * ids.size()));
        }

        // Every key: as before, or what a save writes, or changed or removed as the row says.
        auto expected = before;
        for (const auto &id : std::as_const(ids)) {
            const auto defaults = savedDefaults(id);
            for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
                // The version key is the exception: it is always forced to "13".
                if (!expected.contains(it.key()) || it.key().endsWith(QLatin1String("/version"))) {
                    expected.insert(it.key(), it.value());
                }
            }
        }
        if (!ids.isEmpty()) {
            // Whenever an account was restored, the save writes the top-level version and the
            // channel default, which a row may override.
            expected.insert(QStringLiteral("Accounts/version"), QStringLiteral("13"));
            expected.insert(QStringLiteral("desktopEnterpriseChannel"), QStringLiteral("invalid"));
            // The tray's account list makes the first account it learns of current and remembers it.
            if (!expected.contains(QStringLiteral("lastSelectedAccount"))) {
                expected.insert(QStringLiteral("lastSelectedAccount"), ids.first());
            }
        }
        // Row-specific values go last, so they win over both the original file and the defaults.
        for (auto it = row.changed.cbegin(); it != row.changed.cend(); ++it) {
            expected.insert(it.key(), it.value());
        }
        for (const auto &key : std::as_const(row.removed)) {
            expected.remove(key);
        }
        // Every key of the file must match, so an extra key written by the save fails the test as
        // much as a wrong value.
        QCOMPARE(lines(fileContent()), lines(expected));

        // The proxy password stays in the keychain and never reaches the file or the log.
        for (auto it = row.keychain.cbegin(); it != row.keychain.cend(); ++it) {
            QCOMPARE(keychainValue(it.key()), QString::fromUtf8(it.value()));
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(it.value()));
            for (const auto &message : log.messages()) {
                QVERIFY2(!message.contains(QString::fromUtf8(it.value())), qPrintable(message));
            }
        }

        // A new account takes the smallest id that is neither registered nor blocked.
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(url));
        QCOMPARE(manager->addAccount(account)->account()->id(), row.nextId);
        // Empties the registry so the next row's restore starts from nothing.
        manager->shutdown();
    }

    // A password set on the account is saved to the keychain; an empty one removes the entry.
    void testProxyPasswordOnlyInKeychain()
    {
        if (!TestUtils::runInKeyring("testProxyPasswordOnlyInKeychain")) {
            return;
        }
        writeSettings({});
        // The key carries the port because the account's url has a non-default one, and the user
        // comes from the dav user set below.
        const QString key = QStringLiteral("bob@cloud.example.org:8080_proxy_password");
        const QString secret = QStringLiteral("very-secret-proxy");
        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

        auto manager = AccountManager::instance();
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("http://cloud.example.org:8080")));
        account->setDavUser(QStringLiteral("bob"));
        // The password is set before the save; the save writes it to the keychain in the
        // background, hence the log wait.
        account->setProxyPassword(secret);
        manager->addAccount(account);
        manager->save();
        TWC_TRY_COMPARE(logCount(log, QStringLiteral("Saved proxy password to keychain")), 1);
        QCOMPARE(keychainValue(key), secret);
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The secret must not appear in the settings file as UTF-8 bytes.
        QVERIFY(!file.readAll().contains(secret.toUtf8()));
        file.close();

        // An empty password on a later save deletes the entry instead of storing an empty one.
        account->setProxyPassword(QString());
        manager->save();
        TWC_TRY_COMPARE(logCount(log, QStringLiteral("Deleted proxy password from keychain")), 1);
        QVERIFY(!keychainHas(key));
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(secret), qPrintable(message));
        }
        manager->shutdown();
    }

    // The registry's lookups and its signals at shut-down.
    void testLookupsAndShutdown()
    {
        if (!TestUtils::runInKeyring("testLookupsAndShutdown")) {
            return;
        }
        writeSettings({});
        auto manager = AccountManager::instance();
        // The id is set explicitly so the clash handling of addAccount can be observed.
        const auto make = [manager](const QString &address, const QString &user, const QString &id) {
            auto account = AccountManager::createAccount();
            account->setUrl(QUrl(address));
            account->setDavUser(user);
            account->setId(id);
            return manager->addAccount(account);
        };
        auto custom = make(QStringLiteral("https://h.example.org:8443"), QStringLiteral("u"), QStringLiteral("0"));
        // Asks for id "0", which is already taken, and is given "1" instead.
        auto standard = make(QStringLiteral("https://s.example.org:443"), QStringLiteral("u"), QStringLiteral("0"));
        QCOMPARE(standard->account()->id(), QStringLiteral("1"));

        // A user id finds the account on a custom port both with and without the port. The
        // standard-port account is found only without ":443".
        QCOMPARE(manager->accountFromUserId(QStringLiteral("u@h.example.org")).data(), custom);
        QCOMPARE(manager->accountFromUserId(QStringLiteral("u@h.example.org:8443")).data(), custom);
        QCOMPARE(manager->accountFromUserId(QStringLiteral("u@s.example.org")).data(), standard);
        QVERIFY(!manager->accountFromUserId(QStringLiteral("u@s.example.org:443")));
        // Name lookup: "u:8443" selects the custom-port account and plain "u" the standard one.
        QCOMPARE(manager->account(QStringLiteral("u:8443")).data(), custom);
        QCOMPARE(manager->account(QStringLiteral("u")).data(), standard);

        QStringList order;
        connect(manager, &AccountManager::accountRemoved, this,
            [&order](AccountState *s) { order << QStringLiteral("removed ") + s->account()->id(); });
        connect(manager, &AccountManager::removeAccountFolders, this,
            [&order](AccountState *s) { order << QStringLiteral("folders ") + s->account()->id(); });
        // The QPointer becomes null once the AccountState object is destroyed, which the last
        // check waits for.
        QPointer<AccountState> watch(custom);
        manager->shutdown();
        // Per account, in id order, the registry emits accountRemoved before removeAccountFolders.
        QCOMPARE(order, QStringList({ QStringLiteral("removed 0"), QStringLiteral("folders 0"),
                            QStringLiteral("removed 1"), QStringLiteral("folders 1") }));
        QVERIFY(manager->accounts().isEmpty());
        // The tray's account list lets go of its rows on the next turn of the event loop.
        QTRY_VERIFY(!watch);
    }

    // A new account goes on past a certificate error without a question only with a
    // certificate approved before; otherwise the user is asked (and here refuses).
    void testNewAccountsRefuseUnapprovedCertificates_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::newRow("approved") << true;
        QTest::newRow("nobody approved it") << false;
    }

    void testNewAccountsRefuseUnapprovedCertificates()
    {
        QFETCH(bool, approved);
        // An HTTPS test server for user alice; its certificate is the one approved when the row
        // says so.
        TestUtils::TestServer server({ QStringLiteral("alice") }, TestUtils::TestServer::Scheme::Https);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        // Dummy credentials keep authentication out of the outcome, which then depends only on the
        // certificate.
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
        if (approved) {
            account->setApprovedCerts({ server.certificate() });
        }
        // Rejects every window the application shows, counting them in shown(). A failing QVERIFY
        // here only returns from the lambda.
        TestUtils::ModalDriver user([](QWidget *window) {
            auto *dialog = qobject_cast<QDialog *>(window);
            QVERIFY(dialog);
            dialog->reject();
        });
        auto reply = account->sendRawRequest("GET", server.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(TestUtils::scaledMs(30000)));
        // With approval no question is shown and the request succeeds. Without it exactly one
        // dialog appears, and after the refusal the handshake fails.
        QCOMPARE(user.shown(), approved ? 0 : 1);
        QCOMPARE(reply->error() == QNetworkReply::NoError, approved);
        if (!approved) {
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }
        // The test deletes the reply it received from sendRawRequest.
        delete reply;
    }

    // Deleting an account revokes its app password on the server with the account's own
    // credentials, and only then forgets them: keychain (encryption keys included), cookies
    // and settings go.
    void testDeleteAccount()
    {
        if (!TestUtils::runInKeyring("testDeleteAccount")) {
            return;
        }
        TestUtils::TestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString serverUrl = server.url().toString();
        const QString user = server.user();
        const QString password = server.password();
        // Two accounts; only account 0 is on the test server, and account 1 must be what is left
        // afterwards.
        writeSettings({ { QStringLiteral("Accounts/version"), 13 }, { QStringLiteral("Accounts/0/url"), serverUrl },
            { QStringLiteral("Accounts/0/authType"), QStringLiteral("webflow") },
            { QStringLiteral("Accounts/0/webflow_user"), user }, { QStringLiteral("Accounts/0/dav_user"), user },
            { QStringLiteral("Accounts/1/url"), QStringLiteral("http://other.example.org") },
            { QStringLiteral("Accounts/1/authType"), QStringLiteral("webflow") } });
        // Keys built the same way the credentials name them: server url, user with an optional
        // suffix, and account id "0".
        const QString passwordKey = AbstractCredentials::keychainKey(serverUrl, user, QStringLiteral("0"));
        const QString appPasswordKey =
            AbstractCredentials::keychainKey(serverUrl, user + QStringLiteral("_app-password"), QStringLiteral("0"));
        // Both entries hold the server password, so the restored account can authenticate for the
        // revocation.
        QVERIFY((new KeychainChunk::WriteJob(passwordKey, password.toUtf8()))->exec());
        QVERIFY((new KeychainChunk::WriteJob(appPasswordKey, password.toUtf8()))->exec());
        // End-to-end encryption keys an earlier run stored; this one never loads them.
        QStringList encryptionKeys;
        for (const auto *suffix : { "_e2e-private", "_e2e-certificate", "_e2e-public", "_e2e-mnemonic" }) {
            encryptionKeys.append(AbstractCredentials::keychainKey(serverUrl, user + QLatin1String(suffix), QStringLiteral("0")));
            QVERIFY((new KeychainChunk::WriteJob(encryptionKeys.last(), "stored before"))->exec());
        }

        TestUtils::LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager->accounts().size(), 2);
        const AccountStatePtr state = manager->accounts().first();
        const auto account = state->account();
        // The credentials are fetched and ready before deletion, so the revocation request can
        // carry them.
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        QVERIFY(fetched.wait(TestUtils::scaledMs(30000)));
        QVERIFY(account->credentials()->ready());

        // A cookie of the server, kept in the account's cookie file.
        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        // An expiry date makes this a persistent cookie rather than a session cookie, so the save
        // writes it to the account's cookie file.
        QNetworkCookie cookie("session", "abc");
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        jar->setCookiesFromUrl({ cookie }, server.url());
        manager->save();
        QVERIFY(QFile::exists(account->cookieJarPath()));
        {
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(password.toUtf8()));
        }
        // Clears earlier requests so that only requests sent during deletion are counted.
        QVERIFY(server.clearRecordedRequests());
        // The answer comes while the credentials forget their secrets: the request still ends.
        const QString path = QStringLiteral("/ocs/v2.php/core/apppassword");
        // Delays the DELETE answer by 1000 ms, so it arrives while the credentials are already
        // forgetting their secrets.
        QVERIFY(server.injectDelay("DELETE", path, 1000));

        QSignalSpy removed(manager, &AccountManager::accountRemoved);
        QSignalSpy connectionRemoved(manager, &AccountManager::accountSyncConnectionRemoved);
        // Both signals are checked right after the call, so deleteAccount emits them
        // synchronously, each once and with this state.
        manager->deleteAccount(state.data());
        QCOMPARE(removed.size(), 1);
        QCOMPARE(connectionRemoved.size(), 1);
        QCOMPARE(removed.first().first().value<AccountState *>(), state.data());
        QCOMPARE(manager->accounts().size(), 1);

        // The removal log line marks the end of the background work before the server and keychain
        // checks.
        TWC_TRY_COMPARE(log.count(QStringLiteral("has been removed.")), 1);
        QCOMPARE(server.recordedRequestsTo("DELETE", path).size(), 1);
        const auto revocation = server.recordedRequestsTo("DELETE", path).first();
        // The revocation must carry the account's own Authorization header, and the server must
        // answer 200.
        QCOMPARE(revocation.header("Authorization"), server.authorizationHeader());
        QCOMPARE(revocation.status, 200);

        // Keychain deletion finishes in the background, hence the polling checks for every key,
        // the encryption keys included.
        TWC_TRY_VERIFY(!keychainHas(passwordKey));
        TWC_TRY_VERIFY(!keychainHas(appPasswordKey));
        for (const auto &key : std::as_const(encryptionKeys)) {
            TWC_TRY_VERIFY2(!keychainHas(key), qPrintable(key));
        }
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // Only the Accounts group is left, and within it only account 1's group.
        QCOMPARE(settings.childGroups(), QStringList({ QStringLiteral("Accounts") }));
        settings.beginGroup(QStringLiteral("Accounts"));
        QCOMPARE(settings.childGroups(), QStringList({ QStringLiteral("1") }));

        // Deleting it again changes nothing.
        manager->deleteAccount(state.data());
        QCOMPARE(removed.size(), 1);

        // No captured message may contain the server password.
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.contains(password), qPrintable(message));
        }
        manager->shutdown();
    }
};

// The certificate question is a dialog: widgets need the full application.
QTEST_MAIN(TestAccountManager)
#include "test_accountmanager.moc"
