#pragma once

#include "shared/models/transfer_file.h"
#include "shared/models/transfer_status.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvanta {

// The journal of unfinished transfers: one JSON file in the data folder that lets a program
// killed in the middle of a transfer continue it after a restart. A receiving entry names each
// file's ".part" file and the bytes written to it; a sending entry names each file's source and
// whether it was sent. Constants of the format live here, next to its reader and writer.
namespace journal_format {
inline constexpr char kFileName[] = "transfers.journal";
inline constexpr char kDamagedSuffix[] = ".damaged";
inline constexpr int kVersion = 1;
// A larger journal is not read (it could only come from damage or tampering).
inline constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
// Longest path (UTF-8 bytes) an entry may name.
inline constexpr qsizetype kMaxPathBytes = 8192;
} // namespace journal_format

// One file of a journal entry. The meta fields are those of the wire's meta record.
struct JournalFile {
    TransferFile meta{QString(), QString(), 0, QString()}; // status: completed, error or still open
    QString partPath;   // receiving: the ".part" file (empty: none made yet, or aborted)
    qint64 received = 0; // receiving: bytes written to it when the entry was written
};

struct JournalEntry {
    QString transferId;
    TransferDirection direction = TransferDirection::receive;
    QString peer;
    QList<JournalFile> files; // sending: meta.localPath is the source
};

// Reads and writes the journal file, and coalesces writes: changed() asks for a write within
// `interval` (longer for a journal whose writes take long), writeNow() writes at once. What is written comes from the snapshot callback,
// called at the moment of writing; an unchanged journal is not written again. Event-loop thread
// only; owned by the transfer engine.
class TransferJournal : public QObject {
public:
    using Snapshot = std::function<QList<JournalEntry>()>;

    TransferJournal(QString dataFolder, int maxEntries, std::chrono::milliseconds interval, Snapshot snapshot,
                    QObject *parent = nullptr);

    const QString &path() const { return m_path; }

    // The entries of the journal file: none when it is missing; a damaged, oversized or
    // unreadable one is logged, moved aside as "<name>.damaged" and reads as none.
    QList<JournalEntry> read();
    // Something the journal holds changed: written within the interval.
    void changed();
    // Written now (start of a transfer, clean stop); false when the write failed (logged).
    bool writeNow();
    // A file of a journaled transfer was saved (receiving) or is known to have arrived
    // (sending): one short line is appended at once, so that a process killed before the next
    // write still knows it; that write folds it in.
    void fileCompleted(const QString &transferId, const QString &fileId);
    // No write is planned any more (the engine is stopping).
    void stop() { m_timer.stop(); }

    // The format, for the reader and the tests: the whole journal as one JSON object on its
    // first line, then one line {"transferId","fileId","status":"completed"} per file completed
    // since. decode() reads the first line only and refuses anything beyond the bounds
    // (entries, files per entry, lengths) with the reason in `why`.
    static QByteArray encode(const QList<JournalEntry> &entries);
    static std::optional<QList<JournalEntry>> decode(QByteArrayView snapshot, int maxEntries, QString &why);

    // The name of a ".part" file: "." + transferId + "_" + fileId + ".part".
    static QString partName(const QString &transferId, const QString &fileId);
    // Deletes every ".part" file made by a transfer (named "." + UUID + "_" + UUID + ".part")
    // that `claimed` (canonical paths) does not hold, in `saveFolder` and its subfolders down to
    // a few levels, and in `folders`. Never follows a symbolic link, never deletes anything
    // else, stops after a bounded number of entries. Answers the paths deleted.
    static QStringList removeOrphanParts(const QString &saveFolder, const QStringList &folders,
                                         const QSet<QString> &claimed);

private:
    static QByteArray encodeSnapshot(const QList<JournalEntry> &entries);
    void moveAside(const QString &why);

    QString m_path;
    int m_maxEntries;
    Snapshot m_snapshot;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    QFile m_tail; // open for appending between two whole writes
    std::chrono::milliseconds m_lastCost{0}; // of the last write
    QByteArray m_written; // what the file holds, as far as this object knows
    bool m_known = false; // m_written reflects the file
};

} // namespace orvanta
