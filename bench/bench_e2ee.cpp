// An end-to-end encrypted folder against a plain one, in the same run, on the loopback test
// server: the same tree (by default 1,000 files of 1 to 64 KiB in 20 folders and one 256 MiB
// file) is synced up by one client and then down by a fresh one, once inside an encrypted
// folder and once inside a plain folder. Each client run is this program started again with
// --client, so wall time, CPU time and peak memory are the client's own; the requests are
// counted in the server's request record. Goals: the encrypted runs within 1.5x of the plain
// runs' wall time, under 300 MB.
//
// Knobs (environment): TWC_BENCH_FILES, TWC_BENCH_FOLDERS, TWC_BENCH_BIG_MB (0 leaves the big
// file out), TWC_BENCH_DIR (where the trees and the server's data go).

#include "account/account.h"
#include "benchsupport.h"
#include "encryption/certificateinformation.h"
#include "encryption/clientsideencryption.h"
#include "engine/syncengine.h"
#include "item/syncoptions.h"
#include "propagation/encryptfolderjob.h"
#include "syncjournaldb.h"
#include "testcertificates.h"
#include "testserver.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using namespace TWC;
using namespace BenchSupport;

namespace {

// Every client process passes this same phrase to its encryption object through giveTo.
const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");


// Files of 1 to 64 KiB, each with content of its own, spread over the folders.
bool writeMixedTree(const QString &root, int files, int folders, qint64 bigSize)
{
    // Rounds up, so 1000 files in 20 folders gives 50 per folder, while 1001 gives 51 and leaves
    // the last folder short; with fewer files than folders, the trailing folders stay empty.
    const int perFolder = (files + folders - 1) / folders;
    for (int d = 0; d < folders; ++d) {
        if (!QDir().mkpath(root + QLatin1Char('/') + folderName(d))) {
            return false;
        }
    }
    for (int i = 0; i < files; ++i) {
        // Sizes cycle through 1 to 64 KiB, for example i = 1 gives 1 + 7919 % 64 = 48 KiB.
        const int kib = 1 + (i * 7919) % 64;
        // The number padded to 16 bytes, repeated kib * 64 times, makes exactly kib KiB: for i = 1
        // that is 3,072 copies and 49,152 bytes, and each file's text begins with its own index.
        QByteArray data = QByteArray::number(i).leftJustified(16, '.').repeated(kib * 64);
        // File i goes to folder i / perFolder under name i % perFolder, for example i = 137 with
        // 50 per folder lands in folder 2 as file 37.
        if (!writeFile(root + QLatin1Char('/') + folderName(i / perFolder) + QLatin1Char('/') + fileName(i % perFolder), data)) {
            return false;
        }
    }
    // A size of zero or less, as TWC_BENCH_BIG_MB=0 gives, leaves the big file out and still
    // counts as success.
    return bigSize <= 0 || writeBigFile(root + QStringLiteral("/big.bin"), bigSize);
}

// The key material of the benchmark's user, as files in the scratch folder (owner only).
struct Keys
{
    // The user's private key in PEM, the certificate issued for it, and the issuer's public key,
    // which the client is given as the server key.
    QByteArray key;
    QByteArray certificate;
    QByteArray serverKey;

    static QString file(const QString &dir, const char *name) { return dir + QLatin1Char('/') + QLatin1String(name); }

    // Writes the three files and limits each to owner read and write; it stops at the first
    // failure, and a short write counts as one, leaving any files already written in place.
    bool write(const QString &dir) const
    {
        for (const auto &[name, data] : {std::pair {"key.pem", key}, {"cert.pem", certificate}, {"server.pem", serverKey}}) {
            QFile out(file(dir, name));
            if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()
                || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
                return false;
            }
        }
        return true;
    }

    // A file that cannot be opened leaves its field empty without an error, so missing keys only
    // show up later, when the client uses them.
    static Keys read(const QString &dir)
    {
        Keys keys;
        QByteArray *targets[] = {&keys.key, &keys.certificate, &keys.serverKey};
        const char *names[] = {"key.pem", "cert.pem", "server.pem"};
        for (int i = 0; i < 3; ++i) {
            QFile in(file(dir, names[i]));
            if (in.open(QIODevice::ReadOnly)) {
                *targets[i] = in.readAll();
            }
        }
        return keys;
    }

    // setMnemonic is called by name with a direct connection, so it runs synchronously on this
    // thread before the server key is set.
    void giveTo(const AccountPtr &account) const
    {
        auto *e2e = account->e2e();
        e2e->setEncryptionCertificate(
            {CertificateInformation::CertificateType::SoftwareVantoryCertificate, key, QSslCertificate(certificate, QSsl::Pem)});
        QMetaObject::invokeMethod(e2e, "setMnemonic", Qt::DirectConnection, Q_ARG(QString, mnemonic));
        e2e->setServerPublicKey(serverKey);
    }
};

