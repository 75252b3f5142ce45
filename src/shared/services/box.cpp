#include "shared/services/box.h"
#include "shared/services/log.h"

#include "shared/services/box_cipher.h"
#include "shared/services/box_codec.h"
#include "shared/services/box_format.h"
#include "shared/services/box_lock.h"
#include "shared/services/box_reader.h"
#include "shared/services/box_writer.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <libdeflate.h>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvanta {

namespace {

QString join(const QString &folder, const QString &file)
{
    return QDir::toNativeSeparators(QDir::cleanPath(folder) + QLatin1Char('/') + file);
}

std::filesystem::path fsPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Replaces `to` with `from` in one step (QFile::rename refuses an existing target).
void replaceFile(const QString &from, const QString &to)
{
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    if (ec)
        throw Error(QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, QString::fromStdString(ec.message())));
}

// The CRC-32 of zlib, computed with libdeflate's carry-less multiplication: opening a store of
// pictures checks hundreds of megabytes, many times faster than zlib's table walk.
quint32 frameCheck(quint32 start, const char *data, qint64 size)
{
    return quint32(libdeflate_crc32(start, data, size_t(size)));
}

// Completes the operation's turn in the box queue however the operation ends.
struct Turn {
    OneShot<Unit> mine;
    ~Turn() { mine.complete(); }
};

// The bytes of a whole log for replaying it; unmapped before the log is cut or renamed.
class LogView {
public:
    LogView(QFile &file, qint64 size) : m_file(file)
    {
        if (size == 0)
            return;
#if defined(Q_OS_LINUX)
        void *p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.handle(), 0);
        if (p != MAP_FAILED) {
#if defined(MADV_POPULATE_READ)
            ::madvise(p, size_t(size), MADV_POPULATE_READ);
#endif
            m_mapped = static_cast<const char *>(p);
            m_mappedSize = size;
            return;
        }
#else
        if (uchar *p = file.map(0, size)) {
            m_mapped = reinterpret_cast<const char *>(p);
            m_qtMapped = p;
            return;
        }
#endif
        m_buffer.resize(size);
        qint64 got = 0;
        file.seek(0);
        while (got < size) {
            const qint64 n = file.read(m_buffer.data() + got, size - got);
            if (n <= 0)
                throw Error(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            got += n;
        }
    }
    ~LogView()
    {
#if defined(Q_OS_LINUX)
        if (m_mapped)
            ::munmap(const_cast<char *>(m_mapped), size_t(m_mappedSize));
#else
        if (m_qtMapped)
            m_file.unmap(m_qtMapped);
#endif
    }
    LogView(const LogView &) = delete;
    LogView &operator=(const LogView &) = delete;

    const char *data() const { return m_mapped ? m_mapped : m_buffer.constData(); }

private:
    QFile &m_file;
    const char *m_mapped = nullptr;
    qint64 m_mappedSize = 0;
    uchar *m_qtMapped = nullptr;
    QByteArray m_buffer;
};

// Finds frames that check out in the bytes of a log being replayed, and the next one after a
// frame that does not. Searching offset by offset is bounded: a candidate is looked at closely
// only when its header is plausible (its length is capped by what is left of the log, so
// damaged bytes cannot make it read past the end) and, unless a plausible header follows it,
// when it is no longer than the frames seen so far; every check of the search spends from one
// budget per replay, a few times the log's size.
class FrameScanner {
public:
    FrameScanner(const char *base, qint64 size, quint32 keyCheck, bool encrypted)
        : m_base(base),
          m_size(size),
          m_keyCheck(keyCheck),
          m_encrypted(encrypted),
          m_budget(box::kScanBudgetPerLogByte * size + box::kScanBudgetBase)
    {
    }

    // The length of the frame at `at` when it lies wholly inside the log and its check value
    // matches; 0 otherwise.
    quint32 checkedFrame(qint64 at)
    {
        if (m_size - at < box::kLengthSize)
            return 0;
        const quint32 length = qFromLittleEndian<quint32>(m_base + at);
        if (length < box::kMinFrameLength || length > m_size - at || !checks(at, length))
            return 0;
        m_longest = std::max(m_longest, length);
        return length;
    }

