// Whole sync runs over what a run leaves out or holds back: excluded, hidden and invalid names,
// the partial file of a download, selective sync and big folders, names that differ only in
// case, and a server restored from a backup. Each case runs until a run has nothing left to
// do; what was left out must still be where it was, on both sides.

#include "configfile.h"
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

} // namespace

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
        QTest::addColumn<QStringList>("config"); // "user PATTERN" (the user's list), "hidden"
        QTest::addColumn<QStringList>("synced");
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expectedServer");
        QTest::addColumn<QStringList>("expectedLocal");
        QTest::addColumn<QStringList>("reports");

        const QStringList base{"A/a.txt=a", "top.txt=t"};
        const QStringList none;
        const QString ignoreList = QStringLiteral("|FileIgnored|File is listed on the ignore list.");

        QTest::newRow("user pattern, new on either side")
            << QStringList{"user *.tmp"} << base << QStringList{"A/s.tmp=server"}
            << QStringList{"A/l.tmp=local@1700000500", "A/l.txt=taken@1700000500"}
            << base + QStringList{"A/s.tmp=server", "A/l.txt=taken"}
            << base + QStringList{"A/l.tmp=local", "A/l.txt=taken"} << QStringList{"A/l.tmp" + ignoreList, "A/s.tmp" + ignoreList};
        QTest::newRow("user pattern for folders only")
            << QStringList{"user build/"} << base << QStringList{"S/build/s.o=s"}
            << QStringList{"A/build/l.o=l@1700000500", "A/build.txt=file@1700000500"}
            << base + QStringList{"S/build/s.o=s", "A/build.txt=file"}
            << base + QStringList{"S/", "A/build/l.o=l", "A/build.txt=file"} << QStringList{"A/build" + ignoreList};
        // Once excluded, a synced file is left alone whatever happens to it.
        QTest::newRow("synced file excluded later, changed locally")
            << QStringList{"user top.txt"} << base << none << QStringList{"top.txt=edited@1700000500"} << base
            << QStringList{"A/a.txt=a", "top.txt=edited"} << QStringList{"top.txt" + ignoreList};
        QTest::newRow("synced file excluded later, deleted on the server")
            << QStringList{"user top.txt"} << base << QStringList{"-top.txt"} << none << QStringList{"A/a.txt=a"}
            << base << QStringList{};
        QTest::newRow("synced file excluded later, deleted locally")
            << QStringList{"user top.txt"} << base << none << QStringList{"-top.txt"} << base
            << QStringList{"A/a.txt=a"} << QStringList{};
        // A folder removed on the server is kept locally for the excluded file in it, also for
        // one the lists mark as removable: the file is not the journal's to delete, and the
        // folder must not come back to the server for it.
        QTest::newRow("folder deleted on the server, excluded file inside")
            << QStringList{"user *.tmp"} << base << QStringList{"-A"} << QStringList{"A/keep.tmp=mine@1700000500"}
            << QStringList{"top.txt=t"} << QStringList{"A/keep.tmp=mine", "top.txt=t"} << QStringList{};
        QTest::newRow("folder deleted on the server, removable excluded file inside")
            << QStringList{"user ]*.bak"} << base << QStringList{"-A"} << QStringList{"A/gone.bak=old@1700000500"}
            << QStringList{"top.txt=t"} << QStringList{"A/gone.bak=old", "top.txt=t"} << QStringList{};
        // The folder's own list, at the root and in a subfolder (anchored there); the lists
        // themselves are ordinary files.
        QTest::newRow("folder exclude lists")
            << QStringList{} << base << none
            << QStringList{".sync-exclude.lst=*.log@1700000500", "A/.sync-exclude.lst=sub/@1700000500",
                   "B/x.log=x@1700000500", "A/sub/s.txt=s@1700000500", "sub/s.txt=root@1700000500"}
            << base + QStringList{".sync-exclude.lst=*.log", "A/.sync-exclude.lst=sub/", "B/", "sub/s.txt=root"}
            << base
                + QStringList{".sync-exclude.lst=*.log", "A/.sync-exclude.lst=sub/", "B/x.log=x", "A/sub/s.txt=s",
                    "sub/s.txt=root"}
            << QStringList{"B/x.log" + ignoreList, "A/sub" + ignoreList};
        // The built-in rules: the desktop's folder settings file stays silently; conflict
        // copies stay local.
        QTest::newRow("built-in rules")
            << QStringList{} << base << QStringList{"S/desktop.ini=server", "Desktop.INI=server"}
            << QStringList{"A/desktop.ini=local@1700000500", "top (conflicted copy 2024-01-02 030405).txt=c@1700000500"}
            << base + QStringList{"S/desktop.ini=server", "Desktop.INI=server"}
            << base + QStringList{"S/", "A/desktop.ini=local", "top (conflicted copy 2024-01-02 030405).txt=c"}
            << QStringList{"top (conflicted copy 2024-01-02 030405).txt|Conflict|Conflict: Server version downloaded, "
                           "local copy renamed and not uploaded."};
        QTest::newRow("hidden files ignored")
            << QStringList{"hidden"} << base << QStringList{"A/.s=server", ".S/s.txt=s"}
            << QStringList{"A/.l=local@1700000500", ".git/config=c@1700000500"}
            << base + QStringList{"A/.s=server", ".S/s.txt=s"} << base + QStringList{"A/.l=local", ".git/config=c"}
            << QStringList{"A/.l|FileIgnored|File/Folder is ignored because it's hidden.",
                   ".git|FileIgnored|File/Folder is ignored because it's hidden."};
        QTest::newRow("hidden files synced")
            << QStringList{} << base << QStringList{"A/.s=server"} << QStringList{"A/.l=local@1700000500"}
            << base + QStringList{"A/.s=server", "A/.l=local"} << base + QStringList{"A/.s=server", "A/.l=local"}
            << QStringList{};
        // Hidden files the journal knows keep syncing after the setting is switched on.
        QTest::newRow("hidden file synced before")
            << QStringList{"hidden"} << base + QStringList{".cfg=1"} << none << QStringList{".cfg=2@1700000500"}
            << base + QStringList{".cfg=2"} << base + QStringList{".cfg=2"} << QStringList{};
    }

    void excludedNames()
    {
        QFETCH(QStringList, config);
        QFETCH(QStringList, synced);
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);
        QFETCH(QStringList, reports);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced(synced) && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        QStringList userPatterns;
        for (const auto &line : std::as_const(config)) {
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

        QCOMPARE(runsEndAs(f, engine, reports, expectedServer, expectedLocal), QString());
        QCOMPARE(journalProblems(f, reports), QString());
    }

    // Names the client refuses for the server, or the server can't take: reported, left in
    // place, and the rest synced.
    void invalidNames_data()
    {
        QTest::addColumn<QJsonObject>("capabilities");
        QTest::addColumn<QString>("serverVersion"); // empty: the server's own
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expectedServer");
        QTest::addColumn<QStringList>("expectedLocal");
        QTest::addColumn<QStringList>("reports");

        const QStringList base{"top.txt=t"};
        const QStringList none;
        const QJsonObject rules{{QStringLiteral("files"),
            QJsonObject{{QStringLiteral("forbidden_filenames"), QJsonArray{QStringLiteral("forbidden.txt")}},
                {QStringLiteral("forbidden_filename_basenames"), QJsonArray{QStringLiteral("con")}},
                {QStringLiteral("forbidden_filename_extensions"), QJsonArray{QStringLiteral("part")}},
                {QStringLiteral("forbidden_filename_characters"), QJsonArray{QStringLiteral("~")}}}}};
        const QString blacklisted = QStringLiteral("|FileNameInvalidOnServer|The filename is blacklisted on the server.");

        QTest::newRow("older server refuses characters by default")
            << QJsonObject() << QStringLiteral("8.0.9") << QStringList{"S/a:b.txt=server"}
            << QStringList{"a:b.txt=l@1700000500", "q?/x.txt=x@1700000500", "ok.txt=ok@1700000500"}
            << base + QStringList{"S/a:b.txt=server", "ok.txt=ok"}
            << base + QStringList{"S/a:b.txt=server", "a:b.txt=l", "q?/x.txt=x", "ok.txt=ok"}
            << QStringList{"a:b.txt|FileNameInvalid|File names containing the character \":\" are not supported on this file system.",
                   "q?|FileNameInvalid|Folder names containing the character \"?\" are not supported on this file system."};
        QTest::newRow("current server without a pattern")
            << QJsonObject() << QString() << none << QStringList{"a:b.txt=l@1700000500"}
            << base + QStringList{"a:b.txt=l"} << base + QStringList{"a:b.txt=l"} << QStringList{};
        QTest::newRow("the server's pattern")
            << QJsonObject{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("invalidFilenameRegex"), QStringLiteral("[#]|\\.$")}}}}
            << QString() << QStringList{"S/x#y.txt=server"}
            << QStringList{"end.=l@1700000500", "x#y.txt=l@1700000500"}
            << base + QStringList{"S/x#y.txt=server"} << base + QStringList{"S/x#y.txt=server", "end.=l", "x#y.txt=l"}
            << QStringList{"end.|FileNameInvalid|File names ending with a period are not supported on this file system.",
                   "x#y.txt|FileNameInvalid|File name contains at least one invalid character"};
        QTest::newRow("forbidden by the capabilities")
            << rules << QString() << QStringList{"S/forbidden.txt=server"}
            << QStringList{"forbidden.txt=l@1700000500", "con.log=l@1700000500", "data.part=l@1700000500",
                   "a~b.txt=l@1700000500", ".htaccess=l@1700000500"}
            << base + QStringList{"S/forbidden.txt=server"}
            << base
                + QStringList{"S/forbidden.txt=server", "forbidden.txt=l", "con.log=l", "data.part=l", "a~b.txt=l",
                    ".htaccess=l"}
            << QStringList{"forbidden.txt" + blacklisted + " Reason: the entire filename is forbidden.",
                   "con.log" + blacklisted + " Reason: the filename has a forbidden base name (filename start).",
                   "data.part" + blacklisted + " Reason: the file has a forbidden extension (.part).",
                   "a~b.txt" + blacklisted + " Reason: the filename contains a forbidden character (~).",
                   ".htaccess" + blacklisted};
        // Under the server's naming rules a trailing space is trimmed locally and the file
        // then goes up under its trimmed name; when that name is taken nothing is renamed.
        QTest::newRow("trailing space trimmed")
            << rules << QString() << QStringList{"S/srv.txt =server"} << QStringList{"note.txt =n@1700000500"}
            << base + QStringList{"S/srv.txt =server", "note.txt=n"} << base + QStringList{"S/srv.txt =server", "note.txt=n"}
            << QStringList{"note.txt |FileNameInvalid|Filename contains trailing spaces."};
        QTest::newRow("trailing space, trimmed name taken")
            << rules << QString() << none << QStringList{"note.txt =a@1700000500", "note.txt=b@1700000500"}
            << base + QStringList{"note.txt=b"} << base + QStringList{"note.txt =a", "note.txt=b"}
            << QStringList{"note.txt |FileNameInvalid|Filename contains trailing spaces. Cannot be renamed or uploaded."};
        QTest::newRow("trailing space without naming rules")
            << QJsonObject() << QString() << none << QStringList{"note.txt =n@1700000500"}
            << base + QStringList{"note.txt =n"} << base + QStringList{"note.txt =n"} << QStringList{};
        QTest::newRow("too long on either side")
            << QJsonObject() << QString() << QStringList{"S/" + longName + "=server", "S/" + longestName + "=s"}
            << QStringList{longName + "=l@1700000500", longestName + "=l@1700000500"}
            << base + QStringList{"S/" + longName + "=server", "S/" + longestName + "=s", longestName + "=l"}
            << base + QStringList{"S/" + longestName + "=s", longName + "=l", longestName + "=l"}
            << QStringList{longName + "|FileNameInvalid|Filename is too long.",
                   "S/" + longName + "|FileNameInvalid|Filename is too long."};
    }

    void invalidNames()
    {
        QFETCH(QJsonObject, capabilities);
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);
        QFETCH(QStringList, reports);

        auto &f = *_fixture;
        if (!serverVersion.isEmpty()) {
            QVERIFY(f.server().setStatus(QJsonObject{{QStringLiteral("version"), serverVersion + QStringLiteral(".1")},
                {QStringLiteral("versionstring"), serverVersion}}));
            QVERIFY2(f.refreshServerInfo(), qPrintable(f.errorString()));
        }
        QVERIFY(f.mergeServerCapabilities(capabilities));
        QVERIFY2(f.setSynced({"top.txt=t"}) && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));

        EngineRun engine(f);
        QCOMPARE(runsEndAs(f, engine, reports, expectedServer, expectedLocal), QString());
        QCOMPARE(journalProblems(f, reports), QString());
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
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expectedServer");
        QTest::addColumn<QStringList>("expectedLocal");
        QTest::addColumn<QStringList>("reports");

        const QStringList base{"A/a.txt=a", "B/b.txt=b", "B/sub/c.txt=c", "top.txt=t"};
        const QStringList none;
        const QString ignored = QStringLiteral("|FileIgnored|Ignored because of the \"choose what to sync\" blacklist");

        QTest::newRow("new server folder") << QStringList{"N/"} << QStringList{"N/n.txt=n", "N/M/m.txt=m"} << none
                                           << base + QStringList{"N/n.txt=n", "N/M/m.txt=m"} << base << QStringList{};
        QTest::newRow("synced folder, untouched copy")
            << QStringList{"B/"} << none << none << base << QStringList{"A/a.txt=a", "top.txt=t"} << QStringList{};
        QTest::newRow("synced folder, changed and new files kept")
            << QStringList{"B/"} << none << QStringList{"B/sub/c.txt=mine@1700000500", "B/new.txt=n@1700000500"} << base
            << QStringList{"A/a.txt=a", "B/sub/c.txt=mine", "B/new.txt=n", "top.txt=t"}
            << QStringList{"B/sub/c.txt" + ignored, "B/new.txt" + ignored};
        QTest::newRow("synced folder deleted locally")
            << QStringList{"B/"} << none << QStringList{"-B"} << base << QStringList{"A/a.txt=a", "top.txt=t"}
            << QStringList{};
        QTest::newRow("nested folder, changes around it")
            << QStringList{"B/sub/"} << QStringList{"B/sub/c.txt=server@1700000500", "B/sub/d.txt=d", "B/e.txt=e"} << none
            << base + QStringList{"B/sub/c.txt=server", "B/sub/d.txt=d", "B/e.txt=e"}
            << QStringList{"A/a.txt=a", "B/b.txt=b", "B/e.txt=e", "top.txt=t"} << QStringList{};
        QTest::newRow("everything") << QStringList{"/"} << QStringList{"N/n.txt=n"} << QStringList{"L/l.txt=l@1700000500"}
                                    << base + QStringList{"N/n.txt=n"} << QStringList{"L/l.txt=l"}
                                    << QStringList{"L" + ignored};
    }

    void selectiveSync()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);
        QFETCH(QStringList, reports);

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "B/b.txt=b", "B/sub/c.txt=c", "top.txt=t"}) && f.changeServer(serverChanges)
                && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList));

        EngineRun engine(f);
        QCOMPARE(runsEndAs(f, engine, reports, expectedServer, expectedLocal), QString());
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
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QStringList>("localChanges");
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        for (const bool preserving : {false, true}) {
            const char *suffix = preserving ? ", case-preserving" : "";
            QTest::addRow("file on the server%s", suffix)
                << preserving << QStringList{"A/a.txt -> A/A.txt"} << none << QStringList{"A/A.txt=a", "c.txt=c"};
            QTest::addRow("folder on the server%s", suffix)
                << preserving << QStringList{"A -> a"} << none << QStringList{"a/a.txt=a", "c.txt=c"};
            QTest::addRow("folder locally%s", suffix)
                << preserving << none << QStringList{"A -> a"} << QStringList{"a/a.txt=a", "c.txt=c"};
        }
        QTest::newRow("file locally, case-preserving")
            << true << none << QStringList{"c.txt -> C.txt"} << QStringList{"A/a.txt=a", "C.txt=c"};
    }

    void caseOnlyRenames()
    {
        QFETCH(bool, casePreserving);
        QFETCH(QStringList, serverChanges);
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expected);

        const bool wasCasePreserving = Utility::fsCasePreserving_override;
        Utility::fsCasePreserving_override = casePreserving;
        const auto restore = qScopeGuard([wasCasePreserving] { Utility::fsCasePreserving_override = wasCasePreserving; });

        auto &f = *_fixture;
        QVERIFY2(f.setSynced({"A/a.txt=a", "c.txt=c"}) && f.changeServer(serverChanges) && f.changeLocal(localChanges),
            qPrintable(f.errorString()));
        QVERIFY(f.server().clearRecordedRequests());
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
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
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("expectedServer");
        QTest::addColumn<QStringList>("expectedLocal");

        const QStringList all{"a.txt=1", "b.txt=2", "D/c.txt=3"};
        QTest::newRow("continue") << false << false << QStringList() << QStringList();
        QTest::newRow("restored, continue") << true << false << all << all;
        QTest::newRow("restored, cancel") << true << true << QStringList() << all;
    }

    void massDeletionAnswered()
    {
        QFETCH(bool, restored);
        QFETCH(bool, cancel);
        QFETCH(QStringList, expectedServer);
        QFETCH(QStringList, expectedLocal);

        ConfigFile().setPromptDeleteFiles(true);
        auto &f = *_fixture;
        QVERIFY(f.server().setDataFingerprint(QStringLiteral("before")));
        QVERIFY2(f.setSynced({"a.txt=1", "b.txt=2", "D/c.txt=3"}) && f.changeServer({"-a.txt", "-b.txt", "-D"}),
            qPrintable(f.errorString()));
        if (restored) {
            QVERIFY(f.server().setDataFingerprint(QStringLiteral("after")));
        }

        EngineRun engine(f);
        int asked = 0;
        QObject::connect(&engine.engine(), &SyncEngine::aboutToRemoveAllFiles, &engine.engine(),
            [&](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                ++asked;
                QCOMPARE(direction, SyncFileItem::Down);
                // Answered later, as a dialog would.
                QTimer::singleShot(0, &engine.engine(), [answer, cancel] { answer(cancel); });
            });
        const auto first = engine.run();
        QVERIFY(first.finished);
        QCOMPARE(asked, 1);
        QCOMPARE(first.success, !cancel);
        QCOMPARE(differences(QStringLiteral("server"), f.serverTree(), expectedServer), QString());
        QCOMPARE(differences(QStringLiteral("local"), f.localTree(), expectedLocal), QString());
        if (cancel) {
            // Nothing was settled: the next run asks again.
            QVERIFY(!engine.run().success);
            QCOMPARE(asked, 2);
            QCOMPARE(f.journal().dataFingerprint(), QByteArray("before"));
        } else {
            QCOMPARE(engine.runUntilQuiet(), QString());
            QCOMPARE(asked, 1);
            QCOMPARE(f.checkSynced(expectedServer), QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineFilters)
#include "test_syncenginefilters.moc"
