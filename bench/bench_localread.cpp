// Local discovery's two per-entry costs: reading directories with the local reader and
// classifying every path with the exclusion rules; `find` on the same tree as yardstick.
// A list of 100,000 patterns shows what compiling the rules costs as lists grow.
//
// The tree (100,000 files in 1,000 directories) is made once in a temporary folder, or in
// TWC_BENCH_TREE when that is set (kept between runs).

#include "excludedfiles.h"
#include "vio/tundro_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace TWC;

namespace {

constexpr int directoryCount = 1000;
constexpr int filesPerDirectory = 100;

// A typical system-wide exclude list: editor, office and download leftovers, desktop and
// file-system metadata.
const QByteArray defaultExcludeList = "# Exclude list of the benchmark\n"
                                      "*~\n"
                                      "~$*\n"
                                      ".~lock.*\n"
                                      "~*.tmp\n"
                                      "]*.~*\n"
                                      "]Icon\\r*\n"
                                      "].DS_Store\n"
                                      "].ds_store\n"
                                      "*.textClipping\n"
                                      "._*\n"
                                      "]Thumbs.db\n"
                                      "]photothumb.db\n"
                                      "System Volume Information\n"
                                      ".*.sw?\n"
                                      ".*.*sw?\n"
                                      "].TemporaryItems\n"
                                      "].Trashes\n"
                                      "].DocumentRevisions-V100\n"
                                      "].Trash-*\n"
                                      ".fseventd\n"
                                      ".apdisk\n"
                                      ".Spotlight-V100\n"
                                      ".directory\n"
                                      "*.part\n"
                                      "*.filepart\n"
                                      "*.crdownload\n"
                                      "*.kate-swp\n"
                                      "*.gnucash.tmp-*\n"
                                      ".synkron.*\n"
                                      ".sync.ffs_db\n"
                                      ".symform\n"
                                      ".symform-store\n"
                                      ".fuse_hidden*\n"
                                      "*.unison\n"
                                      ".nfs*\n"
                                      "My Saved Places.\n"
                                      "\\#*#\n"
                                      "*.sb-*\n"
                                      "node_modules/\n"
                                      "build/tmp/\n";

const char *const extensions[] = {".txt", ".jpg", ".pdf", ".odt", ".png", ".tar.gz", ".md", ".part", ".cpp", ".h"};

struct Tree
{
    std::unique_ptr<QTemporaryDir> temporary;
    QString root; // ends with "/"
    QStringList relativeFiles;
    QStringList relativeDirectories;
    QString excludeListPath;
};

Tree &tree()
{
    static Tree t = [] {
        Tree t;
        QString base = qEnvironmentVariable("TWC_BENCH_TREE");
        if (base.isEmpty()) {
            t.temporary = std::make_unique<QTemporaryDir>();
            base = t.temporary->path();
        }
        base = QDir(base).absolutePath();
        t.root = base + QStringLiteral("/tree/");
        QDir().mkpath(t.root);
        // The system-wide list lies outside the folder and governs all of it.
        QDir().mkpath(base + QStringLiteral("/config"));
        t.excludeListPath = base + QStringLiteral("/config/sync-exclude.lst");
        const bool exists = QFile::exists(t.root + QStringLiteral("d0999/f0099.h"));
        for (int d = 0; d < directoryCount; ++d) {
            const QString dir = QStringLiteral("d%1").arg(d, 4, 10, QLatin1Char('0'));
            t.relativeDirectories.append(dir);
            if (!exists) {
                QDir().mkpath(t.root + dir);
            }
            for (int f = 0; f < filesPerDirectory; ++f) {
                const QString file = dir + QStringLiteral("/f%1").arg(f, 4, 10, QLatin1Char('0'))
                    + QLatin1String(extensions[f % std::size(extensions)]);
                t.relativeFiles.append(file);
                if (!exists) {
                    QFile out(t.root + file);
                    if (!out.open(QIODevice::WriteOnly)) {
                        qFatal("cannot create %s", qPrintable(out.fileName()));
                    }
                    out.write(QByteArray(f % 7 * 100, 'x'));
                }
            }
        }
        QFile list(t.excludeListPath);
        if (!list.open(QIODevice::WriteOnly)) {
            qFatal("cannot write the exclude list");
        }
        list.write(defaultExcludeList);
        return t;
    }();
    return t;
}

// Reads the whole tree as discovery does: one directory at a time, descending into the
// directories it finds.
int64_t readTree(const QString &root)
{
    int64_t entries = 0;
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString dir = pending.takeLast();
        auto *handle = tundro_vio_local_opendir(dir);
        if (!handle) {
            continue;
        }
        while (auto entry = tundro_vio_local_readdir(handle, nullptr, false)) {
            ++entries;
            if (entry->type == ItemTypeDirectory) {
                pending.append(dir + QLatin1Char('/') + QString::fromUtf8(entry->path));
            }
            benchmark::DoNotOptimize(entry->modtime);
        }
        tundro_vio_local_closedir(handle);
    }
    return entries;
}