    // Where the next frame that checks out starts after the frame at `at`, which does not;
    // -1 when none does (or the budget ran out: gaveUp()).
    qint64 next(qint64 at)
    {
        // Most damage leaves the length field alone: the next frame is where it says.
        qint64 tried = -1;
        if (m_size - at >= box::kLengthSize) {
            const quint32 length = qFromLittleEndian<quint32>(m_base + at);
            if (length >= box::kMinFrameLength && length < m_size - at) {
                tried = at + length;
                const quint32 candidate = plausible(tried);
                if (candidate && spend(candidate) && checks(tried, candidate))
                    return tried;
            }
        }
        for (qint64 q = at + 1; m_size - q >= kShortestFrame && !m_gaveUp; ++q) {
            if (q == tried)
                continue;
            const quint32 length = plausible(q);
            if (!length)
                continue;
            const qint64 end = q + length;
            const bool followed = end == m_size || plausible(end) != 0;
            if (!followed && length > std::max(m_longest, box::kScanUnchainedLength))
                continue;
            if (spend(length) && checks(q, length))
                return q;
        }
        return -1;
    }

    bool gaveUp() const { return m_gaveUp; }

private:
    // Length field, key kind, a text key's length byte and the check value.
    static constexpr qint64 kShortestFrame = box::kLengthSize + 2 + box::kCheckSize;

    // The length of the frame at `at` when its header could be one the box writes: it fits in
    // the log, its key kind is known, its key fits in it, and an encrypted value is an IV and
    // whole cipher blocks. 0 otherwise. Costs a few comparisons.
    quint32 plausible(qint64 at) const
    {
        const qint64 room = m_size - at;
        if (room < kShortestFrame)
            return 0;
        const char *p = m_base + at;
        const quint32 length = qFromLittleEndian<quint32>(p);
        if (length < kShortestFrame || length > room)
            return 0;
        qint64 keySize;
        if (quint8(p[box::kLengthSize]) == box::kIntegerKey)
            keySize = 1 + 4;
        else if (quint8(p[box::kLengthSize]) == box::kTextKey)
            keySize = 1 + 1 + quint8(p[box::kLengthSize + 1]);
        else
            return 0;
        const qint64 valueSize = qint64(length) - box::kLengthSize - keySize - box::kCheckSize;
        if (valueSize < 0)
            return 0;
        if (m_encrypted && valueSize != 0
            && (valueSize < box::kIvSize + box::kCipherBlock || valueSize % box::kCipherBlock != 0))
            return 0;
        return length;
    }

    bool checks(qint64 at, quint32 length) const
    {
        const char *frame = m_base + at;
        return frameCheck(m_keyCheck, frame, length - box::kCheckSize)
            == qFromLittleEndian<quint32>(frame + length - box::kCheckSize);
    }

    bool spend(quint32 length)
    {
        if (m_budget < length) {
            m_gaveUp = true;
            return false;
        }
        m_budget -= length;
        return true;
    }

    const char *m_base;
    qint64 m_size;
    quint32 m_keyCheck;
    bool m_encrypted;
    qint64 m_budget;
    quint32 m_longest = 0;
    bool m_gaveUp = false;
};

} // namespace

QString Box::logPath(const QString &folder, const QString &name)
{
    return join(folder, name.toLower() + QLatin1String(box::kLogExtension));
}

QString Box::compactionPath(const QString &folder, const QString &name)
{
    return logPath(folder, name) + QLatin1String(box::kCompactionSuffix);
}

QString Box::lockPath(const QString &folder, const QString &name)
{
    return join(folder, name.toLower() + QLatin1String(box::kLockExtension));
}

Box::Box(QString folder, QString name, const BoxCodec &codec, const BoxCipher *cipher, std::unique_ptr<BoxLock> lock)
    : m_folder(std::move(folder)),
      m_name(std::move(name)),
      m_logPath(logPath(m_folder, m_name)),
      m_codec(codec),
      m_cipher(cipher),
      m_keyCheck(cipher ? cipher->keyCheck() : 0),
      m_lock(std::move(lock))
{
    m_queueTail.complete();
}

