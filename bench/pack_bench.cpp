// Packs two folders of 2 GiB each (64 files of 32 MiB) with the FolderPacker in a child process:
// one of compressible, text-like data (documents, logs) and one of incompressible data (photos,
// videos). Prints the input rate of each and the larger peak RSS of the two packing processes:
// the archive is streamed to disk, so memory stays bounded whatever the folder's size. The data
// lives in /tmp and is deleted after each case. Each case also measures its ceiling: the same
// slices (the packer's slice size, level 6) deflated with libdeflate alone on every core, from
// memory, with no file read or written; packing over that rate is how close the packer comes.
// Usage: pack_bench [MiB per folder, default 2048]

#include "features/transfer/data/deflate_pipeline.h"
#include "features/transfer/data/folder_packer.h"
#include "features/transfer/data/slice_deflater.h"
#include "shared/platform/standard_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <libdeflate.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace orvanta;

namespace {

class BenchFolders : public StandardFolders {
public:
    explicit BenchFolders(QString root) : m_root(std::move(root)) {}
    QString appData() override { return m_root; }
    QString downloads() override { return m_root; }
    QString documents() override { return m_root; }
    QString temp() override { return m_root + QStringLiteral("/tmp"); }
    QString home() override { return m_root; }

private:
    QString m_root;
};

int runPacker(const QString &root, const QString &folder)
{
    BenchFolders folders(root);
    qputenv("HOME", root.toUtf8()); // the folder log, if any, stays in the bench's folder
    FolderPacker packer(folders);
    QEventLoop loop;
    std::optional<TransferFile> archive;
    QString failure;
    QElapsedTimer timer;
    timer.start();
    auto run = [](FolderPacker *packer, QString folder, std::optional<TransferFile> *out, QString *failure,
                  QEventLoop *loop) -> QCoro::Task<void> {
        try {
            auto packing = packer->zipFolder(folder);
            *out = co_await packing;
        } catch (const std::exception &e) {
            *failure = QString::fromUtf8(e.what());
        }
        loop->quit();
    };
    auto task = run(&packer, folder, &archive, &failure, &loop);
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    if (!archive) {
        std::printf("FAILED %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("PACKED %lld %.3f %.1f %.2f %s\n", static_cast<long long>(archive->fileSize), seconds,
                double(u.ru_maxrss) / 1024.0, cpu, qPrintable(*archive->localPath));
    return 0;
}

using BlockFiller = void (*)(QByteArray &block, quint64 &state);

quint64 nextRandom(quint64 &x)
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Text-like lines from a small vocabulary: compressible, as documents and logs are.
void fillText(QByteArray &block, quint64 &x)
{
    static const char *words[] = {"orvanta", "transfer", "chunk", "folder", "archive", "deflate", "sender",
                                  "receiver", "loopback", "progress", "写真", "2024", "error", "completed"};
    while (block.size() < 1048576) {
        nextRandom(x);
        block += words[x % 14];
        block += (x >> 8) % 9 == 0 ? '\n' : ' ';
        block += QByteArray::number(qulonglong(x >> 40) % 100000);
        block += ' ';
    }
}

// Pseudo-random bytes: nothing for deflate to find, as in already compressed photos and videos.
void fillIncompressible(QByteArray &block, quint64 &x)
{
    block.resize(1048576);
    auto *words = reinterpret_cast<quint64 *>(block.data());
    for (qsizetype i = 0; i < block.size() / 8; ++i)
        words[i] = nextRandom(x);
}

constexpr int kFiles = 64;
constexpr quint64 kSeed = 88172645463325252ull;

// The next file's bytes of a folder, in the order makeFolder writes them.
void fillFile(QByteArray &file, qint64 size, BlockFiller fill, quint64 &x)
{
    file.resize(0);
    file.reserve(size);
    QByteArray block;
    block.reserve(1048576 + 256);
    while (file.size() < size) {
        block.clear();
        fill(block, x);
        file.append(block.constData(), qMin<qint64>(block.size(), size - file.size()));
    }
}

bool makeFolder(const QString &folder, qint64 totalMiB, BlockFiller fill)
{
    const qint64 perFile = totalMiB * 1048576 / kFiles;
    quint64 x = kSeed;
    QByteArray bytes;
    for (int f = 0; f < kFiles; ++f) {
        const QString path = QStringLiteral("%1/sub%2/file%3.dat").arg(folder).arg(f % 8).arg(f);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        fillFile(bytes, perFile, fill, x);
        if (file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Input MB/s of deflating the folder's slices with libdeflate alone, on as many threads as the
// packer uses, from memory. Each file is made before its clock starts; only the compression
// of its slices is timed.
double deflateCeilingMbps(qint64 totalMiB, BlockFiller fill)
{
    const qint64 perFile = totalMiB * 1048576 / kFiles;
    const qint64 sliceSize = DeflatePipeline::Options{}.sliceSize;
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    quint64 x = kSeed;
    QByteArray bytes;
    double seconds = 0;
    double cpu = 0;
    std::atomic<std::size_t> sink{0}; // keeps the output alive for the optimiser
    for (int f = 0; f < kFiles; ++f) {
        fillFile(bytes, perFile, fill, x);
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        const qint64 slices = (perFile + sliceSize - 1) / sliceSize;
        std::atomic<qint64> next{0};
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                libdeflate_compressor *compressor = libdeflate_alloc_compressor(SliceDeflater::kLevel);
                std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor, std::size_t(sliceSize)));
                for (qint64 i; (i = next.fetch_add(1)) < slices;) {
                    const qint64 size = qMin(sliceSize, perFile - i * sliceSize);
                    sink += libdeflate_deflate_compress(compressor, data + i * sliceSize, std::size_t(size), out.data(),
                                                        out.size());
                }
                libdeflate_free_compressor(compressor);
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        seconds += double(timer.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - cpuBefore;
    }
    std::printf("deflate alone (libdeflate level %d, %lld KiB slices, %d threads): %.2f s, CPU %.2f s, output %.1f MiB\n",
                SliceDeflater::kLevel, static_cast<long long>(sliceSize / 1024), threads, seconds, cpu,
                double(sink.load()) / 1048576.0);
    return double(totalMiB) * 1048576.0 / 1e6 / seconds;
}

struct PackFigures {
    double mbps = 0;
    double peakRssMiB = 0;
    double ceilingMbps = 0;
};

// Makes one folder, packs it in a child process and prints its figures; none on failure.
std::optional<PackFigures> runCase(const QString &program, const char *kind, qint64 mib, BlockFiller fill)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/orvanta-pack-bench-XXXXXX"));
    const QString folder = work.filePath(QStringLiteral("Big Folder"));
    std::printf("making %lld MiB of %s data in 64 files under %s\n", static_cast<long long>(mib), kind,
                qPrintable(folder));
    std::fflush(stdout);
    if (!makeFolder(folder, mib, fill))
        return std::nullopt;

    QProcess packer;
    packer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    packer.start(program, {QStringLiteral("--pack"), work.path(), folder});
    if (!packer.waitForFinished(60 * 60 * 1000))
        return std::nullopt;
    const QString line = QString::fromUtf8(packer.readAllStandardOutput()).trimmed();
    const QStringList parts = line.split(QLatin1Char(' ')); // the path, last, may hold blanks
    if (parts.value(0) != QLatin1String("PACKED") || parts.size() < 6) {
        std::printf("packing failed: %s\n", qPrintable(line));
        return std::nullopt;
    }
    const double seconds = parts[2].toDouble();
    const QString archive = line.section(QLatin1Char(' '), 5);
    PackFigures figures{double(mib) * 1048576.0 / 1e6 / seconds, parts[3].toDouble()};
    std::printf("%s folder: %lld MiB in 64 files; archive %s: %.1f MiB\n", kind, static_cast<long long>(mib),
                qPrintable(QFileInfo(archive).fileName()), parts[1].toDouble() / 1048576.0);
    std::printf("packing time %.2f s (%.1f MB/s of input), CPU %.2f s\n", seconds, figures.mbps, parts[4].toDouble());
    std::printf("packer process peak RSS: %.1f MiB\n", figures.peakRssMiB);
    std::fflush(stdout);
    figures.ceilingMbps = deflateCeilingMbps(mib, fill);
    std::printf("ceiling: %.1f MB/s of input; packing reaches %.3f of it\n", figures.ceilingMbps,
                figures.mbps / figures.ceilingMbps);
    std::fflush(stdout);
    return figures; // the temporary folder, with the data and the archive, is removed here
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--pack"))
        return runPacker(args[2], args[3]);

    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 2048;
    const auto text = runCase(app.applicationFilePath(), "compressible text", mib, fillText);
    if (!text)
        return 4;
    const auto incompressible = runCase(app.applicationFilePath(), "incompressible", mib, fillIncompressible);
    if (!incompressible)
        return 4;
    std::printf("RESULT pack_input_mbps=%.1f MB/s\n", text->mbps);
    std::printf("RESULT pack_incompressible_mbps=%.1f MB/s\n", incompressible->mbps);
    std::printf("RESULT pack_peak_rss_mib=%.1f MiB\n", qMax(text->peakRssMiB, incompressible->peakRssMiB));
    // The ceiling of the compressible case, where deflate is the work (incompressible slices
    // are stored after a short probe, so the packer outruns plain deflate there).
    std::printf("RESULT pack_ceiling_mbps=%.1f MB/s\n", text->ceilingMbps);
    std::printf("RESULT pack_ceiling_ratio=%.3f\n", text->mbps / text->ceilingMbps);
    return 0;
}
