// Entries of a folder reached without following links: what stands on the way decides
// whether an entry can be reached, and a removal of a tree never leaves it through a link.

#include "filesystem/rootedpath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace TWC;

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(QDir(root).relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

// A path walked from the root: reached, stopped at a link, or stopped at a missing folder.
struct ReachRow
{
    QString path {};
    bool valid = false;
    bool linkMet = false;
    bool missing = false;
};

} // namespace

Q_DECLARE_METATYPE(ReachRow)

class TestRootedPath : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _root; // the synchronised folder
    QString _outside; // a folder beside it, reached only through links

private slots:
    void init()
    {
        QVERIFY(_dir.isValid());
        _root = _dir.filePath(QStringLiteral("root"));
        _outside = _dir.filePath(QStringLiteral("outside"));
        QDir(_root).removeRecursively();
        QDir(_outside).removeRecursively();
        QVERIFY(writeFile(_root + QStringLiteral("/A/B/b.txt"), "b"));
        QVERIFY(writeFile(_root + QStringLiteral("/f.txt"), "f"));
        QVERIFY(writeFile(_outside + QStringLiteral("/B/b.txt"), "outside"));
        QVERIFY(QFile::link(_outside, _root + QStringLiteral("/L")));
        QVERIFY(QFile::link(_outside, _root + QStringLiteral("/A/L")));
    }

    void reach_data()
    {
        QTest::addColumn<ReachRow>("row");

        QTest::newRow("top level") << ReachRow{.path = "f.txt", .valid = true};
        QTest::newRow("nested") << ReachRow{.path = "A/B/b.txt", .valid = true};
        // The entry itself is not looked at: it may be a link, removed or renamed as such.
        QTest::newRow("a link as the entry") << ReachRow{.path = "L", .valid = true};
        QTest::newRow("through a link") << ReachRow{.path = "L/B/b.txt", .linkMet = true};
        QTest::newRow("through a deeper link") << ReachRow{.path = "A/L/B", .linkMet = true};
        QTest::newRow("through a file") << ReachRow{.path = "f.txt/x"};
        QTest::newRow("missing folder") << ReachRow{.path = "A/C/x", .missing = true};
        QTest::newRow("up and out") << ReachRow{.path = "A/../../outside/B/b.txt"};
        QTest::newRow("nothing") << ReachRow{.path = "/"};
    }

    void reach()
    {
        QFETCH(ReachRow, row);
        const RootedPath entry(_root, row.path);
        QCOMPARE(entry.isValid(), row.valid);
        QCOMPARE(entry.linkMet(), row.linkMet);
        QCOMPARE(entry.isMissing(), row.missing);
        QCOMPARE(entry.errorString().isEmpty(), row.valid);
        if (row.linkMet) {
            QVERIFY2(entry.errorString().contains(QLatin1String("symbolic link")), qPrintable(entry.errorString()));
        }
        // From an open root the walk is the same.
        const int rootFd = ::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(rootFd >= 0);
        {
            const RootedPath fromFd(rootFd, _root, row.path);
            QCOMPARE(fromFd.isValid(), row.valid);
            QCOMPARE(fromFd.linkMet(), row.linkMet);
        }
        ::close(rootFd);
    }

    // Folders made on the way stop at a link as well.
    void createParents()
    {
        const RootedPath made(_root, QStringLiteral("N/M/x"), RootedPath::Parents::Create);
        QVERIFY2(made.isValid(), qPrintable(made.errorString()));
        QVERIFY(QFileInfo(_root + QStringLiteral("/N/M")).isDir());
        const RootedPath refused(_root, QStringLiteral("L/N/x"), RootedPath::Parents::Create);
        QVERIFY(refused.linkMet());
        QVERIFY(!QFileInfo::exists(_outside + QStringLiteral("/N")));
    }

    void renameNeverReplaces()
    {
        QVERIFY(writeFile(_root + QStringLiteral("/g.txt"), "g"));
        const RootedPath from(_root, QStringLiteral("f.txt"));
        const RootedPath to(_root, QStringLiteral("g.txt"));
        QVERIFY(!from.rename(to));
        QCOMPARE(errno, EEXIST);
        QVERIFY(from.rename(to, true));
        QVERIFY(!QFileInfo::exists(_root + QStringLiteral("/f.txt")));
    }

    // A link in the tree is removed as the entry it is; what it points to stays. Kept
    // entries keep the folders above them.
    void removeTree()
    {
        const QStringList outsideBefore = tree(_outside);
        QVERIFY(writeFile(_root + QStringLiteral("/A/keep.txt"), "mine"));
        QStringList asked;
        QStringList removed;
        const RootedPath folder(_root, QStringLiteral("A"));
        const bool all = folder.removeTree(
            [&](const QString &path, const struct stat &) {
                asked.append(path);
                return path.endsWith(QLatin1String("keep.txt")) ? RootedPath::EntryAction::Keep
                                                               : RootedPath::EntryAction::Remove;
            },
            [&](const QString &path, bool isFolder) { removed.append(path + (isFolder ? QStringLiteral("/") : QString())); });
        QVERIFY(!all);
        asked.sort();
        QCOMPARE(asked, (QStringList{"A/B/b.txt", "A/L", "A/keep.txt"}));
        removed.sort();
        QCOMPARE(removed, (QStringList{"A/B/", "A/B/b.txt", "A/L"}));
        QCOMPARE(tree(_root + QStringLiteral("/A")), QStringList{"keep.txt"});
        QCOMPARE(tree(_outside), outsideBefore);
    }
};

QTEST_GUILESS_MAIN(TestRootedPath)
#include "test_rootedpath.moc"
