// Whole sync runs over what a run leaves out or holds back: excluded, hidden and invalid names,
// the partial file of a download, selective sync and big folders, names that differ only in
// case, and a server restored from a backup. Each case runs until a run has nothing left to
// do; what was left out must still be where it was, on both sides.

#include "config/configfile.h"
#include "enginerun.h"
#include "excludedfiles.h"
#include "synctestcase.h"
#include "synctree.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncFixture;
using TestUtils::SyncTree;

namespace {

// "path|Status|text": the completed item of that path, its status and its error text.
QString report(const EngineRun::Result &result, const QString &path)
{
    const auto item = result.completedItem(path);
    if (!item) {
        return path + QStringLiteral("|no item");
    }
    const auto statuses = QMetaEnum::fromType<SyncFileItem::Status>();
    return path + QLatin1Char('|') + QString::fromLatin1(statuses.valueToKey(item->_status)) + QLatin1Char('|')
        + item->_errorString;
}

QString differences(const QString &side, const QStringList &actual, const QStringList &expected)
{
    const auto diff = SyncTree::diff(actual, expected);
    return diff.isEmpty() ? QString() : side + QStringLiteral(": ") + diff;
}

// A first run that succeeds and reports each of `reports` ("path|..." lines), then runs until
// one has nothing to do, and both trees as expected: empty when all holds, else what doesn't.
QString runsEndAs(SyncFixture &f, EngineRun &engine, const QStringList &reports, const QStringList &expectedServer,
    const QStringList &expectedLocal)
{
    const auto first = engine.run();
    if (!first.finished) {
        return QStringLiteral("the first run timed out");
    }
    if (!first.success) {
        return QStringLiteral("the first run failed: ") + first.errors.join(QLatin1Char('\n'));
    }
    for (const auto &expected : reports) {
        const auto actual = report(first, expected.section(QLatin1Char('|'), 0, 0));
        if (actual != expected) {
            return QStringLiteral("reported \"%1\" instead of \"%2\"").arg(actual, expected);
        }
    }
    const auto quiet = engine.runUntilQuiet();
    if (!quiet.isEmpty()) {
        return quiet;
    }
    const auto server = differences(QStringLiteral("server"), f.serverTree(), expectedServer);
    const auto local = differences(QStringLiteral("local"), f.localTree(), expectedLocal);
    return server.isEmpty() || local.isEmpty() ? server + local : server + QLatin1Char('\n') + local;
}

// The journal's differences from both sides, leaving out the entries a run reported as
// ignored: they are not synchronised, so their records may be stale.
QString journalProblems(SyncFixture &f, const QStringList &reports)
{
    QStringList lines = f.checkJournal().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &report : reports) {
        const auto path = report.section(QLatin1Char('|'), 0, 0);
        // A folder holding an invalid name is listed again by every run.
        const auto parent = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
        lines.removeIf([&path, &parent](const QString &line) {
            return line.endsWith(QLatin1Char(' ') + path) || line.contains(QLatin1Char(' ') + path + QLatin1Char(':'))
                || (!parent.isEmpty()
                    && QRegularExpression(QStringLiteral("^record differs %1: etag _invalid_ \\(server [^)]*\\)$")
                                              .arg(QRegularExpression::escape(parent)))
                           .match(line)
                           .hasMatch());
        });
    }
    return lines.join(QLatin1Char('\n'));
}

const QString longName = QString(255, QLatin1Char('x'));
const QString longestName = QString(254, QLatin1Char('y'));

// A run over names the exclude lists or the hidden-file setting leave out; `reports` are
// "path|Status|text" lines of the first run.
struct ExcludedRow
{
    QStringList config {}; // "user PATTERN" (the user's list), "hidden"
    QStringList synced {};
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList expectedServer {};
    QStringList expectedLocal {};
    QStringList reports {};
};

// A run over names the client or the server refuses, under the given server.
struct InvalidNameRow
{
    QJsonObject capabilities {};
    QString serverVersion {}; // empty: the server's own
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList expectedServer {};
    QStringList expectedLocal {};
    QStringList reports {};
};

// A run with folders on the selective sync black list.
struct SelectiveSyncRow
{
    QStringList blackList {};
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList expectedServer {};
    QStringList expectedLocal {};
    QStringList reports {};
};

// A rename that changes only the letter case.
struct CaseRenameRow
{
    bool casePreserving = false;
    QStringList serverChanges {};
    QStringList localChanges {};
    QStringList expected {};
};

// The answer to the question before many deletions, and the trees it leaves.
struct MassDeletionRow
{
    bool restored = false;
    bool cancel = false;
    QStringList expectedServer {};
    QStringList expectedLocal {};
};

} // namespace