// bench_e2ee --client ACTION LOCAL URL USER KEYDIR: ACTION "sync" runs one whole SyncEngine run;
// "encrypt" runs one and then marks the folder "Secret" encrypted (not measured).
int clientMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    const auto args = app.arguments();
    // Expects argv[1] to be --client, followed by the action, local folder, server URL, user and
    // key folder: seven arguments in all.
    if (args.size() < 7) {
        fprintf(stderr, "usage: %s --client ACTION LOCAL URL USER KEYDIR\n", argv[0]);
        return 2;
    }
    // The password comes through takePassword rather than the command line, matching the
    // passwordEntry that Bench::client passes along with the child's environment entries.
    const auto account = makeAccount(QUrl(args[4]), args[5], takePassword());
    if (!account) {
        return 1;
    }
    Keys::read(args[6]).giveTo(account);
    QString local = args[3];
    // The journal path below is formed by appending to local, so local must end in a slash.
    if (!local.endsWith(QLatin1Char('/'))) {
        local += QLatin1Char('/');
    }
    SyncJournalDb journal(local + QStringLiteral(".sync_bench.db"));
    if (!journal.open()) {
        return 1;
    }
    SyncOptions options;
    // With VfsOff, every synced file is a real file on disk.
    options.vfs = QSharedPointer<Vfs>(new VfsOff);

    SyncEngine engine(account, local, options, QStringLiteral("/"), &journal);
    const auto [success, done, failed, runMs] = runSyncEngine(engine);

    if (args[2] == QStringLiteral("encrypt")) {
        SyncJournalFileRecord record;
        // The encryption job needs the folder's file id, so "Secret" must have been synced and
        // recorded in the journal first.
        if (!success || !journal.getFileRecord(QStringLiteral("Secret"), &record) || !record.isValid()) {
            fprintf(stderr, "the folder to encrypt was not synced\n");
            return 1;
        }
        EncryptFolderJob job(account, &journal, QStringLiteral("Secret"), QStringLiteral("Secret"), QStringLiteral("/"),
            record._fileId);
        // Status starts at Error; if finished was already emitted inside start(), status differs
        // and the event loop is skipped, otherwise exec waits for the signal.
        int status = EncryptFolderJob::Error;
        QEventLoop encrypted;
        QObject::connect(&job, &EncryptFolderJob::finished, &encrypted, [&](int result) {
            status = result;
            encrypted.quit();
        });
        job.start();
        if (status == EncryptFolderJob::Error) {
            encrypted.exec();
        }
        return status == EncryptFolderJob::Success ? 0 : 1;
    }

    // Only the sync action reaches this point; Bench::client reads the file named by
    // TWC_BENCH_PEAK_FILE and divides by 1024, so the peak is expected there in KiB.
    ownPeakKb();
    printf("      client run %7.2f s, %d files done, %d failed, %s\n", runMs / 1000.0, done, failed,
        success ? "success" : "FAILED");
    fflush(stdout);
    return success && failed == 0 ? 0 : 1;
}

// Shared by every client run: the scratch root, the key folder and the test server whose request
// record is counted.
struct Bench
{
    QString root;
    QString keyDir;
    TestUtils::TestServer *server = nullptr;

    Measured client(const QString &action, const QString &local, const QString &user, int *requests = nullptr)
    {
        QDir().mkpath(local);
        const QString peakFile = root + QStringLiteral("/client-peak");
        // Removed before the run, so a missing file reads as -1 instead of an earlier run's peak.
        QFile::remove(peakFile);
        // Requests are counted from this mark onward, so each figure covers one client run only;
        // the "/" prefix matches every path.
        const int mark = server->requestMark();
        auto result = runChild({QCoreApplication::applicationFilePath(), QStringLiteral("--client"), action, local,
                                   server->url().toString(), user, keyDir},
            {passwordEntry(server->password(user)), QStringLiteral("TWC_BENCH_PEAK_FILE=") + peakFile});
        if (requests) {
            *requests = server->requestCount(QByteArray(), QStringLiteral("/"), mark, TestUtils::TestServer::PathMatch::Prefix);
        }
        QFile peak(peakFile);
        result.peakMb = peak.open(QIODevice::ReadOnly) ? peak.readAll().toLong() / 1024 : -1;
        return result;
    }
};

