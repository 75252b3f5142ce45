#pragma once

#include "shared/services/async.h"
#include "shared/services/box_key.h"
#include "shared/services/box_lock.h"
#include "shared/services/box_value.h"

#include <QCoroTask>
#include <QFile>
#include <QList>
#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

class BoxCipher;
class BoxCodec;
struct RecordOrigin;

// One box: a named collection of key-value pairs kept in memory and in an append-only log
// file <folder>/<name>.box (format in box_format.h). Reads are served from memory; every write
// call applies to memory at once (readers and the changed signal see it immediately), then
// appends its frames to the log with one write, in call order. A failed write puts the old
// entries back and fires changed again for them.
//
// Record values (Device, ClipboardItem) are shared: a box hands out the one instance it holds
// per key; a field changed through any reader is seen by all and reaches the disk with the
// next put of that key.
//
// Lives on the event-loop thread. The codec and the cipher must outlive the box. Closing
// (or destroying) the box while a write is still queued is not allowed.
class Box : public QObject {
    Q_OBJECT

public:
    // What opening found wrong with the log and what it did about it; all zero and empty
    // when the log was clean.
    struct Recovery {
        // A last frame that runs past the end of the file (written halfway): cut off.
        qint64 tornBytes = 0;
        // Stretches of frames that do not check out, skipped; every frame around them is kept.
        // Their bytes are copied to `damagedCopy` beside the log, and the log is rewritten
        // without them.
        int damagedRegions = 0;
        qint64 damagedBytes = 0;
        QString damagedCopy;
        // No frame checked out under this box's key (most likely written with another store
        // key): the whole log was moved to this file and the box opened empty.
        QString movedAside;

        bool clean() const { return tornBytes == 0 && damagedRegions == 0 && movedAside.isEmpty(); }
        // Something stored was skipped or moved away (a torn tail alone is a normal outcome of
        // a power loss).
        bool lostRecords() const { return damagedRegions > 0 || !movedAside.isEmpty(); }
    };

    // Opens (creating it when missing) the box `name` (lower-cased) in `folder`. A null
    // `cipher` opens a plain box. `lock` is this box's lock when the caller took it earlier;
    // otherwise it is taken here. Fails (StoreInUseError) when another open holds the lock,
    // and (Error) when a whole frame that checks out holds something unreadable, or the bytes
    // of a damaged stretch cannot be kept (nothing has changed on disk then). Damage costs at
    // most the damaged frames: a frame that does not check out is skipped when a later one
    // does, its bytes are kept beside the log, and the log is rewritten clean; a torn tail is
    // cut off; a log in which no frame checks out (another key) is moved aside under a
    // time-stamped name and the box opens empty. recovery() tells which happened.
    static std::unique_ptr<Box> open(const QString &folder, const QString &name, const BoxCodec &codec,
                                     const BoxCipher *cipher = nullptr, std::unique_ptr<BoxLock> lock = nullptr);
    ~Box() override;

    // The paths of a box's files, joined with the platform's separator.
    static QString logPath(const QString &folder, const QString &name);
    static QString compactionPath(const QString &folder, const QString &name);
    static QString lockPath(const QString &folder, const QString &name);

    const QString &name() const { return m_name; }
    bool isEncrypted() const { return m_cipher != nullptr; }
    bool isOpen() const { return m_lock != nullptr; }

