// Whole sync runs of a folder in each virtual-file mode, with the plug-ins loaded from their
// modules as the program loads them. Every run is followed by a look at both trees, the
// journal and, where it matters, the server's record of GET requests.

#include "enginerun.h"
#include "synctestcase.h"
#include "vfs.h"
#include "vfstestsupport.h"

#include <QFileInfo>
#include <QSet>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;
using TestUtils::SyncTree;

class TestVfsSync : public TestUtils::SyncTestCase
{
    Q_OBJECT

    Vfs::Mode _mode = Vfs::Off;

    QSharedPointer<Vfs> startVfs(Vfs::Mode mode)
    {
        _mode = mode;
        QSharedPointer<Vfs> vfs(createVfsFromPlugin(mode).release());
        if (!vfs) {
            return vfs;
        }
        _fixture->startVfs(*vfs);
        // As a folder set up with placeholders: nothing chosen yet for its files.
        vfs->setPinState(QString(), PinState::Unspecified);
        return vfs;
    }

    QString local(const QString &path) const { return VfsTest::placeholderName(_mode, path); }

    int gets() { return _fixture->server().recordedRequests("GET", QStringLiteral("/remote.php/dav/files")).size(); }

    // Both sides and the journal against `server` (the server's tree) with the files named in
    // `placeholders` present locally as placeholders of this mode (one blank, the server's
    // time, the mark) and every other entry as it is on the server. Empty when all agree.
    QString checkVfsSynced(const QStringList &server, const QStringList &placeholders)
    {
        auto &f = *_fixture;
        QStringList out;
        const auto expectedServer = SyncTree::parse(server);
        if (const auto diff = SyncTree::diff(SyncTree::parse(f.serverTree()), expectedServer); !diff.isEmpty()) {
            out.append(QStringLiteral("server: ") + diff);
        }
        const auto entries = f.serverEntries();
        const QSet<QString> virtualFiles(placeholders.cbegin(), placeholders.cend());
        SyncTree expectedLocal;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const auto path = it.key();
            if (it->isDirectory) {
                expectedLocal.insertFolder(path);
                continue;
            }
            const qint64 mtime = QFileInfo(f.serverPath(path)).lastModified().toSecsSinceEpoch();
            if (virtualFiles.contains(path)) {
                expectedLocal.insertFile(local(path), " ", mtime);
            } else {
                QFile file(f.serverPath(path));
                expectedLocal.insertFile(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), mtime);
            }
            const QString localFile = f.localPath(virtualFiles.contains(path) ? local(path) : path);
            if (_mode == Vfs::XAttr && VfsTest::hasPlaceholderAttribute(localFile) != virtualFiles.contains(path)) {
                out.append(QStringLiteral("mark: ") + path + (virtualFiles.contains(path) ? " lacks it" : " carries it"));
            }
        }
        for (const auto &path : placeholders) {
            if (!entries.contains(path)) {
                out.append(QStringLiteral("no such server file: ") + path);
            }
        }
        if (const auto diff = SyncTree::diff(SyncTree::parse(f.localTree()), expectedLocal); !diff.isEmpty()) {
            out.append(QStringLiteral("local: ") + diff);
        }

        // The journal: one record per entry under its local name, with the server's identity
        // and the local file's inode and time; placeholders keep the server's size.
        QSet<QString> recorded;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const bool isVirtual = virtualFiles.contains(it.key());
            const QString name = isVirtual ? local(it.key()) : it.key();
            recorded.insert(name);
            const auto record = f.journalRecord(name);
            const QFileInfo info(f.localPath(name));
            QStringList problems;
            if (!record.isValid()) {
                out.append(QStringLiteral("journal: no record of ") + name);
                continue;
            }
            const auto wantType = it->isDirectory ? ItemTypeDirectory : isVirtual ? ItemTypeVirtualFile : ItemTypeFile;
            if (record._type != wantType) {
                problems.append(QStringLiteral("type %1, not %2").arg(int(record._type)).arg(int(wantType)));
            }
            if (record._etag != it->etag || record._fileId != it->fileId) {
                problems.append(QStringLiteral("etag/id %1/%2, server %3/%4")
                                    .arg(QString::fromUtf8(record._etag), QString::fromUtf8(record._fileId),
                                        QString::fromUtf8(it->etag), QString::fromUtf8(it->fileId)));
            }
            if (!it->isDirectory) {
                if (record._modtime != info.lastModified().toSecsSinceEpoch()) {
                    problems.append(QStringLiteral("mtime %1, local %2").arg(record._modtime).arg(info.lastModified().toSecsSinceEpoch()));
                }
                const qint64 serverSize = QFileInfo(f.serverPath(it.key())).size();
                if (record._fileSize != serverSize) {
                    problems.append(QStringLiteral("size %1, server %2").arg(record._fileSize).arg(serverSize));
                }
            }
            if (!problems.isEmpty()) {
                out.append(QStringLiteral("journal: ") + name + QStringLiteral(": ") + problems.join(QStringLiteral(", ")));
            }
        }
        f.journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            if (!recorded.contains(record.path())) {
                out.append(QStringLiteral("journal: stale record ") + record.path());
            }
        });
        return out.join(QLatin1Char('\n'));
    }

