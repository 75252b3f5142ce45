// What the journal of unfinished transfers costs while many small files arrive: one receiving
// transfer of N files (default 2,000) with realistic names and ".part" paths, written again
// after every file's end as the engine does (a write at most every journal interval). Prints the
// size of the journal, the time of one encode and of one atomic write (with its fsync), and the
// share of the event loop's time the writes take: one at most every 300 ms by default, and never
// more often than ten times the time a write takes. The data lives in $TMPDIR (/tmp) and is
// deleted after.
//
// Usage: transfer_journal_bench [files, default 2000] [rounds, default 50]

#include "features/transfer/data/file_transfer_options.h"
#include "features/transfer/data/transfer_journal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace orvanta;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    QTemporaryDir dir;
    const auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };

    JournalEntry entry{id(), TransferDirection::receive, id(), {}};
    for (int i = 0; i < files; ++i) {
        TransferFile meta(id(), QStringLiteral("small-%1.txt").arg(i, 4, 10, QLatin1Char('0')), 4096,
                          QStringLiteral("text/plain"), std::nullopt, QStringLiteral("small2000/small-%1.txt").arg(i));
        entry.files.append(JournalFile{meta, QString(), 0});
    }
    int done = 0;
    TransferJournal journal(dir.path(), 100, std::chrono::milliseconds(0), [&] {
        // One more file saved since the last write, and the next one's ".part" file begun.
        QList<JournalEntry> entries{entry};
        JournalFile &saved = entries[0].files[done % files];
        saved.meta.status = TransferStatus::completed;
        JournalFile &next = entries[0].files[(done + 1) % files];
        next.partPath = dir.filePath(QStringLiteral("small2000/.%1_%2.part").arg(entry.transferId, next.meta.fileId));
        next.received = 1000;
        return entries;
    });

    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    for (int i = 0; i < rounds; ++i)
        bytes = TransferJournal::encode({entry}).size();
    const double encodeMs = double(timer.nsecsElapsed()) / 1e6 / rounds;

    timer.restart();
    for (done = 0; done < rounds; ++done)
        journal.writeNow();
    const double writeMs = double(timer.nsecsElapsed()) / 1e6 / rounds;
    const double intervalMs = std::max(double(FileTransferOptions().journalInterval.count()), 10.0 * writeMs);

    std::printf("journal of one transfer of %d files: %lld bytes\n", files, static_cast<long long>(bytes));
    std::printf("encode: %.2f ms; snapshot, encode and atomic write: %.2f ms (mean of %d)\n", encodeMs, writeMs,
                rounds);
    std::printf("at most one write per %.0f ms while files end: %.1f %% of the event loop's time\n", intervalMs,
                100.0 * writeMs / intervalMs);
    std::printf("RESULT journal_write_ms=%.2f ms\n", writeMs);
    return 0;
}