Box::~Box()
{
    close();
}

std::unique_ptr<Box> Box::open(const QString &folder, const QString &name, const BoxCodec &codec,
                               const BoxCipher *cipher, std::unique_ptr<BoxLock> lock)
{
    const QString lower = name.toLower();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("cannot create the store folder %1").arg(QDir::toNativeSeparators(folder)));
    // The lock comes first, so no other process is compacting while the files are looked at.
    if (!lock)
        lock = BoxLock::acquire(lockPath(folder, lower));

    const QString log = logPath(folder, lower);
    const QString compaction = compactionPath(folder, lower);
    if (QFileInfo::exists(log)) {
        if (QFileInfo::exists(compaction))
            QFile::remove(compaction);
    } else if (QFileInfo::exists(compaction)) {
        qCDebug(lcStore).noquote() << QStringLiteral("圧縮済みのボックスファイルを復元します: ") + log;
        replaceFile(compaction, log);
    }

    std::unique_ptr<Box> b(new Box(folder, lower, codec, cipher, std::move(lock)));
    b->openLog();
    b->replay();
    return b;
}

void Box::openLog()
{
    m_log.setFileName(m_logPath);
    // Unbuffered: each append is one write to the OS, and a failed one can be undone.
    if (!m_log.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw Error(QStringLiteral("cannot open %1: %2").arg(m_logPath, m_log.errorString()));
}

void Box::replay()
{
    const qint64 size = m_log.size();
    // The whole log in one go: mapped (no copy into fresh memory, pages filled in bulk), or
    // read into one buffer where mapping is not possible.
    auto view = std::make_unique<LogView>(m_log, size);
    const char *base = view->data();
    FrameScanner scanner(base, size, m_keyCheck, m_cipher != nullptr);
    // Stretches of frames that do not check out, skipped on the way, in file order.
    std::vector<std::pair<qint64, qint64>> damaged;
    qint64 checked = 0;
    qint64 pos = 0;
    QByteArray plain;
    while (pos < size) {
        const quint32 length = scanner.checkedFrame(pos);
        if (length == 0) {
            // A frame that does not check out costs only itself when one further on does.
            const qint64 next = scanner.next(pos);
            if (next < 0)
                break;
            damaged.emplace_back(pos, next);
            pos = next;
            continue;
        }
        ++checked;
        const char *frame = base + pos;
        try {
            BoxReader in(frame + box::kLengthSize, length - box::kLengthSize - box::kCheckSize);
            BoxKey key = BoxCodec::readKey(in);
            const qint64 valueSize = in.remaining();
            auto it = m_index.find(key);
            if (valueSize == 0) {
                if (it != m_index.end()) {
                    m_index.erase(it);
                    ++m_dead;
                }
            } else {
                const RecordOrigin origin{this, &key};
                BoxValue value = decodeValue(in.take(valueSize), valueSize, plain, &origin);
                Entry entry{std::move(value), pos, length, ++m_seq};
                if (it != m_index.end()) {
                    it->second = std::move(entry);
                    ++m_dead;
                } else {
                    m_index.emplace_hint(it, std::move(key), std::move(entry));
                }
            }
        } catch (const Error &e) {
            throw Error(QStringLiteral("box %1, frame at %2: %3").arg(m_name).arg(pos).arg(e.message()));
        }
        pos += length;
    }

    // What follows the last frame that checks out holds none. A last frame that runs past the
    // end of the file was being written when the program or the machine stopped: it is cut
    // off. Anything else there is damage, kept like damage further up.
    const qint64 wholeEnd = pos;
    if (pos < size) {
        const bool torn = !scanner.gaveUp()
            && (size - pos < box::kLengthSize || qFromLittleEndian<quint32>(base + pos) > size - pos);
        if (scanner.gaveUp())
            qCDebug(lcStore).noquote() << QStringLiteral("破損したボックスの検査を打ち切りました（検査量の上限）: %1（%2 バイト目以降を破損として扱います）")
                                      .arg(m_logPath)
                                      .arg(pos);
        if (torn)
            m_recovery.tornBytes = size - pos;
        else
            damaged.emplace_back(pos, size);
    }

    if (!damaged.empty() && checked == 0) {
        // Not one frame checks out under this key: most likely the box was written with
        // another store key. Skipping would throw all of it away; keep the file instead.
        view.reset();
        moveAside();
        return;
    }
    if (!damaged.empty())
        keepDamaged(base, damaged); // before the log changes: the bytes are on disk beside it first
    view.reset();

    if (m_recovery.tornBytes > 0)
        qCDebug(lcStore).noquote() << QStringLiteral("破損したボックスを復旧します: %1（%2 バイト目以降の %3 バイトを切り捨て）")
                                  .arg(m_logPath)
                                  .arg(wholeEnd)
                                  .arg(m_recovery.tornBytes);
    m_end = wholeEnd;
    if (!damaged.empty() && damaged.front().second < size) {
        // Damage between frames that check out: the live frames go into a fresh log.
        compactNow();
        return;
    }
    if (wholeEnd < size && !m_log.resize(wholeEnd))
        throw Error(QStringLiteral("cannot cut %1: %2").arg(m_logPath, m_log.errorString()));
    m_log.seek(m_end);
}

void Box::keepDamaged(const char *base, const std::vector<std::pair<qint64, qint64>> &damaged)
{
    const QString copy = asidePath(QStringLiteral("damaged"));
    QSaveFile out(copy);
    qint64 bytes = 0;
    bool written = out.open(QIODevice::WriteOnly);
    for (const auto &[begin, end] : damaged) {
        written = written && out.write(base + begin, end - begin) == end - begin;
        bytes += end - begin;
    }
    if (!written || !out.commit())
        throw Error(QStringLiteral("cannot keep the damaged part of %1 in %2: %3").arg(m_logPath, copy, out.errorString()));
    m_recovery.damagedRegions = int(damaged.size());
    m_recovery.damagedBytes = bytes;
    m_recovery.damagedCopy = copy;
    // A few lines say where; the last one sums up.
    constexpr size_t kListed = 20;
    for (size_t i = 0; i < std::min(damaged.size(), kListed); ++i)
        qCDebug(lcStore).noquote() << QStringLiteral("検証できないフレームを飛ばしました: %1（%2 バイト目から %3 バイト）")
                                  .arg(m_logPath)
                                  .arg(damaged[i].first)
                                  .arg(damaged[i].second - damaged[i].first);
    qCDebug(lcStore).noquote() << QStringLiteral("破損したボックスを復旧します: %1（%2 か所 %3 バイトを %4 に退避）")
                              .arg(m_logPath)
                              .arg(damaged.size())
                              .arg(bytes)
                              .arg(copy);
}

BoxValue Box::decodeValue(const char *bytes, qint64 size, QByteArray &plain, const RecordOrigin *origin) const
{
    if (m_cipher) {
        m_cipher->decrypt(bytes, size, plain);
        BoxReader in(plain.constData(), plain.size());
        return m_codec.readValue(in, origin);
    }
    BoxReader in(bytes, size);
    return m_codec.readValue(in, origin);
}

std::optional<BoxValue> Box::readStored(const BoxKey &key)
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    const Entry &entry = it->second;
    if (entry.offset < 0)
        return entry.value; // put in this run and still queued: memory holds it as it was put
    ensureOpen();
    // The index follows every move of the frame (appends, compaction), so its offset is where
    // the frame is now; the frame is checked again as at open, since the file may have changed
    // under the program.
    QByteArray frame(entry.length, Qt::Uninitialized);
    const bool read = m_log.seek(entry.offset) && m_log.read(frame.data(), frame.size()) == frame.size();
    const QString reason = m_log.errorString();
    m_log.seek(m_end);
    const auto fail = [&](const QString &why) {
        return Error(QStringLiteral("box %1, frame at %2: %3").arg(m_name).arg(entry.offset).arg(why));
    };
    if (!read)
        throw fail(QStringLiteral("cannot read it again: %1").arg(reason));
    const char *data = frame.constData();
    const quint32 length = qFromLittleEndian<quint32>(data);
    if (length != entry.length
        || frameCheck(m_keyCheck, data, length - box::kCheckSize)
               != qFromLittleEndian<quint32>(data + length - box::kCheckSize))
        throw fail(QStringLiteral("the frame no longer checks out"));
    try {
        BoxReader in(data + box::kLengthSize, length - box::kLengthSize - box::kCheckSize);
        if (!(BoxCodec::readKey(in) == key))
            throw Error(QStringLiteral("it holds another key"));
        const qint64 valueSize = in.remaining();
        QByteArray plain;
        return decodeValue(in.take(valueSize), valueSize, plain, nullptr);
    } catch (const Error &e) {
        throw fail(e.message());
    }
}