private slots:
    // First sync, hydration, dehydration, server changes and local moves and removals of
    // placeholders, one after the other on one folder.
    void placeholderLifecycle_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void placeholderLifecycle()
    {
        QFETCH(Vfs::Mode, mode);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QVERIFY(vfs);
        QStringList server{"A/a.txt=alpha@1700000100", "A/B/b.txt=bravo content@1700000200", "top.txt=top@1700000300",
            "C/"};
        QVERIFY2(f.changeServer(server), qPrintable(f.errorString()));
        EngineRun engine(f, vfs);

        // Placeholders only: nothing downloaded.
        QVERIFY(f.server().clearRecordedRequests());
        auto result = engine.run();
        QVERIFY(result.finished && result.success);
        // The server gives new folders their final ETags once it has listed them: a second
        // run takes those, and then none has anything left to do.
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(gets(), 0);
        QStringList placeholders{"A/a.txt", "A/B/b.txt", "top.txt"};
        QCOMPARE(checkVfsSynced(server, placeholders), QString());

        // Hydration of one file: downloaded once, a plain file from then on.
        QVERIFY(vfs->setPinState(local("A/a.txt"), PinState::AlwaysLocal));
        QVERIFY(f.server().clearRecordedRequests());
        result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(gets(), 1);
        placeholders.removeOne("A/a.txt");
        QCOMPARE(checkVfsSynced(server, placeholders), QString());

        // Dehydration: a placeholder again, its space freed, without a request for content.
        QVERIFY(vfs->setPinState(QStringLiteral("A/a.txt"), PinState::OnlineOnly));
        result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(engine.runUntilQuiet(), QString());
        placeholders.append("A/a.txt");
        QCOMPARE(checkVfsSynced(server, placeholders), QString());
        QCOMPARE(QFileInfo(f.localPath(local("A/a.txt"))).size(), 1);
        QCOMPARE(gets(), 1);

        // A server change of a placeholder only updates it.
        QVERIFY(f.changeServer({"A/B/b.txt=bravo changed on the server@1700000900"}));
        server.replace(server.indexOf("A/B/b.txt=bravo content@1700000200"), "A/B/b.txt=bravo changed on the server@1700000900");
        result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced(server, placeholders), QString());
        QCOMPARE(gets(), 1);

        // Local moves and removals of placeholders go to the server; the content stays there.
        QVERIFY(f.changeLocal({local("A/B/b.txt") + " -> " + local("C/moved.txt"), "-" + local("top.txt")}));
        result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(engine.runUntilQuiet(), QString());
        server = QStringList{"A/a.txt=alpha@1700000100", "A/B/", "C/moved.txt=bravo changed on the server@1700000900"};
        placeholders = QStringList{"A/a.txt", "C/moved.txt"};
        QCOMPARE(checkVfsSynced(server, placeholders), QString());
        QCOMPARE(gets(), 1);
    }

    // One file's content asked for the way the program asks when the user opens a placeholder
    // (its record marked for download, an online-only state of its own lifted): that file is
    // downloaded once and stays, its neighbours stay placeholders, also in an online-only folder.
    void hydrationRequest_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<PinState>("folderPin");
        QTest::newRow("suffix") << Vfs::WithSuffix << PinState::Unspecified;
        QTest::newRow("suffix, online-only folder") << Vfs::WithSuffix << PinState::OnlineOnly;
        QTest::newRow("xattr") << Vfs::XAttr << PinState::Unspecified;
        QTest::newRow("xattr, online-only folder") << Vfs::XAttr << PinState::OnlineOnly;
    }

    void hydrationRequest()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(PinState, folderPin);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QVERIFY(vfs);
        const QStringList server{"D/wanted.txt=wanted content@1700000100", "D/other.txt=other@1700000200"};
        QVERIFY(f.changeServer(server));
        QVERIFY(vfs->setPinState(QStringLiteral("D"), folderPin));
        EngineRun engine(f, vfs);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced(server, {"D/wanted.txt", "D/other.txt"}), QString());

        const QString placeholder = local("D/wanted.txt");
        auto record = f.journalRecord(placeholder);
        QVERIFY(record.isVirtualFile());
        record._type = ItemTypeVirtualFileDownload;
        QVERIFY(f.journal().setFileRecord(record));
        if (const auto pin = vfs->pinState(placeholder); pin && *pin == PinState::OnlineOnly) {
            QVERIFY(vfs->setPinState(placeholder, PinState::Unspecified));
        }

        QVERIFY(f.server().clearRecordedRequests());
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        QCOMPARE(gets(), 1);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced(server, {"D/other.txt"}), QString());
        QCOMPARE(gets(), 1);
    }

    // A folder pinned online-only keeps its files as placeholders, also those that arrive
    // later, while the rest of the folder downloads.
    void onlineOnlyFolder_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void onlineOnlyFolder()
    {
        QFETCH(Vfs::Mode, mode);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QStringList server{"Online/o.txt=online@1700000100", "Online/Deep/d.txt=deep@1700000200", "Local/l.txt=local@1700000300"};
        QVERIFY(f.changeServer(server));
        EngineRun engine(f, vfs);
        QVERIFY(f.server().clearRecordedRequests());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced(server, {"Online/o.txt", "Online/Deep/d.txt", "Local/l.txt"}), QString());

        QVERIFY(vfs->setPinState(QStringLiteral("Local"), PinState::AlwaysLocal));
        QVERIFY(vfs->setPinState(QStringLiteral("Online"), PinState::OnlineOnly));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QStringList placeholders{"Online/o.txt", "Online/Deep/d.txt"};
        QCOMPARE(checkVfsSynced(server, placeholders), QString());
        QCOMPARE(gets(), 1);

        for (int run = 0; run < 2; ++run) {
            const QString added = QStringLiteral("%1/new%2.txt");
            QVERIFY(f.changeServer({added.arg("Online").arg(run) + "=later@1700000400",
                added.arg("Local").arg(run) + "=later@1700000400"}));
            server += QStringList{added.arg("Online").arg(run) + "=later@1700000400",
                added.arg("Local").arg(run) + "=later@1700000400"};
            placeholders.append(added.arg("Online").arg(run));
            QCOMPARE(engine.runUntilQuiet(), QString());
            QCOMPARE(checkVfsSynced(server, placeholders), QString());
        }
        QCOMPARE(gets(), 3);
    }

    // A state chosen by path for a folder the first run has yet to bring holds for everything
    // below it: an online-only folder arrives as placeholders, an always-available folder
    // inside it and the rest of an always-available root arrive downloaded.
    void pinnedBeforeFirstRun_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void pinnedBeforeFirstRun()
    {
        QFETCH(Vfs::Mode, mode);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QVERIFY(vfs);
        const QStringList server{"Online/o.txt=online@1700000100", "Online/Deep/d.txt=deep@1700000200",
            "Online/Kept/k.txt=kept@1700000300", "top.txt=top@1700000400"};
        QVERIFY(f.changeServer(server));
        QVERIFY(vfs->setPinState(QString(), PinState::AlwaysLocal));
        QVERIFY(vfs->setPinState(QStringLiteral("Online"), PinState::OnlineOnly));
        QVERIFY(vfs->setPinState(QStringLiteral("Online/Kept"), PinState::AlwaysLocal));
        EngineRun engine(f, vfs);
        QVERIFY(f.server().clearRecordedRequests());
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced(server, {"Online/o.txt", "Online/Deep/d.txt"}), QString());
        // Only the always-available files were fetched (paths below the user's folder).
        QStringList fetched;
        for (const auto &request : f.server().recordedRequests("GET", QStringLiteral("/remote.php/dav/files"))) {
            fetched.append(request.path.section(QLatin1Char('/'), 5, -1));
        }
        fetched.sort();
        QCOMPARE(fetched, (QStringList{"Online/Kept/k.txt", "top.txt"}));
    }

    // A state chosen for one file before it arrives from the server outranks its folder's,
    // from the run that brings it on: no download of a file meant to stay online, no
    // placeholder for one meant to be always available.
    void pinnedFileNewOnServer_data()
    {
        struct Row
        {
            Vfs::Mode mode;
            PinState folderPin;
            PinState filePin;
            // Chosen under the name a placeholder of the file has, not the server's.
            bool byPlaceholderName = false;
        };
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<PinState>("folderPin");
        QTest::addColumn<PinState>("filePin");
        QTest::addColumn<bool>("byPlaceholderName");
        const auto add = [](const char *name, const Row &row) {
            QTest::newRow(name) << row.mode << row.folderPin << row.filePin << row.byPlaceholderName;
        };
        add("suffix, always available in an online-only folder",
            {.mode = Vfs::WithSuffix, .folderPin = PinState::OnlineOnly, .filePin = PinState::AlwaysLocal});
        add("suffix, online only in an always-available folder",
            {.mode = Vfs::WithSuffix, .folderPin = PinState::AlwaysLocal, .filePin = PinState::OnlineOnly});
        add("suffix, always available by the placeholder's name",
            {.mode = Vfs::WithSuffix, .folderPin = PinState::OnlineOnly, .filePin = PinState::AlwaysLocal,
                .byPlaceholderName = true});
        add("xattr, always available in an online-only folder",
            {.mode = Vfs::XAttr, .folderPin = PinState::OnlineOnly, .filePin = PinState::AlwaysLocal});
        add("xattr, online only in an always-available folder",
            {.mode = Vfs::XAttr, .folderPin = PinState::AlwaysLocal, .filePin = PinState::OnlineOnly});
    }

    void pinnedFileNewOnServer()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(PinState, folderPin);
        QFETCH(PinState, filePin);
        QFETCH(bool, byPlaceholderName);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QVERIFY(vfs);
        QStringList server{"F/other.txt=other@1700000100"};
        QVERIFY(f.changeServer(server));
        QVERIFY(vfs->setPinState(QStringLiteral("F"), folderPin));
        EngineRun engine(f, vfs);
        QCOMPARE(engine.runUntilQuiet(), QString());

        // Chosen by the name the file has on the server, before it exists here.
        QVERIFY(vfs->setPinState(byPlaceholderName ? local("F/new.txt") : QStringLiteral("F/new.txt"), filePin));
        QVERIFY(f.changeServer({"F/new.txt=the new content@1700000200"}));
        server.append("F/new.txt=the new content@1700000200");
        QVERIFY(f.server().clearRecordedRequests());
        const auto result = engine.run();
        QVERIFY(result.finished && result.success);
        const bool wantPlaceholder = filePin == PinState::OnlineOnly;
        const QString arrived = f.localPath(wantPlaceholder ? local("F/new.txt") : QStringLiteral("F/new.txt"));
        QVERIFY2(QFileInfo::exists(arrived), qPrintable(arrived));
        QCOMPARE(QFileInfo(arrived).size(), wantPlaceholder ? 1 : qint64(qstrlen("the new content")));
        QCOMPARE(gets(), wantPlaceholder ? 0 : 1);

        // And so it stays.
        QCOMPARE(engine.runUntilQuiet(), QString());
        QStringList placeholders;
        if (folderPin == PinState::OnlineOnly) {
            placeholders.append("F/other.txt");
        }
        if (wantPlaceholder) {
            placeholders.append("F/new.txt");
        }
        QCOMPARE(checkVfsSynced(server, placeholders), QString());
        QCOMPARE(gets(), wantPlaceholder ? 0 : 1);
    }

    // What the user wrote is never replaced by a placeholder: not a file that exists where a
    // new server file appears, not content written into a placeholder in place.
    void placeholderNeverOverwritesContent_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void placeholderNeverOverwritesContent()
    {
        QFETCH(Vfs::Mode, mode);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const auto vfs = startVfs(mode);
        QVERIFY(f.changeServer({"p.txt=server one@1700000100", "q.txt=server q@1700000100"}));
        EngineRun engine(f, vfs);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(checkVfsSynced({"p.txt=server one@1700000100", "q.txt=server q@1700000100"}, {"p.txt", "q.txt"}), QString());

        // Both sides new at once; and, where a placeholder keeps its name, a program writing
        // into it in place while the server changes the file.
        const bool writeInto = mode == Vfs::XAttr;
        QVERIFY(f.changeServer({"both.txt=theirs@1700000200"}));
        QVERIFY(f.changeLocal({"both.txt=mine@1700000250"}));
        if (writeInto) {
            QVERIFY(f.changeLocal({local("p.txt") + "=written into@1700000260", local("q.txt") + "=q edited@1700000270"}));
            QVERIFY(f.changeServer({"p.txt=server two@1700000300"}));
        }
        QCOMPARE(engine.runUntilQuiet(), QString());

        // Every version is still there: the server's on both sides, the local ones beside
        // them as conflict copies.
        const QString p = writeInto ? QStringLiteral("p.txt=server two@1700000300") : QStringLiteral("p.txt=server one@1700000100");
        // A placeholder written into without a change on the server is an edit: it goes up.
        const QString q = writeInto ? QStringLiteral("q.txt=q edited@1700000270") : QStringLiteral("q.txt=server q@1700000100");
        QCOMPARE(SyncTree::diff(f.serverTree(), {"both.txt=theirs@1700000200", p, q}), QString());
        QStringList localLines = f.localTree();
        const auto conflicts = SyncTree::takeConflictCopies(localLines);
        QCOMPARE(conflicts, writeInto ? QStringList({"mine", "written into"}) : QStringList({"mine"}));
        QCOMPARE(SyncTree::diff(localLines,
                     {"both.txt=theirs@1700000200", writeInto ? p : local("p.txt") + QStringLiteral("= @1700000100"),
                         writeInto ? q : local("q.txt") + QStringLiteral("= @1700000100")}),
            QString());
        // The journal knows each synced file under its local name.
        for (const auto &file : {QStringLiteral("both.txt"), QStringLiteral("p.txt"), QStringLiteral("q.txt")}) {
            const bool isPlaceholder = !writeInto && file != QStringLiteral("both.txt");
            const auto record = f.journalRecord(isPlaceholder ? local(file) : file);
            QVERIFY2(record.isValid() && record._etag == f.serverEntry(file).etag, qPrintable(file));
        }
    }

    // Into a mode and out of it again, with files, placeholders and local edits in between:
    // every file keeps its content.
    void switchModes_data()
    {
        VfsTest::addModeColumn();
        VfsTest::addModeRows();
    }

    void switchModes()
    {
        QFETCH(Vfs::Mode, mode);
        auto &f = *_fixture;
        VFS_REQUIRE_USER_XATTRS(f.localPath());
        const QStringList synced{"A/a.txt=a@1700000100", "A/b.txt=b@1700000200", "top.txt=top@1700000300"};
        QVERIFY2(f.setSynced(synced), qPrintable(f.errorString()));

        // Into the mode: the folder wipes the old mode's placeholders (none), then converts.
        VfsOff off;
        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), off);
        auto vfs = startVfs(mode);
        SyncEngine::switchToVirtualFiles(f.localPath(), f.journal(), *vfs);
        QStringList server = synced + QStringList{"N/new.txt=new@1700000400"};
        QVERIFY(f.changeServer({"N/new.txt=new@1700000400"}));
        {
            EngineRun engine(f, vfs);
            QCOMPARE(engine.runUntilQuiet(), QString());
            QCOMPARE(checkVfsSynced(server, {"N/new.txt"}), QString());
            QVERIFY(vfs->setPinState(QStringLiteral("A/b.txt"), PinState::OnlineOnly));
            QCOMPARE(engine.runUntilQuiet(), QString());
            QCOMPARE(checkVfsSynced(server, {"N/new.txt", "A/b.txt"}), QString());
        }
        QVERIFY(f.changeLocal({"A/a.txt=edited in the mode@1700000500"}));
        server.replace(0, "A/a.txt=edited in the mode@1700000500");

        // Out of it again.
        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), *vfs);
        vfs.reset();
        _mode = Vfs::Off;
        EngineRun engine(f);
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(server), QString());
    }
};

QTEST_GUILESS_MAIN(TestVfsSync)
#include "test_vfssync.moc"