void print(const char *label, const Measured &m, int requests)
{
    printf("    %-26s wall %7.2f s  CPU %7.2f s  peak %5ld MB  %6d requests  %s\n", label, m.wallMs / 1000.0, m.cpu,
        m.peakMb, requests, m.ok ? "ok" : "FAILED");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The same binary serves as the measured client, so the wall time, CPU time and peak of each
    // run belong to a separate process.
    if (argc > 1 && qstrcmp(argv[1], "--client") == 0) {
        return clientMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vantory.*.info=false\nvantory.*.debug=false"));
    const int files = envInt("TWC_BENCH_FILES", 1000);
    const int folders = envInt("TWC_BENCH_FOLDERS", 20);
    // Converts MiB to bytes, so the default 256 becomes 268,435,456.
    const qint64 bigSize = qint64(qEnvironmentVariableIsSet("TWC_BENCH_BIG_MB") ? qEnvironmentVariableIntValue("TWC_BENCH_BIG_MB") : 256) << 20;

    QTemporaryDir dir(scratchTemplate("bench_e2ee"));
    if (!dir.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // Two server users, "enc" and "plain", with the server's data kept in the scratch folder.
    TestUtils::TestServer server({QStringLiteral("enc"), QStringLiteral("plain")}, TestUtils::TestServer::Scheme::Http, dir.path());
    if (!server.isRunning()) {
        fprintf(stderr, "the test server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Bench bench;
    bench.root = dir.path();
    bench.server = &server;
    bench.keyDir = dir.path() + QStringLiteral("/keys");
    const auto caKey = TestUtils::makeRsaPrivateKey();
    Keys keys;
    keys.key = TestUtils::makeRsaPrivateKey();
    // The CA key signs the user's certificate, and its public key becomes serverKey; the
    // certificate's common name is the encrypted side's user.
    keys.certificate = TestUtils::makeCertificate({.subjectKeyPem = keys.key,
        .commonName = QStringLiteral("enc"),
        .issuerKeyPem = caKey,
        .issuerName = QStringLiteral("Bench server CA")});
    keys.serverKey = TestUtils::publicKeyPem(caKey);
    if (!QDir().mkpath(bench.keyDir) || !keys.write(bench.keyDir)) {
        fprintf(stderr, "cannot write the key material\n");
        return 1;
    }
    printf("Test server on port %d; %d cores; %d files in %d folders and a %lld MiB file\n", server.port(),
        int(sysconf(_SC_NPROCESSORS_ONLN)), files, folders, static_cast<long long>(bigSize >> 20));
    fflush(stdout);

    // The encrypted folder is made empty and marked, as the user does it, before its tree.
    const QString encUp = dir.path() + QStringLiteral("/enc-up");
    // "Secret" is created empty, synced and marked encrypted before any files are written into it,
    // so the later "sync" run uploads the tree into an encrypted folder.
    QDir().mkpath(encUp + QStringLiteral("/Secret"));
    if (!bench.client(QStringLiteral("encrypt"), encUp, QStringLiteral("enc")).ok) {
        fprintf(stderr, "could not make the encrypted folder\n");
        return 1;
    }
    const QString plainUp = dir.path() + QStringLiteral("/plain-up");
    // Both trees are built from the same deterministic content, so the two sides upload equal
    // data, one under "Secret" and the other under "Data".
    if (!writeMixedTree(encUp + QStringLiteral("/Secret"), files, folders, bigSize)
        || !writeMixedTree(plainUp + QStringLiteral("/Data"), files, folders, bigSize)) {
        fprintf(stderr, "cannot write the trees\n");
        return 1;
    }

    struct Side
    {
        const char *name;
        QString user;
        QString up;
        Measured upRun;
        Measured downRun;
        int upRequests = 0;
        int downRequests = 0;
    };
    Side sides[] = {{"encrypted", QStringLiteral("enc"), encUp, {}, {}}, {"plain", QStringLiteral("plain"), plainUp, {}, {}}};
    for (auto &side : sides) {
        printf("  %s folder\n", side.name);
        fflush(stdout);
        side.upRun = bench.client(QStringLiteral("sync"), side.up, side.user, &side.upRequests);
        print("up", side.upRun, side.upRequests);
        // Each download goes to a new folder, "<user>-down", with no journal, so the fresh client
        // downloads the whole tree.
        side.downRun = bench.client(QStringLiteral("sync"), dir.path() + QLatin1Char('/') + side.user + QStringLiteral("-down"),
            side.user, &side.downRequests);
        print("down (fresh client)", side.downRun, side.downRequests);
    }
    const auto &enc = sides[0];
    const auto &plain = sides[1];
    // Gives 0 when the plain run took no time; for example 18 s encrypted against 12 s plain gives
    // 1.50, which just meets the goal.
    const auto ratio = [](const Measured &a, const Measured &b) { return b.wallMs > 0 ? double(a.wallMs) / b.wallMs : 0.0; };
    printf("    encrypted / plain wall time: up %.2fx, down %.2fx\n", ratio(enc.upRun, plain.upRun), ratio(enc.downRun, plain.downRun));
    const bool met = enc.upRun.ok && enc.downRun.ok && plain.upRun.ok && plain.downRun.ok
        && ratio(enc.upRun, plain.upRun) <= 1.5 && ratio(enc.downRun, plain.downRun) <= 1.5 && enc.upRun.peakMb < 300
        && enc.downRun.peakMb < 300;
    printf("    goals: within 1.5x of the plain wall time, under 300 MB: %s\n", met ? "met" : "MISSED");
    fflush(stdout);
    // The result only goes into the printout; the exit code is 0 whether the goals are met or
    // missed, and only setup failures return 1.
    return 0;
}