Q_DECLARE_METATYPE(ExcludedRow)
Q_DECLARE_METATYPE(InvalidNameRow)
Q_DECLARE_METATYPE(SelectiveSyncRow)
Q_DECLARE_METATYPE(CaseRenameRow)
Q_DECLARE_METATYPE(MassDeletionRow)

class TestSyncEngineFilters : public TestUtils::SyncTestCase
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        QFile::remove(ConfigFile().excludeFile(ConfigFile::UserScope));
        ConfigFile config;
        config.setPromptDeleteFiles(false);
    }

    // Names left out by the exclude lists or as hidden files are neither uploaded nor
    // downloaded nor deleted on either side.
    void excludedNames_data()
    {
        QTest::addColumn<ExcludedRow>("row");

        const QStringList base{"A/a.txt=a", "top.txt=t"};
        const QString ignoreList = QStringLiteral("|FileIgnored|File is listed on the ignore list.");

        QTest::newRow("user pattern, new on either side") << ExcludedRow{
            .config = {"user *.tmp"},
            .synced = base,
            .serverChanges = {"A/s.tmp=server"},
            .localChanges = {"A/l.tmp=local@1700000500", "A/l.txt=taken@1700000500"},
            .expectedServer = base + QStringList{"A/s.tmp=server", "A/l.txt=taken"},
            .expectedLocal = base + QStringList{"A/l.tmp=local", "A/l.txt=taken"},
            .reports = {"A/l.tmp" + ignoreList, "A/s.tmp" + ignoreList}};
        QTest::newRow("user pattern for folders only") << ExcludedRow{
            .config = {"user build/"},
            .synced = base,
            .serverChanges = {"S/build/s.o=s"},
            .localChanges = {"A/build/l.o=l@1700000500", "A/build.txt=file@1700000500"},
            .expectedServer = base + QStringList{"S/build/s.o=s", "A/build.txt=file"},
            .expectedLocal = base + QStringList{"S/", "A/build/l.o=l", "A/build.txt=file"},
            .reports = {"A/build" + ignoreList}};
        // Once excluded, a synced file is left alone whatever happens to it.
        QTest::newRow("synced file excluded later, changed locally") << ExcludedRow{
            .config = {"user top.txt"},
            .synced = base,
            .localChanges = {"top.txt=edited@1700000500"},
            .expectedServer = base,
            .expectedLocal = {"A/a.txt=a", "top.txt=edited"},
            .reports = {"top.txt" + ignoreList}};
        QTest::newRow("synced file excluded later, deleted on the server") << ExcludedRow{
            .config = {"user top.txt"},
            .synced = base,
            .serverChanges = {"-top.txt"},
            .expectedServer = {"A/a.txt=a"},
            .expectedLocal = base};
        QTest::newRow("synced file excluded later, deleted locally") << ExcludedRow{
            .config = {"user top.txt"},
            .synced = base,
            .localChanges = {"-top.txt"},
            .expectedServer = base,
            .expectedLocal = {"A/a.txt=a"}};
        // A folder removed on the server is kept locally for the excluded file in it, also for
        // one the lists mark as removable: the file is not the journal's to delete, and the
        // folder must not come back to the server for it.
        QTest::newRow("folder deleted on the server, excluded file inside") << ExcludedRow{
            .config = {"user *.tmp"},
            .synced = base,
            .serverChanges = {"-A"},
            .localChanges = {"A/keep.tmp=mine@1700000500"},
            .expectedServer = {"top.txt=t"},
            .expectedLocal = {"A/keep.tmp=mine", "top.txt=t"}};
        QTest::newRow("folder deleted on the server, removable excluded file inside") << ExcludedRow{
            .config = {"user ]*.bak"},
            .synced = base,
            .serverChanges = {"-A"},
            .localChanges = {"A/gone.bak=old@1700000500"},
            .expectedServer = {"top.txt=t"},
            .expectedLocal = {"A/gone.bak=old", "top.txt=t"}};
        // The folder's own list, at the root and in a subfolder (anchored there); the lists
        // themselves are ordinary files.
        QTest::newRow("folder exclude lists") << ExcludedRow{
            .synced = base,
            .localChanges = {".sync-exclude.lst=*.log@1700000500", "A/.sync-exclude.lst=sub/@1700000500",
                "B/x.log=x@1700000500", "A/sub/s.txt=s@1700000500", "sub/s.txt=root@1700000500"},
            .expectedServer = base + QStringList{".sync-exclude.lst=*.log", "A/.sync-exclude.lst=sub/", "B/",
                "sub/s.txt=root"},
            .expectedLocal = base + QStringList{".sync-exclude.lst=*.log", "A/.sync-exclude.lst=sub/", "B/x.log=x",
                "A/sub/s.txt=s", "sub/s.txt=root"},
            .reports = {"B/x.log" + ignoreList, "A/sub" + ignoreList}};
        // The built-in rules: the desktop's folder settings file stays silently; conflict
        // copies stay local.
        QTest::newRow("built-in rules") << ExcludedRow{
            .synced = base,
            .serverChanges = {"S/desktop.ini=server", "Desktop.INI=server"},
            .localChanges = {"A/desktop.ini=local@1700000500",
                "top (conflicted copy 2024-01-02 030405).txt=c@1700000500"},
            .expectedServer = base + QStringList{"S/desktop.ini=server", "Desktop.INI=server"},
            .expectedLocal = base + QStringList{"S/", "A/desktop.ini=local",
                "top (conflicted copy 2024-01-02 030405).txt=c"},
            .reports = {"top (conflicted copy 2024-01-02 030405).txt|Conflict|Conflict: Server version downloaded, "
                        "local copy renamed and not uploaded."}};
        QTest::newRow("hidden files ignored") << ExcludedRow{
            .config = {"hidden"},
            .synced = base,
            .serverChanges = {"A/.s=server", ".S/s.txt=s"},
            .localChanges = {"A/.l=local@1700000500", ".git/config=c@1700000500"},
            .expectedServer = base + QStringList{"A/.s=server", ".S/s.txt=s"},
            .expectedLocal = base + QStringList{"A/.l=local", ".git/config=c"},
            .reports = {"A/.l|FileIgnored|File/Folder is ignored because it's hidden.",
                ".git|FileIgnored|File/Folder is ignored because it's hidden."}};
        QTest::newRow("hidden files synced") << ExcludedRow{
            .synced = base,
            .serverChanges = {"A/.s=server"},
            .localChanges = {"A/.l=local@1700000500"},
            .expectedServer = base + QStringList{"A/.s=server", "A/.l=local"},
            .expectedLocal = base + QStringList{"A/.s=server", "A/.l=local"}};
        // Hidden files the journal knows keep syncing after the setting is switched on.
        QTest::newRow("hidden file synced before") << ExcludedRow{
            .config = {"hidden"},
            .synced = base + QStringList{".cfg=1"},
            .localChanges = {".cfg=2@1700000500"},
            .expectedServer = base + QStringList{".cfg=2"},
            .expectedLocal = base + QStringList{".cfg=2"}};
    }

    void excludedNames()
    {
        QFETCH(ExcludedRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced(row.synced) && f.changeServer(row.serverChanges) && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        QStringList userPatterns;
        for (const auto &line : std::as_const(row.config)) {
            if (line.startsWith(QLatin1String("user "))) {
                userPatterns.append(line.mid(5));
            } else if (line == QLatin1String("hidden")) {
                engine.engine().setIgnoreHiddenFiles(true);
            }
        }
        if (!userPatterns.isEmpty()) {
            // As the folder sets up its engine: the user's list, then the rules read.
            QFile list(ConfigFile().excludeFile(ConfigFile::UserScope));
            QVERIFY(QDir().mkpath(QFileInfo(list).absolutePath()));
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(userPatterns.join(QLatin1Char('\n')).toUtf8() + '\n');
            list.close();
            ConfigFile::setupDefaultExcludeFilePaths(engine.engine().excludedFiles());
            QVERIFY(engine.engine().excludedFiles().reloadExcludeFiles());
        }

        QCOMPARE(runsEndAs(f, engine, row.reports, row.expectedServer, row.expectedLocal), QString());
        QCOMPARE(journalProblems(f, row.reports), QString());
    }

    // Names the client refuses for the server, or the server can't take: reported, left in
    // place, and the rest synced.
    void invalidNames_data()
    {
        QTest::addColumn<InvalidNameRow>("row");

        const QStringList base{"top.txt=t"};
        const QJsonObject rules{{QStringLiteral("files"),
            QJsonObject{{QStringLiteral("forbidden_filenames"), QJsonArray{QStringLiteral("forbidden.txt")}},
                {QStringLiteral("forbidden_filename_basenames"), QJsonArray{QStringLiteral("con")}},
                {QStringLiteral("forbidden_filename_extensions"), QJsonArray{QStringLiteral("part")}},
                {QStringLiteral("forbidden_filename_characters"), QJsonArray{QStringLiteral("~")}}}}};
        const QString blacklisted = QStringLiteral("|FileNameInvalidOnServer|The filename is blacklisted on the server.");

        QTest::newRow("older server refuses characters by default") << InvalidNameRow{
            .serverVersion = QStringLiteral("8.0.9"),
            .serverChanges = {"S/a:b.txt=server"},
            .localChanges = {"a:b.txt=l@1700000500", "q?/x.txt=x@1700000500", "ok.txt=ok@1700000500"},
            .expectedServer = base + QStringList{"S/a:b.txt=server", "ok.txt=ok"},
            .expectedLocal = base + QStringList{"S/a:b.txt=server", "a:b.txt=l", "q?/x.txt=x", "ok.txt=ok"},
            .reports = {"a:b.txt|FileNameInvalid|File names containing the character \":\" are not supported on this file system.",
                "q?|FileNameInvalid|Folder names containing the character \"?\" are not supported on this file system."}};
        QTest::newRow("current server without a pattern") << InvalidNameRow{
            .localChanges = {"a:b.txt=l@1700000500"},
            .expectedServer = base + QStringList{"a:b.txt=l"},
            .expectedLocal = base + QStringList{"a:b.txt=l"}};
        QTest::newRow("the server's pattern") << InvalidNameRow{
            .capabilities = QJsonObject{{QStringLiteral("dav"),
                QJsonObject{{QStringLiteral("invalidFilenameRegex"), QStringLiteral("[#]|\\.$")}}}},
            .serverChanges = {"S/x#y.txt=server"},
            .localChanges = {"end.=l@1700000500", "x#y.txt=l@1700000500"},
            .expectedServer = base + QStringList{"S/x#y.txt=server"},
            .expectedLocal = base + QStringList{"S/x#y.txt=server", "end.=l", "x#y.txt=l"},
            .reports = {"end.|FileNameInvalid|File names ending with a period are not supported on this file system.",
                "x#y.txt|FileNameInvalid|File name contains at least one invalid character"}};
        QTest::newRow("forbidden by the capabilities") << InvalidNameRow{
            .capabilities = rules,
            .serverChanges = {"S/forbidden.txt=server"},
            .localChanges = {"forbidden.txt=l@1700000500", "con.log=l@1700000500", "data.part=l@1700000500",
                "a~b.txt=l@1700000500", ".htaccess=l@1700000500"},
            .expectedServer = base + QStringList{"S/forbidden.txt=server"},
            .expectedLocal = base + QStringList{"S/forbidden.txt=server", "forbidden.txt=l", "con.log=l", "data.part=l",
                "a~b.txt=l", ".htaccess=l"},
            .reports = {"forbidden.txt" + blacklisted + " Reason: the entire filename is forbidden.",
                "con.log" + blacklisted + " Reason: the filename has a forbidden base name (filename start).",
                "data.part" + blacklisted + " Reason: the file has a forbidden extension (.part).",
                "a~b.txt" + blacklisted + " Reason: the filename contains a forbidden character (~).",
                ".htaccess" + blacklisted}};
        // Under the server's naming rules a trailing space is trimmed locally and the file
        // then goes up under its trimmed name; when that name is taken nothing is renamed.
        QTest::newRow("trailing space trimmed") << InvalidNameRow{
            .capabilities = rules,
            .serverChanges = {"S/srv.txt =server"},
            .localChanges = {"note.txt =n@1700000500"},
            .expectedServer = base + QStringList{"S/srv.txt =server", "note.txt=n"},
            .expectedLocal = base + QStringList{"S/srv.txt =server", "note.txt=n"},
            .reports = {"note.txt |FileNameInvalid|Filename contains trailing spaces."}};
        QTest::newRow("trailing space, trimmed name taken") << InvalidNameRow{
            .capabilities = rules,
            .localChanges = {"note.txt =a@1700000500", "note.txt=b@1700000500"},
            .expectedServer = base + QStringList{"note.txt=b"},
            .expectedLocal = base + QStringList{"note.txt =a", "note.txt=b"},
            .reports = {"note.txt |FileNameInvalid|Filename contains trailing spaces. Cannot be renamed or uploaded."}};
        QTest::newRow("trailing space without naming rules") << InvalidNameRow{
            .localChanges = {"note.txt =n@1700000500"},
            .expectedServer = base + QStringList{"note.txt =n"},
            .expectedLocal = base + QStringList{"note.txt =n"}};
        QTest::newRow("too long on either side") << InvalidNameRow{
            .serverChanges = {"S/" + longName + "=server", "S/" + longestName + "=s"},
            .localChanges = {longName + "=l@1700000500", longestName + "=l@1700000500"},
            .expectedServer = base + QStringList{"S/" + longName + "=server", "S/" + longestName + "=s",
                longestName + "=l"},
            .expectedLocal = base + QStringList{"S/" + longestName + "=s", longName + "=l", longestName + "=l"},
            .reports = {longName + "|FileNameInvalid|Filename is too long.",
                "S/" + longName + "|FileNameInvalid|Filename is too long."}};
    }

    void invalidNames()
    {
        QFETCH(InvalidNameRow, row);

        auto &f = *_fixture;
        if (!row.serverVersion.isEmpty()) {
            QVERIFY(f.server().setStatus(QJsonObject{{QStringLiteral("version"), row.serverVersion + QStringLiteral(".1")},
                {QStringLiteral("versionstring"), row.serverVersion}}));
            QVERIFY2(f.refreshServerInfo(), qPrintable(f.errorString()));
        }
        QVERIFY(f.mergeServerCapabilities(row.capabilities));
        QVERIFY2(f.setSynced({"top.txt=t"}) && f.changeServer(row.serverChanges) && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        QCOMPARE(runsEndAs(f, engine, row.reports, row.expectedServer, row.expectedLocal), QString());
        QCOMPARE(journalProblems(f, row.reports), QString());
    }

    // Names the server refuses although the account's capabilities did not say so yet: the
    // server answers the upload with an error, and the entries stay where they are until the
    // client knows the rules and reports them.
    void namesTheServerRefuses()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"top.txt=t"})
                && f.changeLocal({"forbidden.txt=l@1700000500", "dir~x/f.txt=f@1700000500", "ok.txt=ok@1700000500"}),
            qPrintable(f.errorString()));
        const QJsonObject rules{{QStringLiteral("files"),
            QJsonObject{{QStringLiteral("forbidden_filenames"), QJsonArray{QStringLiteral("forbidden.txt")}},
                {QStringLiteral("forbidden_filename_basenames"), QJsonArray{QStringLiteral("con")}},
                {QStringLiteral("forbidden_filename_extensions"), QJsonArray{QStringLiteral("part")}},
                {QStringLiteral("forbidden_filename_characters"), QJsonArray{QStringLiteral("~")}}}}};
        QVERIFY(f.mergeServerCapabilities(rules, false));
        const QStringList local = f.localTree();

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        for (const auto &path : {QStringLiteral("forbidden.txt"), QStringLiteral("dir~x")}) {
            const auto item = first.completedItem(path);
            QVERIFY2(item, qPrintable(path));
            QVERIFY2(item->_status != SyncFileItem::Success, qPrintable(report(first, path)));
            QCOMPARE(int(item->_httpErrorCode), 400);
        }
        QCOMPARE(f.localTree(), local);
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), {"top.txt=t", "ok.txt=ok"}), QString());

        // Once the account reads the rules, the names are reported and left alone; the earlier
        // failure's wait is over.
        QVERIFY(f.refreshServerInfo());
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        const auto informed = engine.run();
        QVERIFY(informed.finished);
        QCOMPARE(report(informed, QStringLiteral("forbidden.txt")),
            QStringLiteral("forbidden.txt|FileNameInvalidOnServer|The filename is blacklisted on the server. Reason: the "
                           "entire filename is forbidden."));
        QCOMPARE(report(informed, QStringLiteral("dir~x")),
            QStringLiteral("dir~x|FileNameInvalidOnServer|The filename is blacklisted on the server. Reason: the "
                           "filename contains a forbidden character (~)."));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.localTree(), local);
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), {"top.txt=t", "ok.txt=ok"}), QString());
        QCOMPARE(f.checkJournal(), QString());
    }

    // The partial file an interrupted download keeps for resuming is the client's own: it is
    // never uploaded, however long the download keeps failing, and it goes when the download
    // completes.
    void partialDownloadStaysLocal()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"top.txt=t"}) && f.serverWrite(QStringLiteral("big.bin"), QByteArray(300000, 'x'), 1700000000),
            qPrintable(f.errorString()));
        const QStringList server = f.serverTree();
        TestUtils::TestServer::Fault cut;
        cut.method = "GET";
        cut.path = QStringLiteral("/remote.php/dav/files/alice/big.bin");
        cut.cutAfter = 100000;
        cut.count = -1;
        QVERIFY(f.server().injectFault(cut) != 0);

        EngineRun engine(f);
        QVERIFY(engine.run().finished);
        const QStringList partial =
            QDir(f.localPath()).entryList({QStringLiteral(".big.bin.~*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(partial.size(), 1);

        // Later, with the download still failing, the partial file is no longer fresh.
        QVERIFY2(f.localTouch(partial.first(), 1700000000), qPrintable(f.errorString()));
        QVERIFY(f.server().resetFaults());
        QVERIFY(f.server().injectStatus("GET", cut.path, 503, -1) != 0);
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        const auto failing = engine.run();
        QVERIFY(failing.finished);
        QVERIFY2(!failing.completedItem(partial.first()), qPrintable(failing.changes().join(QLatin1Char('\n'))));
        QCOMPARE(f.serverTree(), server);

        QVERIFY(f.server().resetFaults());
        QVERIFY(f.journal().deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.serverTree(), server);
        QCOMPARE(f.checkSidesEqual(), QString());
        QCOMPARE(f.checkJournal(), QString());
    }

    // Folders on the black list are not downloaded, and what the user has there locally is
    // not lost: only untouched synced copies are removed locally, never on the server.
    void selectiveSync_data()
    {
        QTest::addColumn<SelectiveSyncRow>("row");

        const QStringList base{"A/a.txt=a", "B/b.txt=b", "B/sub/c.txt=c", "top.txt=t"};
        const QString ignored = QStringLiteral("|FileIgnored|Ignored because of the \"choose what to sync\" blacklist");

        QTest::newRow("new server folder") << SelectiveSyncRow{
            .blackList = {"N/"},
            .serverChanges = {"N/n.txt=n", "N/M/m.txt=m"},
            .expectedServer = base + QStringList{"N/n.txt=n", "N/M/m.txt=m"},
            .expectedLocal = base};
        QTest::newRow("synced folder, untouched copy") << SelectiveSyncRow{
            .blackList = {"B/"},
            .expectedServer = base,
            .expectedLocal = {"A/a.txt=a", "top.txt=t"}};
        QTest::newRow("synced folder, changed and new files kept") << SelectiveSyncRow{
            .blackList = {"B/"},
            .localChanges = {"B/sub/c.txt=mine@1700000500", "B/new.txt=n@1700000500"},
            .expectedServer = base,
            .expectedLocal = {"A/a.txt=a", "B/sub/c.txt=mine", "B/new.txt=n", "top.txt=t"},
            .reports = {"B/sub/c.txt" + ignored, "B/new.txt" + ignored}};
        QTest::newRow("synced folder deleted locally") << SelectiveSyncRow{
            .blackList = {"B/"},
            .localChanges = {"-B"},
            .expectedServer = base,
            .expectedLocal = {"A/a.txt=a", "top.txt=t"}};
        QTest::newRow("nested folder, changes around it") << SelectiveSyncRow{
            .blackList = {"B/sub/"},
            .serverChanges = {"B/sub/c.txt=server@1700000500", "B/sub/d.txt=d", "B/e.txt=e"},
            .expectedServer = base + QStringList{"B/sub/c.txt=server", "B/sub/d.txt=d", "B/e.txt=e"},
            .expectedLocal = {"A/a.txt=a", "B/b.txt=b", "B/e.txt=e", "top.txt=t"}};
        QTest::newRow("everything") << SelectiveSyncRow{
            .blackList = {"/"},
            .serverChanges = {"N/n.txt=n"},
            .localChanges = {"L/l.txt=l@1700000500"},
            .expectedServer = base + QStringList{"N/n.txt=n"},
            .expectedLocal = {"L/l.txt=l"},
            .reports = {"L" + ignored}};
    }

    void selectiveSync()
    {
        QFETCH(SelectiveSyncRow, row);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "B/b.txt=b", "B/sub/c.txt=c", "top.txt=t"}) && f.changeServer(row.serverChanges)
                && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, row.blackList));

        EngineRun engine(f);
        QCOMPARE(runsEndAs(f, engine, row.reports, row.expectedServer, row.expectedLocal), QString());
        QCOMPARE(f.server().recordedRequests("PUT", QStringLiteral("/remote.php/dav/files/")).size(), 0);
        QCOMPARE(f.server().recordedRequests("DELETE", QStringLiteral("/remote.php/dav/files/")).size(), 0);
    }

    // Taken off the black list (as the settings window does: the list changed and the folder
    // marked for a fresh server listing), a folder comes down with the next run.
    void leavesBlackList_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("serverChanges");

        QTest::newRow("synced folder") << QStringLiteral("B") << QStringList();
        QTest::newRow("nested folder") << QStringLiteral("B/sub") << QStringList();
        QTest::newRow("new server folder") << QStringLiteral("N") << QStringList{"N/n.txt=n", "N/M/m.txt=m"};
        QTest::newRow("new nested server folder") << QStringLiteral("B/N") << QStringList{"B/N/n.txt=n"};
    }

    void leavesBlackList()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, serverChanges);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "B/b.txt=b", "B/sub/c.txt=c"}) && f.changeServer(serverChanges),
            qPrintable(f.errorString()));
        const QStringList all = f.serverTree();
        QVERIFY(f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {folder + QLatin1Char('/')}));

        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QVERIFY(!f.localTree().contains(folder + QLatin1Char('/')));
        QCOMPARE(f.serverTree(), all);

        QVERIFY(f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}));
        f.journal().schedulePathForRemoteDiscovery(folder);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(all), QString());
    }

    // A new server folder at or above the size limit is announced and held back until the
    // user takes it; then it comes down. Smaller ones come down at once.
    void bigFolders()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a"}) && f.changeServer({"BIG/big.bin=0123456789", "SMALL/s.bin=0123"}),
            qPrintable(f.errorString()));
        EngineRun engine(f);
        auto options = engine.engine().syncOptions();
        options.newBigFolderSizeLimit = 10;
        engine.engine().setSyncOptions(options);
        QStringList announced;
        // As the folder does: held back on the black list until the user decides.
        QObject::connect(&engine.engine(), &SyncEngine::newBigFolder, &engine.engine(),
            [&](const QString &folder, bool isExternal) {
                QVERIFY(!isExternal);
                announced.append(folder);
                f.journal().addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, folder);
                f.journal().addSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, folder);
            });

        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(announced, QStringList{"BIG"});
        QCOMPARE(differences(QStringLiteral("local"), f.localTree(), {"A/a.txt=a", "SMALL/s.bin=0123"}), QString());
        QCOMPARE(f.serverTree().filter(QStringLiteral("BIG/big.bin=0123456789@")).size(), 1);

        // The user takes it.
        f.journal().removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncPendingBigFolderList, QStringLiteral("BIG"));
        f.journal().removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("BIG"));
        f.journal().addSelectiveSyncLists(SyncJournalDb::SelectiveSyncWhiteList, QStringLiteral("BIG"));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(announced, QStringList{"BIG"});
        QCOMPARE(f.checkSynced({"A/a.txt=a", "BIG/big.bin=0123456789", "SMALL/s.bin=0123"}), QString());

        // Grown later, it is not asked about again.
        QVERIFY2(f.changeServer({"BIG/more.bin=0123456789"}), qPrintable(f.errorString()));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(announced, QStringList{"BIG"});
        QCOMPARE(f.checkSynced({"A/a.txt=a", "BIG/big.bin=0123456789", "BIG/more.bin=0123456789", "SMALL/s.bin=0123"}),
            QString());
    }

    // Renames that change only the letter case, on a case-sensitive and on a case-preserving
    // file system.
    void caseOnlyRenames_data()
    {
        QTest::addColumn<CaseRenameRow>("row");

        for (const bool preserving : {false, true}) {
            const char *suffix = preserving ? ", case-preserving" : "";
            QTest::addRow("file on the server%s", suffix) << CaseRenameRow{.casePreserving = preserving,
                .serverChanges = {"A/a.txt -> A/A.txt"},
                .expected = {"A/A.txt=a", "c.txt=c"}};
            QTest::addRow("folder on the server%s", suffix) << CaseRenameRow{.casePreserving = preserving,
                .serverChanges = {"A -> a"},
                .expected = {"a/a.txt=a", "c.txt=c"}};
            QTest::addRow("folder locally%s", suffix) << CaseRenameRow{.casePreserving = preserving,
                .localChanges = {"A -> a"},
                .expected = {"a/a.txt=a", "c.txt=c"}};
        }
        QTest::newRow("file locally, case-preserving") << CaseRenameRow{
            .casePreserving = true,
            .localChanges = {"c.txt -> C.txt"},
            .expected = {"A/a.txt=a", "C.txt=c"}};
    }

    void caseOnlyRenames()
    {
        QFETCH(CaseRenameRow, row);

        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = row.casePreserving;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer(row.serverChanges)
                && f.changeLocal(row.localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(row.expected), QString());
        QCOMPARE(f.server().recordedRequests("GET", QStringLiteral("/remote.php/dav/files/")).size(), 0);
        QCOMPARE(f.server().recordedRequests("PUT", QStringLiteral("/remote.php/dav/files/")).size(), 0);
    }

    // A server restored from a backup (its data fingerprint changed) gets back what it lost
    // from the local copies; nothing is deleted locally and a file the backup holds in an
    // older state leaves the local one as a conflict copy.
    void serverRestore_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QStringList>("expectedServer");
        QTest::addColumn<QStringList>("expectedLocal");

        const QStringList afterBackup{"a.txt=older", "keep.txt=k", "back.txt=back"};
        QTest::newRow("fingerprint changed")
            << true << afterBackup + QStringList{"b.txt=b", "D/d.txt=d", "D/E/e.txt=e"}
            << afterBackup + QStringList{"b.txt=b", "D/d.txt=d", "D/E/e.txt=e", "a (conflicted copy *).txt=current"};
        QTest::newRow("same fingerprint") << false << afterBackup << afterBackup;
    }

    void serverRestore()
    {
        QFETCH(bool, restored);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);

        auto &f = *_fixture;
        QVERIFY(f.server().setDataFingerprint(QStringLiteral("before")));
        QVERIFY2(f.setSynced({"a.txt=current@1700000300", "b.txt=b", "D/d.txt=d", "D/E/e.txt=e", "keep.txt=k"}),
            qPrintable(f.errorString()));
        // The backup: an older a.txt, without what came later, with what was deleted later.
        QVERIFY2(f.changeServer({"a.txt=older@1690000000", "-b.txt", "-D", "back.txt=back@1690000000"}),
            qPrintable(f.errorString()));
        if (restored) {
            QVERIFY(f.server().setDataFingerprint(QStringLiteral("after")));
        }

        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QStringList local = f.localTree();
        // The conflict copy's name holds a time stamp.
        for (auto &line : local) {
            line.replace(QRegularExpression(QStringLiteral(" \\(conflicted copy [^)]*\\)")), QStringLiteral(" (conflicted copy *)"));
        }
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), expectedServer), QString());
        QCOMPARE(differences(QStringLiteral("local"), local, expectedLocal), QString());
        QCOMPARE(f.journal().dataFingerprint(), restored ? QByteArray("after") : QByteArray("before"));
    }

    // The question before many deletions answered either way, with and without a restored
    // server behind the deletions.
    void massDeletionAnswered_data()
    {
        QTest::addColumn<MassDeletionRow>("row");

        const QStringList all{"a.txt=1", "b.txt=2", "D/c.txt=3"};
        QTest::newRow("continue") << MassDeletionRow{};
        QTest::newRow("restored, continue")
            << MassDeletionRow{.restored = true, .expectedServer = all, .expectedLocal = all};
        QTest::newRow("restored, cancel") << MassDeletionRow{.restored = true, .cancel = true, .expectedLocal = all};
    }

    void massDeletionAnswered()
    {
        QFETCH(MassDeletionRow, row);

        ConfigFile().setPromptDeleteFiles(true);
        auto &f = *_fixture;
        QVERIFY(f.server().setDataFingerprint(QStringLiteral("before")));
        QVERIFY2(f.setSynced({"a.txt=1", "b.txt=2", "D/c.txt=3"}) && f.changeServer({"-a.txt", "-b.txt", "-D"}),
            qPrintable(f.errorString()));
        if (row.restored) {
            QVERIFY(f.server().setDataFingerprint(QStringLiteral("after")));
        }

        EngineRun engine(f);
        int asked = 0;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                ++asked;
                QCOMPARE(direction, SyncFileItem::Down);
                // Answered later, as a dialog would.
                QTimer::singleShot(0, &engine.engine(), [answer, cancel = row.cancel] { answer(cancel); });
            });
        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(asked, 1);
        QCOMPARE(first.success, !row.cancel);
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), row.expectedServer), QString());
        QCOMPARE(differences(QStringLiteral("local"), f.localTree(), row.expectedLocal), QString());
        if (row.cancel) {
            // Nothing was settled: the next run asks again.
            QVERIFY(!engine.run().success);
            QCOMPARE(asked, 2);
            QCOMPARE(f.journal().dataFingerprint(), QByteArray("before"));
        } else {
            QCOMPARE(engine.runUntilQuiet(), QString());
            QCOMPARE(asked, 1);
            QCOMPARE(f.checkSynced(row.expectedServer), QString());
        }
    }

    // Entries that are neither file nor folder stay local, and the run says so for each: a
    // pipe (whose reading would block the run) as much as a symbolic link.
    void specialEntriesNoted()
    {
        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"a.txt=a"}), qPrintable(f.errorString()));
        QVERIFY(QFile::link(f.localPath(QStringLiteral("a.txt")), f.localPath(QStringLiteral("link"))));
        QCOMPARE(::mkfifo(QFile::encodeName(f.localPath(QStringLiteral("pipe"))).constData(), 0644), 0);
        const auto removePipe = qScopeGuard([&f] { QFile::remove(f.localPath(QStringLiteral("pipe"))); });

        EngineRun engine(f);
        const auto first = engine.run();
        QVERIFY(first.finished && first.success);
        QCOMPARE(report(first, QStringLiteral("link")),
            QStringLiteral("link|FileIgnored|Symbolic links are not supported in syncing."));
        QCOMPARE(report(first, QStringLiteral("pipe")),
            QStringLiteral("pipe|FileIgnored|Special files (pipes, sockets, devices) are not supported in syncing."));
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), {"a.txt=a"}), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineFilters)
#include "test_syncenginefilters.moc"
