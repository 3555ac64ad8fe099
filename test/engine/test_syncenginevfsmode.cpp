// A folder that enters or leaves the suffix placeholder mode, in the order the folder does it:
// wipe the old mode's placeholders, start the new virtual-file object, convert the files when
// the new mode is not off, set the root pin state; then whole runs. Nothing the user has may
// be lost on the way, and the journal must end in line with both sides.

#include "enginerun.h"
#include "filesystem/filesystem.h"
#include "synctestcase.h"
#include "vio/tundro_file_stat.h"
#include "vfs.h"

#include <QDirIterator>
#include <QTest>

using namespace TWC;
using TestUtils::EngineRun;

namespace {

const QString suffix = QStringLiteral(".OstrivaDoduvozIred_virtual");

// Placeholders as the suffix mode keeps them: the file's name followed by the suffix, one
// blank, the file's time; pin states in the journal. Records the paths it was asked to
// convert.
class SuffixVfs : public VfsOff
{
public:
    Mode mode() const override { return WithSuffix; }
    QString fileSuffix() const override { return suffix; }
    bool socketApiPinStateActionsShown() const override { return true; }

    Result<ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item, const QString &filePath,
        const QString &) override
    {
        if (item._modtime <= 0) {
            return QStringLiteral("Error updating metadata due to invalid modification time");
        }
        FileSystem::setModTime(filePath, item._modtime);
        return ConvertToPlaceholderResult::Ok;
    }

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        const QString path = params().localFolderPath + item._file;
        if (item._modtime <= 0 || !path.endsWith(suffix)) {
            return QStringLiteral("no placeholder for ") + item._file;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || file.write(" ") != 1) {
            return file.errorString();
        }
        file.close();
        FileSystem::setModTime(path, item._modtime);
        return {};
    }

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        for (const auto &item : items) {
            if (auto result = createPlaceholder(*item); !result) {
                return result;
            }
        }
        return {};
    }

    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override
    {
        SyncFileItem placeholder(item);
        placeholder._file = item._renameTarget;
        if (auto result = createPlaceholder(placeholder); !result) {
            return result;
        }
        if (item._file != item._renameTarget) {
            QFile::remove(params().localFolderPath + item._file);
        }
        const auto pin = params().journal->internalPinStates().rawForPath(item._file.toUtf8());
        if (pin && *pin != PinState::Inherited) {
            setPinState(item._renameTarget, *pin);
            setPinState(item._file, PinState::Inherited);
        }
        if (const auto effective = pinState(item._renameTarget); effective && *effective == PinState::AlwaysLocal) {
            setPinState(item._renameTarget, PinState::Unspecified);
        }
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &,
        const QString &, UpdateMetadataTypes) override
    {
        converted.append(filename);
        return ConvertToPlaceholderResult::Ok;
    }

    bool isDehydratedPlaceholder(const QString &filePath) override
    {
        const QFileInfo info(filePath);
        return filePath.endsWith(suffix) && info.isFile() && info.size() == 1;
    }

    bool statTypeVirtualFile(tundro_file_stat_s *stat, void *) override
    {
        if (!stat->path.endsWith(suffix.toUtf8())) {
            return false;
        }
        stat->type = ItemTypeVirtualFile;
        return true;
    }

    bool setPinState(const QString &folderPath, PinState state) override { return setPinStateInDb(folderPath, state); }
    Optional<PinState> pinState(const QString &folderPath) override { return pinStateInDb(folderPath); }
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity) override
    {
        return availabilityInDb(folderPath);
    }

    QStringList converted;
};

} // namespace

class TestSyncEngineVfsMode : public TestUtils::SyncTestCase
{
    Q_OBJECT

    QSharedPointer<SuffixVfs> startSuffixVfs()
    {
        QSharedPointer<SuffixVfs> vfs(new SuffixVfs);
        _fixture->startVfs(*vfs);
        return vfs;
    }