QString Box::asidePath(const QString &kind) const
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_logPath + QStringLiteral(".%1.%2").arg(stamp, kind);
    for (int i = 2; QFileInfo::exists(aside); ++i)
        aside = m_logPath + QStringLiteral(".%1-%2.%3").arg(stamp).arg(i).arg(kind);
    return aside;
}

void Box::moveAside()
{
    m_log.close();
    const QString aside = asidePath(QStringLiteral("unreadable"));
    if (!QFile::rename(m_logPath, aside))
        throw Error(QStringLiteral("cannot move the unreadable box file %1 aside").arg(m_logPath));
    qCDebug(lcStore).noquote() << QStringLiteral("先頭フレームを検証できないボックスファイルを退避しました（別の鍵で書かれた可能性があります）: ")
                              + aside;
    m_recovery.movedAside = aside;
    m_index.clear();
    m_dead = 0;
    openLog();
    m_end = 0;
}

void Box::ensureOpen() const
{
    if (!m_lock)
        throw StateError(QStringLiteral("box %1 is closed").arg(m_name));
}

void Box::close()
{
    if (m_log.isOpen())
        m_log.close();
    m_lock.reset();
}

std::optional<BoxValue> Box::get(const BoxKey &key) const
{
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    return it->second.value;
}

QList<BoxKey> Box::keys() const
{
    QList<BoxKey> out;
    out.reserve(qsizetype(m_index.size()));
    for (const auto &[key, entry] : m_index)
        out.append(key);
    return out;
}

