// Packs two folders of 2 GiB each (64 files of 32 MiB) with the FolderPacker in a child process:
// one of compressible, text-like data (documents, logs) and one of incompressible data (photos,
// videos). Prints the input rate of each and the larger peak RSS of the two packing processes:
// the archive is streamed to disk, so memory stays bounded whatever the folder's size. The data
// lives in /tmp and is deleted after each case. Usage: pack_bench [MiB per folder, default 2048]

#include "features/transfer/data/folder_packer.h"
#include "shared/platform/standard_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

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

bool makeFolder(const QString &folder, qint64 totalMiB, BlockFiller fill)
{
    const int files = 64;
    const qint64 perFile = totalMiB * 1048576 / files;
    quint64 x = 88172645463325252ull;
    for (int f = 0; f < files; ++f) {
        const QString path = QStringLiteral("%1/sub%2/file%3.dat").arg(folder).arg(f % 8).arg(f);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block;
        block.reserve(1048576 + 256);
        for (qint64 written = 0; written < perFile;) {
            block.clear();
            fill(block, x);
            const qint64 n = qMin<qint64>(block.size(), perFile - written);
            if (file.write(block.constData(), n) != n)
                return false;
            written += n;
        }
    }
    return true;
}

struct PackFigures {
    double mbps = 0;
    double peakRssMiB = 0;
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
    return 0;
}