    qsizetype size() const { return qsizetype(m_index.size()); }
    bool contains(const BoxKey &key) const { return m_index.count(key) != 0; }
    std::optional<BoxValue> get(const BoxKey &key) const;
    // The record of type T under `key`: the box's own instance; null when absent or of
    // another type.
    template<typename T>
    std::shared_ptr<T> get(const BoxKey &key) const
    {
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : it->second.value.template record<T>();
    }
    // The value of `key` read again from the log, whole, as a fresh instance (a record read
    // at open may have left large parts in the file: RecordAdapter::readStored). A value not
    // written yet is the one in memory. None when the key is absent. Fails (Error) when the
    // frame cannot be read or no longer checks out, (StateError) when the box is closed.
    std::optional<BoxValue> readStored(const BoxKey &key);
    // Keys and values in key order (integer keys ascending, then text keys by UTF-16 units).
    QList<BoxKey> keys() const;
    QList<BoxValue> values() const;
    // The records of type T in key order (values of other types are skipped).
    template<typename T>
    QList<std::shared_ptr<T>> values() const
    {
        QList<std::shared_ptr<T>> out;
        out.reserve(qsizetype(m_index.size()));
        for (const auto &[key, entry] : m_index)
            if (auto r = entry.value.template record<T>())
                out.append(std::move(r));
        return out;
    }

    // Writes; each fails (Error) when the log cannot be written, a key is a text longer than
    // 255 UTF-8 bytes (refused before anything changes) or a value cannot be encoded.
    QCoro::Task<void> put(BoxKey key, BoxValue value);
    QCoro::Task<void> putAll(std::vector<std::pair<BoxKey, BoxValue>> entries);
    // Keys that do not exist are skipped; a call that removes nothing writes nothing.
    QCoro::Task<void> remove(BoxKey key);
    QCoro::Task<void> removeAll(QList<BoxKey> keys);
    // Empties the box and cuts the log to zero length after earlier work has finished.
    QCoro::Task<void> clear();
    // Copies the live frames into a fresh log (also done on its own after a write when
    // enough of the log is dead).
    QCoro::Task<void> compact();
    // Closes the log and deletes the lock file. Reads keep working on the memory copy;
    // writes fail afterwards.
    void close();

    const Recovery &recovery() const { return m_recovery; }

    // For tests and benchmarks.
    int deadFrames() const { return m_dead; }
    qint64 logSize() const { return m_end; }

Q_SIGNALS:
    // Once per changed key (put, remove, clear, and a roll-back of a failed write).
    void changed(const orvanta::BoxKey &key);

private:
    struct Entry {
        BoxValue value;
        qint64 offset = -1; // -1 until the frame is written
        quint32 length = 0;
        quint64 seq = 0;
    };
    struct Applied {
        BoxKey key;
        std::optional<BoxValue> value; // none: a tombstone
        quint64 seq = 0;
        std::optional<Entry> previous;
    };

    Box(QString folder, QString name, const BoxCodec &codec, const BoxCipher *cipher, std::unique_ptr<BoxLock> lock);

    void openLog();
    void replay();
    void keepDamaged(const char *base, const std::vector<std::pair<qint64, qint64>> &damaged);
    void moveAside();
    QString asidePath(const QString &kind) const;
    void ensureOpen() const;
    std::vector<Applied> apply(std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes);
    void rollBack(const std::vector<Applied> &applied, quint64 epoch);
    void append(const std::vector<Applied> &applied, quint64 epoch);
    void encodeFrame(QByteArray &buf, const BoxKey &key, const BoxValue *value);
    BoxValue decodeValue(const char *bytes, qint64 size, QByteArray &plain, const RecordOrigin *origin) const;
    QCoro::Task<void> write(std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes);
    bool needsCompaction() const;
    void compactNow();

    QString m_folder;
    QString m_name;
    QString m_logPath;
    const BoxCodec &m_codec;
    const BoxCipher *m_cipher;
    quint32 m_keyCheck = 0;
    std::unique_ptr<BoxLock> m_lock;
    QFile m_log;
    qint64 m_end = 0;
    std::map<BoxKey, Entry> m_index;
    int m_dead = 0;
    quint64 m_seq = 0;
    quint64 m_clearEpoch = 0;
    // The turn of the last queued file operation; each operation waits for its predecessor.
    OneShot<Unit> m_queueTail;
    QByteArray m_plain; // encoding scratch of encrypted boxes
    Recovery m_recovery;
};

} // namespace orvanta