QList<BoxValue> Box::values() const
{
    QList<BoxValue> out;
    out.reserve(qsizetype(m_index.size()));
    for (const auto &[key, entry] : m_index)
        out.append(entry.value);
    return out;
}

QCoro::Task<void> Box::put(BoxKey key, BoxValue value)
{
    std::vector<std::pair<BoxKey, BoxValue>> entries;
    entries.emplace_back(std::move(key), std::move(value));
    return putAll(std::move(entries));
}

QCoro::Task<void> Box::putAll(std::vector<std::pair<BoxKey, BoxValue>> entries)
{
    std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes;
    changes.reserve(entries.size());
    for (auto &[key, value] : entries)
        changes.emplace_back(std::move(key), std::move(value));
    return write(std::move(changes));
}

QCoro::Task<void> Box::remove(BoxKey key)
{
    return removeAll({std::move(key)});
}

QCoro::Task<void> Box::removeAll(QList<BoxKey> keys)
{
    std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes;
    for (BoxKey &key : keys)
        changes.emplace_back(std::move(key), std::nullopt);
    return write(std::move(changes));
}

QCoro::Task<void> Box::write(std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes)
{
    ensureOpen();
    for (const auto &change : changes)
        BoxCodec::checkKey(change.first);
    // A removal of a key that does not exist leaves no frame.
    std::erase_if(changes, [this](const auto &change) { return !change.second && !contains(change.first); });
    if (changes.empty())
        co_return;

    // The turn is taken before the index changes, so that the file sees the changes in the
    // order the index did, even when a changed() handler writes again.
    const OneShot<Unit> previous = m_queueTail;
    Turn turn;
    m_queueTail = turn.mine;
    const quint64 epoch = m_clearEpoch;
    const std::vector<Applied> applied = apply(std::move(changes));

    QPointer<Box> self(this);
    co_await previous;
    if (!self || !m_lock)
        throw StateError(QStringLiteral("box closed before its write"));
    append(applied, epoch);
    if (needsCompaction())
        compactNow();
}