void BM_ReadTree(benchmark::State &state)
{
    const QString root = tree().root;
    int64_t entries = 0;
    for (auto _ : state) {
        entries = readTree(root);
    }
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["entries"] = double(entries);
}

void BM_FindPrintf(benchmark::State &state)
{
    const QString root = tree().root;
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%i %s %T@\\n")});
        if (!find.waitForFinished(120000) || find.exitCode() != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (directoryCount * (filesPerDirectory + 1) + 1));
}

std::unique_ptr<ExcludedFiles> excludesFrom(const QString &listPath)
{
    auto excludes = std::make_unique<ExcludedFiles>(tree().root);
    excludes->addExcludeFilePath(listPath);
    excludes->reloadExcludeFiles();
    return excludes;
}

std::unique_ptr<ExcludedFiles> defaultExcludes()
{
    return excludesFrom(tree().excludeListPath);
}

constexpr int largeListSize = 100000;

// A generated list as large lists grow in practice: names, extensions, removable leftovers,
// folders and whole paths, most with wildcards, after the default list. Only the default
// list's lines exclude files of the tree, so the excluded count is the same as with it.
const QString &largeListPath()
{
    static const QString path = [] {
        // Beside the default list, under the name that makes it govern the whole folder.
        QDir config = QFileInfo(tree().excludeListPath).dir();
        config.mkpath(QStringLiteral("large"));
        const QString name = config.filePath(QStringLiteral("large/sync-exclude.lst"));
        QFile list(name);
        if (!list.open(QIODevice::WriteOnly)) {
            qFatal("cannot write the large exclude list");
        }
        QByteArray text = defaultExcludeList;
        for (qsizetype i = 0, lines = text.count('\n'); lines < largeListSize; ++i, ++lines) {
            const QByteArray n = QByteArray::number(i);
            switch (i % 6) {
            case 0:
                text += "*.generated-" + n + "\n";
                break;
            case 1:
                text += "]leftover-[0-9]-" + n + "*.bak\n";
                break;
            case 2:
                text += "projects/module-" + n + "/output/*.o\n";
                break;
            case 3:
                text += "cache-" + n + "/\n";
                break;
            case 4:
                text += "report-" + n + "?.tmp\n";
                break;
            default:
                text += "d" + QByteArray::number(i % directoryCount).rightJustified(4, '0') + "/f" + n.right(2).rightJustified(4, '0')
                    + ".md\n";
                break;
            }
        }
        list.write(text);
        return name;
    }();
    return path;
}

// Reading and compiling the large list.
void BM_CompileLargeList(benchmark::State &state)
{
    const QString &path = largeListPath();
    for (auto _ : state) {
        auto excludes = excludesFrom(path);
        benchmark::DoNotOptimize(excludes.get());
    }
    state.SetItemsProcessed(state.iterations() * largeListSize);
}

// What discovery asks for every entry: directories first, then the files inside.
template<typename Excludes>
void classifyTraversal(benchmark::State &state, const Excludes &excludes)
{
    const Tree &t = tree();
    int64_t excluded = 0;
    for (auto _ : state) {
        excluded = 0;
        for (int d = 0; d < directoryCount; ++d) {
            excluded += excludes->traversalPatternMatch(t.relativeDirectories[d], ItemTypeDirectory) != TUNDRO_EXCLUDE_NONE;
            for (int f = 0; f < filesPerDirectory; ++f) {
                excluded += excludes->traversalPatternMatch(t.relativeFiles[d * filesPerDirectory + f], ItemTypeFile)
                    != TUNDRO_EXCLUDE_NONE;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * (t.relativeFiles.size() + t.relativeDirectories.size()));
    state.counters["excluded"] = double(excluded);
}

// Discovery's questions for the whole tree under the default list.
void BM_ClassifyTraversal(benchmark::State &state)
{
    classifyTraversal(state, defaultExcludes());
}

// Files only, with the whole-path expressions (the status and settings views' question).
void BM_ClassifyFullPath(benchmark::State &state)
{
    auto excludes = defaultExcludes();
    const Tree &t = tree();
    int64_t excluded = 0;
    for (auto _ : state) {
        excluded = 0;
        for (const auto &path : t.relativeFiles) {
            excluded += excludes->fullPatternMatch(path, ItemTypeFile) != TUNDRO_EXCLUDE_NONE;
        }
    }
    state.SetItemsProcessed(state.iterations() * t.relativeFiles.size());
    state.counters["excluded"] = double(excluded);
}

// Discovery's questions for the whole tree under the large list.
void BM_ClassifyTraversalLargeList(benchmark::State &state)
{
    classifyTraversal(state, excludesFrom(largeListPath()));
}

BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifyTraversal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyFullPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileLargeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifyTraversalLargeList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::fprintf(stderr, "tree: %s\n", qPrintable(tree().root));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