    // Every local file with its content, "path=content", sorted; the journal left out.
    QStringList localFiles()
    {
        QStringList out;
        const QString root = _fixture->localPath();
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next().mid(root.size());
            if (path.startsWith(QLatin1String(".sync_"))) {
                continue;
            }
            QFile file(it.filePath());
            out.append(path + QLatin1Char('=') + QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : "?"));
        }
        out.sort();
        return out;
    }

    // Every journal record: "path type etag", sorted.
    QStringList records()
    {
        QStringList out;
        _fixture->journal().getFilesBelowPath(QByteArray(), [&out](const SyncJournalFileRecord &record) {
            out.append(QStringLiteral("%1 %2 %3").arg(record.path()).arg(int(record._type)).arg(QString::fromUtf8(record._etag)));
        });
        out.sort();
        return out;
    }

    QString serverDiff(const QStringList &expected) { return TestUtils::SyncTree::diff(_fixture->serverTree(), expected); }

private slots:
    void enterSuffixMode()
    {
        auto &f = *_fixture;
        const QStringList synced{"A/a1.txt=a1", "A/a2.txt=a2", "A/.sync-exclude.lst=*.tmp", "B/b1.txt=b1", "top.txt=top"};
        QVERIFY2(f.setSynced(synced), qPrintable(f.errorString()));
        // Left by an earlier time with placeholders: the new root state must replace it.
        f.journal().internalPinStates().setForPath("B", PinState::OnlineOnly);
        const auto recordsBefore = records();

        VfsOff off;
        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), off);
        // No placeholders to wipe: every record stays, the folders' ETags are void.
        QStringList expectedRecords = recordsBefore;
        for (auto &line : expectedRecords) {
            if (line.section(QLatin1Char(' '), 1, 1) == QString::number(ItemTypeDirectory)) {
                line = line.section(QLatin1Char(' '), 0, 1) + QStringLiteral(" _invalid_");
            }
        }
        QCOMPARE(records(), expectedRecords);

        const auto vfs = startSuffixVfs();
        SyncEngine::switchToVirtualFiles(f.localPath(), f.journal(), *vfs);
        QCOMPARE(records(), expectedRecords);
        vfs->converted.sort();
        QCOMPARE(vfs->converted,
            (QStringList{f.localPath("A"), f.localPath("A/a1.txt"), f.localPath("A/a2.txt"), f.localPath("B"),
                f.localPath("B/b1.txt"), f.localPath("top.txt")}));
        // Files already local stay local.
        QVERIFY(vfs->setPinState(QString(), PinState::Unspecified));
        const auto oldPin = f.journal().internalPinStates().rawForPath("B");
        QVERIFY(oldPin && *oldPin == PinState::Inherited);

        QVERIFY2(f.changeServer({"A/new.txt=new@1700000300", "C/c.txt=c@1700000400"}), qPrintable(f.errorString()));
        EngineRun engine(f, vfs);
        QCOMPARE(engine.runUntilQuiet(), QString());
        const QStringList onServer = synced + QStringList{"A/new.txt=new", "C/c.txt=c"};
        QCOMPARE(serverDiff(onServer), QString());
        QCOMPARE(localFiles(),
            (QStringList{"A/.sync-exclude.lst=*.tmp", "A/a1.txt=a1", "A/a2.txt=a2", "A/new.txt" + suffix + "= ",
                "B/b1.txt=b1", "C/c.txt" + suffix + "= ", "top.txt=top"}));
        QCOMPARE(QFileInfo(f.localPath("A/new.txt" + suffix)).lastModified().toSecsSinceEpoch(), 1700000300);
        QCOMPARE(f.journalRecord("A/new.txt" + suffix)._type, ItemTypeVirtualFile);
        QCOMPARE(f.journalRecord("A/a1.txt")._type, ItemTypeFile);
        QCOMPARE(f.journalRecord("A")._etag, f.serverEntry("A").etag);

        // The mode works on the switched folder: a folder made online-only frees its space.
        QVERIFY(vfs->setPinState(QStringLiteral("B"), PinState::OnlineOnly));
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(serverDiff(onServer), QString());
        QVERIFY(localFiles().contains("B/b1.txt" + suffix + "= "));
        QVERIFY(!QFileInfo::exists(f.localPath("B/b1.txt")));
    }

    void leaveSuffixMode_data()
    {
        QTest::addColumn<QStringList>("localChanges"); // made in the mode, no run before the switch
        QTest::addColumn<QStringList>("expected"); // both sides after the runs without the mode

        const QStringList all{"A/a.txt=a", "A/v.txt=v", "B/w.txt=w", "top.txt=top"};
        const QString v = "A/v.txt" + suffix;
        QTest::newRow("nothing changed") << QStringList() << all;
        QTest::newRow("local file edited") << QStringList{"A/a.txt=edited@1700000500"}
                                           << QStringList{"A/a.txt=edited", "A/v.txt=v", "B/w.txt=w", "top.txt=top"};
        QTest::newRow("new local file") << QStringList{"A/n.txt=new@1700000500"} << all + QStringList{"A/n.txt=new"};
        // No longer a placeholder: the wipe must keep it, the next run takes it as a new file.
        QTest::newRow("placeholder written into") << QStringList{v + "=mine@1700000500"} << all + QStringList{v + "=mine"};
        // The record goes with the wipe, so the removal is forgotten: the file comes back.
        QTest::newRow("placeholder removed") << QStringList{"-" + v} << all;
    }

    void leaveSuffixMode()
    {
        QFETCH(QStringList, localChanges);
        QFETCH(QStringList, expected);
        auto &f = *_fixture;

        // In the mode: A/a.txt and top.txt local, A/v.txt and B/w.txt placeholders.
        QVERIFY2(f.setSynced({"A/a.txt=a", "top.txt=top"}) && f.changeServer({"A/v.txt=v", "B/w.txt=w"}),
            qPrintable(f.errorString()));
        const auto vfs = startSuffixVfs();
        QVERIFY(vfs->setPinState(QString(), PinState::Unspecified));
        QVERIFY(vfs->setPinState(QStringLiteral("B"), PinState::OnlineOnly));
        {
            EngineRun engine(f, vfs);
            QCOMPARE(engine.runUntilQuiet(), QString());
        }
        QCOMPARE(localFiles(), (QStringList{"A/a.txt=a", "A/v.txt" + suffix + "= ", "B/w.txt" + suffix + "= ", "top.txt=top"}));
        QCOMPARE(f.journalRecord("A/v.txt" + suffix)._type, ItemTypeVirtualFile);
        QVERIFY2(f.changeLocal(localChanges), qPrintable(f.errorString()));

        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), *vfs);
        // Placeholders and their records are gone; what the user has is not.
        QVERIFY(!QFileInfo::exists(f.localPath("B/w.txt" + suffix)));
        QCOMPARE(f.journalRecord("A/v.txt" + suffix).isValid(), false);
        QCOMPARE(f.journalRecord("B/w.txt" + suffix).isValid(), false);
        for (const auto &line : localChanges) {
            if (!line.startsWith(QLatin1Char('-'))) {
                const auto path = line.section(QLatin1Char('='), 0, 0);
                QVERIFY2(QFileInfo::exists(f.localPath(path)), qPrintable(path));
            }
        }
        QCOMPARE(f.journalRecord("A/a.txt")._type, ItemTypeFile);
        QCOMPARE(f.journalRecord("top.txt")._type, ItemTypeFile);
        for (const auto &folder : {QStringLiteral("A"), QStringLiteral("B")}) {
            QCOMPARE(f.journalRecord(folder)._etag, QByteArray("_invalid_"));
        }

        EngineRun engine(f); // without placeholders
        QCOMPARE(engine.runUntilQuiet(), QString());
        QCOMPARE(f.checkSynced(expected), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineVfsMode)
#include "test_syncenginevfsmode.moc"