std::vector<Box::Applied> Box::apply(std::vector<std::pair<BoxKey, std::optional<BoxValue>>> changes)
{
    std::vector<Applied> applied;
    applied.reserve(changes.size());
    for (auto &[key, value] : changes) {
        Applied a{key, std::move(value), ++m_seq, std::nullopt};
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            a.previous = it->second;
            ++m_dead;
            if (a.value)
                it->second = Entry{*a.value, -1, 0, a.seq};
            else
                m_index.erase(it);
        } else if (a.value) {
            m_index.emplace(key, Entry{*a.value, -1, 0, a.seq});
        } else {
            continue; // removed twice in one call
        }
        applied.push_back(std::move(a));
    }
    for (const Applied &a : applied)
        Q_EMIT changed(a.key);
    return applied;
}

void Box::rollBack(const std::vector<Applied> &applied, quint64 epoch)
{
    if (epoch != m_clearEpoch)
        return; // cleared meanwhile: nothing of ours is left to undo
    std::vector<BoxKey> restored;
    for (auto a = applied.rbegin(); a != applied.rend(); ++a) {
        const auto it = m_index.find(a->key);
        // Only undo what a later call has not replaced since.
        const bool ours = a->value ? (it != m_index.end() && it->second.seq == a->seq) : it == m_index.end();
        if (!ours)
            continue;
        if (a->previous) {
            m_index.insert_or_assign(a->key, *a->previous);
            --m_dead;
        } else {
            m_index.erase(it);
        }
        restored.push_back(a->key);
    }
    for (const BoxKey &key : restored)
        Q_EMIT changed(key);
}

void Box::encodeFrame(QByteArray &buf, const BoxKey &key, const BoxValue *value)
{
    const qsizetype start = buf.size();
    buf.append(box::kLengthSize, '\0');
    BoxWriter out(buf);
    BoxCodec::writeKey(out, key);
    if (value) {
        if (m_cipher) {
            m_plain.resize(0);
            BoxWriter plain(m_plain);
            m_codec.writeValue(plain, *value);
            m_cipher->encrypt(m_plain.constData(), m_plain.size(), buf);
        } else {
            m_codec.writeValue(out, *value);
        }
    }
    const qint64 length = buf.size() - start + box::kCheckSize;
    if (length > qint64(UINT32_MAX))
        throw Error(QStringLiteral("value of %1 is too large for one frame").arg(key.toString()));
    qToLittleEndian(quint32(length), buf.data() + start);
    out.u32(frameCheck(m_keyCheck, buf.constData() + start, length - box::kCheckSize));
}

void Box::append(const std::vector<Applied> &applied, quint64 epoch)
{
    QByteArray buf;
    buf.reserve(box::kInitialWriteBuffer);
    std::vector<qint64> starts;
    starts.reserve(applied.size());
    try {
        for (const Applied &a : applied) {
            starts.push_back(buf.size());
            encodeFrame(buf, a.key, a.value ? &*a.value : nullptr);
        }
    } catch (...) {
        rollBack(applied, epoch);
        throw;
    }

    const qint64 oldEnd = m_end;
    const bool written = m_log.seek(oldEnd) && m_log.write(buf) == buf.size();
    if (!written) {
        const QString reason = m_log.errorString();
        // Drop whatever part reached the file, so the next append starts at the old end.
        m_log.unsetError();
        m_log.resize(oldEnd);
        m_log.seek(oldEnd);
        rollBack(applied, epoch);
        throw Error(QStringLiteral("cannot write %1: %2").arg(m_logPath, reason));
    }
    m_end = oldEnd + buf.size();

    for (size_t i = 0; i < applied.size(); ++i) {
        const Applied &a = applied[i];
        if (!a.value)
            continue;
        const auto it = m_index.find(a.key);
        if (it != m_index.end() && it->second.seq == a.seq) {
            const qint64 next = i + 1 < starts.size() ? starts[i + 1] : buf.size();
            it->second.offset = oldEnd + starts[i];
            it->second.length = quint32(next - starts[i]);
        }
    }
}

bool Box::needsCompaction() const
{
    return m_dead > box::kCompactMinDead && m_dead > box::kCompactDeadRatio * double(m_index.size());
}

QCoro::Task<void> Box::compact()
{
    ensureOpen();
    const OneShot<Unit> previous = m_queueTail;
    Turn turn;
    m_queueTail = turn.mine;
    QPointer<Box> self(this);
    co_await previous;
    if (!self || !m_lock)
        throw StateError(QStringLiteral("box closed before its compaction"));
    compactNow();
}

void Box::compactNow()
{
    std::vector<Entry *> live;
    live.reserve(m_index.size());
    for (auto &[key, entry] : m_index)
        if (entry.offset >= 0)
            live.push_back(&entry);
    std::sort(live.begin(), live.end(), [](const Entry *a, const Entry *b) { return a->offset < b->offset; });

    const QString compaction = compactionPath(m_folder, m_name);
    QFile out(compaction);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Error(QStringLiteral("cannot create %1: %2").arg(compaction, out.errorString()));

    QByteArray window(box::kCompactionBuffer, Qt::Uninitialized);
    qint64 windowStart = 0;
    qint64 windowSize = 0;
    QByteArray pending;
    pending.reserve(box::kCompactionBuffer);
    std::vector<qint64> newOffsets;
    newOffsets.reserve(live.size());
    qint64 outPos = 0;
    auto fail = [&](const QString &why) {
        out.close();
        QFile::remove(compaction);
        m_log.seek(m_end);
        throw Error(QStringLiteral("compaction of %1 failed: %2").arg(m_name, why));
    };
    auto flush = [&] {
        if (out.write(pending) != pending.size())
            fail(out.errorString());
        pending.resize(0);
    };

    for (const Entry *entry : live) {
        newOffsets.push_back(outPos);
        qint64 off = entry->offset;
        qint64 left = entry->length;
        while (left > 0) {
            if (off < windowStart || off >= windowStart + windowSize) {
                if (!m_log.seek(off))
                    fail(QStringLiteral("unexpected end of file"));
                windowSize = m_log.read(window.data(), window.size());
                windowStart = off;
                if (windowSize <= 0)
                    fail(QStringLiteral("unexpected end of file"));
            }
            const qint64 n = std::min(left, windowStart + windowSize - off);
            pending.append(window.constData() + (off - windowStart), n);
            if (pending.size() >= box::kCompactionBuffer)
                flush();
            off += n;
            left -= n;
        }
        outPos += entry->length;
    }
    flush();
    out.close();

    m_log.close();
    try {
        replaceFile(compaction, m_logPath);
    } catch (...) {
        openLog();
        m_log.seek(m_end);
        QFile::remove(compaction);
        throw;
    }
    openLog();
    for (size_t i = 0; i < live.size(); ++i)
        live[i]->offset = newOffsets[i];
    m_end = outPos;
    m_log.seek(m_end);
    m_dead = 0;
}

QCoro::Task<void> Box::clear()
{
    ensureOpen();
    const OneShot<Unit> previous = m_queueTail;
    Turn turn;
    m_queueTail = turn.mine;

    std::map<BoxKey, Entry> removed;
    removed.swap(m_index);
    ++m_clearEpoch;
    m_dead = 0;
    for (const auto &[key, entry] : removed)
        Q_EMIT changed(key);

    QPointer<Box> self(this);
    co_await previous;
    if (!self || !m_lock)
        throw StateError(QStringLiteral("box closed before it was cleared"));
    if (!m_log.resize(0))
        throw Error(QStringLiteral("cannot clear %1: %2").arg(m_logPath, m_log.errorString()));
    m_end = 0;
    m_log.seek(0);
}

} // namespace orvanta

// The meta-object code sits in this object, so that using a box links only what it needs.
#include "moc_box.cpp"
