/*
 * Keeps the journal of unfinished transfers as one file. Each whole write replaces the file with
 * the snapshot line that encode() makes. Between two whole writes, fileCompleted() appends one
 * short line per finished file, and read() applies those lines to the decoded snapshot.
 * `m_written` and `m_known` record what the file is believed to hold: writeNow() skips a write
 * whose bytes match it, and fileCompleted() appends only while it is known. The decode helpers set
 * the reason in `why` and refuse on the first bad field; removeOrphanParts() deletes leftover
 * ".part" files that no transfer claims.
 */
#include "features/transfer/data/transfer_journal.h"

#include "features/transfer/data/incoming_transfer.h"
#include "shared/services/errors.h"
#include "shared/services/json.h"
#include "shared/services/wire_protocol.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <deque>
#include <utility>

namespace orvanta {

namespace {

using namespace journal_format;

// How far the start-up scan for forgotten ".part" files looks below the save folder, and how
// many folder entries it reads at most.
constexpr int kOrphanScanDepth = 3;
constexpr int kOrphanScanEntries = 20000;

// Any direction other than send is written as "receive"; these two names are the only ones
// decodeEntry accepts.
const char *directionName(TransferDirection direction)
{
    return direction == TransferDirection::send ? "send" : "receive";
}

// Reverse of transferStatusName by a linear search over the seven statuses; a name matching none
// answers nullopt, which decodeFile reports as "unknown status".
std::optional<TransferStatus> statusFromName(const QString &name)
{
    for (TransferStatus status : {TransferStatus::pending, TransferStatus::accepted, TransferStatus::rejected,
                                  TransferStatus::transferring, TransferStatus::reconnecting,
                                  TransferStatus::completed, TransferStatus::error})
        if (transferStatusName(status) == name)
            return status;
    return std::nullopt;
}

// A text member no longer than `maxBytes`; `required`: it must be there.
std::optional<QString> boundedText(const boost::json::object &o, boost::json::string_view key, qsizetype maxBytes,
                                   QString &why)
{
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_string()) {
        why = QStringLiteral("%1 is missing or not a string").arg(json::qstr(key));
        return std::nullopt;
    }
    // The limit counts the UTF-8 bytes of the JSON string before conversion, and a string of
    // exactly `maxBytes` is accepted.
    if (it->value().get_string().size() > std::size_t(maxBytes)) {
        why = QStringLiteral("%1 longer than %2 bytes").arg(json::qstr(key)).arg(maxBytes);
        return std::nullopt;
    }
    return json::qstr(it->value().get_string());
}

// A file's fields are checked in a fixed order, and the first failure sets `why`. Sending files
// ignore partPath and received; receiving files must carry received.
std::optional<JournalFile> decodeFile(const boost::json::value &value, TransferDirection direction, QString &why)
{
    if (!value.is_object()) {
        why = QStringLiteral("a file is not an object");
        return std::nullopt;
    }
    const boost::json::object &o = value.get_object();
    // The length bounds are applied here, before fromMeta reads the same members.
    if (!boundedText(o, "fileId", wire::kMaxIdBytes, why) || !boundedText(o, "fileName", wire::kMaxFileNameBytes, why))
        return std::nullopt;
    // relativePath is optional, and its bound applies only when it is present.
    if (o.contains("relativePath") && !boundedText(o, "relativePath", wire::kMaxRelativePathBytes, why))
        return std::nullopt;
    JournalFile file;
    try {
        // fromMeta reports bad meta by throwing TransferMetaError, which is turned into a refusal
        // carrying its message.
        file.meta = TransferFile::fromMeta(o);
    } catch (const TransferMetaError &e) {
        why = e.message();
        return std::nullopt;
    }
    if (file.meta.fileSize < 0) {
        why = QStringLiteral("negative fileSize");
        return std::nullopt;
    }
    const auto statusText = boundedText(o, "status", 32, why);
    const auto status = statusText ? statusFromName(*statusText) : std::nullopt;
    // This also overwrites the reason from boundedText, so a missing or over-long status reports
    // "unknown status" too.
    if (!status) {
        why = QStringLiteral("unknown status");
        return std::nullopt;
    }
    file.meta.status = *status;
    // For a sending file, localPath is optional and is bounded only when present.
    if (direction == TransferDirection::send) {
        if (o.contains("localPath")) {
            const auto source = boundedText(o, "localPath", kMaxPathBytes, why);
            if (!source)
                return std::nullopt;
            file.meta.localPath = *source;
        }
        return file;
    }
    if (o.contains("partPath")) {
        const auto part = boundedText(o, "partPath", kMaxPathBytes, why);
        if (!part)
            return std::nullopt;
        file.partPath = *part;
    }
    auto received = o.find("received");
    // Only a JSON integer held as int64 and not negative passes. 12.0, which parses as a double,
    // is refused, as is a number too large for int64.
    if (received == o.end() || !received->value().is_int64() || received->value().get_int64() < 0) {
        why = QStringLiteral("received is missing or not a count");
        return std::nullopt;
    }
    file.received = received->value().get_int64();
    return file;
}

// The three texts are all read before the check, and each failure overwrites `why`. With both
// transferId and peer missing, the reason names peer.
std::optional<JournalEntry> decodeEntry(const boost::json::value &value, QString &why)
{
    if (!value.is_object()) {
        why = QStringLiteral("an entry is not an object");
        return std::nullopt;
    }
    const boost::json::object &o = value.get_object();
    JournalEntry entry;
    const auto transferId = boundedText(o, "transferId", wire::kMaxIdBytes, why);
    const auto direction = boundedText(o, "direction", 16, why);
    const auto peer = boundedText(o, "peer", wire::kMaxIdBytes, why);
    if (!transferId || !direction || !peer)
        return std::nullopt;
    // Only the exact names written by directionName are accepted.
    if (*direction != QLatin1String("send") && *direction != QLatin1String("receive")) {
        why = QStringLiteral("unknown direction");
        return std::nullopt;
    }
    entry.transferId = *transferId;
    entry.direction = *direction == QLatin1String("send") ? TransferDirection::send : TransferDirection::receive;
    entry.peer = *peer;
    auto files = o.find("files");
    // An entry needs between 1 and kMaxFilesPerRequest files; an empty list is refused like a
    // missing one.
    if (files == o.end() || !files->value().is_array() || files->value().get_array().empty()
        || files->value().get_array().size() > std::size_t(wire::kMaxFilesPerRequest)) {
        why = QStringLiteral("files missing, empty or more than %1").arg(wire::kMaxFilesPerRequest);
        return std::nullopt;
    }
    // One bad file refuses the whole entry; repeated fileIds are not checked here.
    for (const boost::json::value &f : files->value().get_array()) {
        auto file = decodeFile(f, entry.direction, why);
        if (!file)
            return std::nullopt;
        entry.files.append(std::move(*file));
    }
    return entry;
}

} // namespace

TransferJournal::TransferJournal(QString dataFolder, int maxEntries, std::chrono::milliseconds interval,
                                 Snapshot snapshot, QObject *parent)
    : QObject(parent)
    , m_path(QDir(dataFolder).filePath(QString::fromLatin1(kFileName)))
    , m_maxEntries(maxEntries)
    , m_snapshot(std::move(snapshot))
    , m_interval(interval)
{
    // Single-shot, so one pending write serves every changed() call made before it fires.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { writeNow(); });
}

// The trailing newline ends the snapshot, so appended completion lines start on their own line.
// read() takes the first newline as the end of the snapshot, and newlines inside strings are
// escaped by the serializer.
QByteArray TransferJournal::encode(const QList<JournalEntry> &entries)
{
    return encodeSnapshot(entries) + '\n';
}

QByteArray TransferJournal::encodeSnapshot(const QList<JournalEntry> &entries)
{
    boost::json::array transfers;
    for (const JournalEntry &entry : entries) {
        boost::json::object o;
        o["transferId"] = json::str(entry.transferId);
        o["direction"] = directionName(entry.direction);
        o["peer"] = json::str(entry.peer);
        boost::json::array files;
        for (const JournalFile &file : entry.files) {
            boost::json::object f = file.meta.toMeta();
            f["status"] = json::str(transferStatusName(file.meta.status));
            // Mirrors decodeFile: sending files carry localPath only when it is set. Receiving
            // files carry partPath only when it is non-empty, and received always.
            if (entry.direction == TransferDirection::send) {
                if (file.meta.localPath)
                    f["localPath"] = json::str(*file.meta.localPath);
            } else {
                if (!file.partPath.isEmpty())
                    f["partPath"] = json::str(file.partPath);
                f["received"] = file.received;
            }
            files.push_back(std::move(f));
        }
        o["files"] = std::move(files);
        transfers.push_back(std::move(o));
    }
    boost::json::object root;
    root["version"] = kVersion;
    root["transfers"] = std::move(transfers);
    return json::serialize(root);
}

// Checks run in order: size, JSON object, version, list, count, then each entry. One bad entry or
// a repeated transferId refuses the whole journal.
std::optional<QList<JournalEntry>> TransferJournal::decode(QByteArrayView bytes, int maxEntries, QString &why)
{
    if (bytes.size() > kMaxBytes) {
        why = QStringLiteral("%1 bytes, more than %2").arg(bytes.size()).arg(kMaxBytes);
        return std::nullopt;
    }
    const auto root = json::parseObject(bytes);
    if (!root) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    auto version = root->find("version");
    if (version == root->end() || !version->value().is_int64() || version->value().get_int64() != kVersion) {
        why = QStringLiteral("unknown version");
        return std::nullopt;
    }
    auto transfers = root->find("transfers");
    if (transfers == root->end() || !transfers->value().is_array()) {
        why = QStringLiteral("transfers is missing or not a list");
        return std::nullopt;
    }
    // A negative maxEntries counts as 0, so any non-empty list is then refused.
    if (transfers->value().get_array().size() > std::size_t(std::max(maxEntries, 0))) {
        why = QStringLiteral("%1 entries, more than %2").arg(transfers->value().get_array().size()).arg(maxEntries);
        return std::nullopt;
    }
    QList<JournalEntry> entries;
    QSet<QString> ids;
    for (const boost::json::value &value : transfers->value().get_array()) {
        auto entry = decodeEntry(value, why);
        if (!entry)
            return std::nullopt;
        if (ids.contains(entry->transferId)) {
            why = QStringLiteral("transfer listed twice: ") + entry->transferId;
            return std::nullopt;
        }
        ids.insert(entry->transferId);
        entries.append(std::move(*entry));
    }
    return entries;
}

QList<JournalEntry> TransferJournal::read()
{
    QFile file(m_path);
    // A missing file is a known empty journal. Afterwards fileCompleted() still only schedules a
    // whole write, because `m_written` is empty.
    if (!file.exists()) {
        m_written.clear();
        m_known = true;
        return {};
    }
    const qint64 size = file.size();
    if (size > kMaxBytes) {
        moveAside(QStringLiteral("%1 bytes, more than %2").arg(size).arg(kMaxBytes));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(file.errorString());
        return {};
    }
    // Reads at most one byte past the limit, in case the file grew after its size was taken.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    file.close();
    // The whole journal as last written, then the files completed since, one line each.
    const qsizetype end = bytes.indexOf('\n');
    // Without a newline, the whole file is taken as the snapshot and no appended lines follow.
    const QByteArrayView snapshot = end < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(end);
    QString why;
    auto entries = decode(snapshot, m_maxEntries, why);
    if (!entries) {
        moveAside(why);
        return {};
    }
    // Built once, so each appended line finds its file by two lookups. For example, entry "t1"
    // with files "a" and "b" gives files["t1"] = {a→0, b→1}.
    QHash<QString, QHash<QString, qsizetype>> files; // transferId → fileId → index
    for (qsizetype i = 0; i < entries->size(); ++i)
        for (qsizetype j = 0; j < (*entries)[i].files.size(); ++j)
            files[(*entries)[i].transferId].insert((*entries)[i].files[j].meta.fileId, j);
    qsizetype at = end < 0 ? bytes.size() : end + 1;
    while (at < bytes.size()) {
        qsizetype lineEnd = bytes.indexOf('\n', at);
        // A final line without its newline counts as unreadable. A process killed mid-append can
        // leave `{"transferId":"t1` with no newline, and that fragment and anything after it are
        // dropped.
        const auto record = lineEnd < 0 ? std::nullopt : json::parseObject(QByteArrayView(bytes).sliced(at, lineEnd - at));
        const auto transferId = record ? json::text(*record, "transferId") : std::nullopt;
        const auto fileId = record ? json::text(*record, "fileId") : std::nullopt;
        if (!transferId || !fileId) {
            // A line cut short by the end of the process, or damage: what follows is not trusted.
            logFailure(lcTransfer(), "転送ジャーナルの末尾の読めない記録を無視しました: ",
                       QStringLiteral("%1 bytes of %2").arg(bytes.size() - at).arg(m_path));
            break;
        }
        // A line naming an unknown transfer or file changes nothing. A known one marks that file
        // completed, whatever status the snapshot gave it.
        for (qsizetype i = 0; i < entries->size(); ++i) {
            if ((*entries)[i].transferId == *transferId && files[*transferId].contains(*fileId))
                (*entries)[i].files[files[*transferId].value(*fileId)].meta.status = TransferStatus::completed;
        }
        at = lineEnd + 1;
    }
    // `m_written` holds the appended lines too. The next encode() then differs from it, so
    // writeNow() rewrites the file and folds those lines into a new snapshot.
    m_written = bytes;
    m_known = true;
    return *entries;
}

void TransferJournal::fileCompleted(const QString &transferId, const QString &fileId)
{
    // Only onto a journal this object wrote or read; otherwise the next write carries it.
    if (!m_known || m_written.isEmpty()) {
        changed();
        return;
    }
    // Opened once and kept open until writeNow() closes it. Unbuffered, so each line goes to the
    // operating system when written.
    if (!m_tail.isOpen()) {
        m_tail.setFileName(m_path);
        if (!m_tail.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            changed();
            return;
        }
    }
    boost::json::object record;
    record["transferId"] = json::str(transferId);
    record["fileId"] = json::str(fileId);
    record["status"] = json::str(transferStatusName(TransferStatus::completed));
    const QByteArray line = json::serialize(record) + '\n';
    // No sync: a process that ends keeps what it wrote; the next whole write is synced.
    if (m_tail.write(line) != line.size()) {
        m_tail.close();
        m_known = false;
    }
    m_written += line;
    // The whole write still follows, so the appended line lives only until the next snapshot.
    changed();
}

void TransferJournal::moveAside(const QString &why)
{
    const QString aside = m_path + QString::fromLatin1(kDamagedSuffix);
    // QFile::rename does not overwrite, so an older ".damaged" file is removed first.
    QFile::remove(aside);
    const bool moved = QFile::rename(m_path, aside);
    logFailure(lcTransfer(), "転送ジャーナルを読めないため退避しました: ",
               QStringLiteral("%1 (%2 → %3)").arg(why, m_path, moved ? aside : QStringLiteral("-")));
    // If the file cannot be moved, it is deleted so that the next start does not refuse it again.
    // Clearing `m_known` keeps the next writeNow() from skipping.
    if (!moved && !QFile::remove(m_path))
        logFailure(lcTransfer(), "転送ジャーナルの削除に失敗しました: ", m_path);
    m_known = false;
}

void TransferJournal::changed()
{
    // A large journal is written less often: its writes take at most a tenth of the time.
    if (!m_timer.isActive())
        m_timer.start(std::max(m_interval, 10 * m_lastCost));
}

bool TransferJournal::writeNow()
{
    // The tail is closed before the file is replaced, so no later append lands in the replaced
    // file.
    m_timer.stop();
    m_tail.close(); // the appended lines are folded into this write
    QElapsedTimer cost;
    cost.start();
    // Records the cost on every return path, including the unchanged-journal early return.
    const auto measured = qScopeGuard([&] { m_lastCost = std::chrono::milliseconds(cost.elapsed()); });
    QList<JournalEntry> entries = m_snapshot ? m_snapshot() : QList<JournalEntry>();
    // Keeps the first `m_maxEntries` entries of the snapshot.
    if (entries.size() > m_maxEntries)
        entries.resize(std::max(m_maxEntries, 0));
    QByteArray bytes = entries.isEmpty() ? QByteArray() : encode(entries);
    if (bytes.size() > kMaxBytes) {
        // Drops entries from the end until the text fits. If none fit, `entries` ends empty and
        // the file is removed below.
        while (!entries.isEmpty() && bytes.size() > kMaxBytes) {
            entries.removeLast();
            bytes = encode(entries);
        }
        logFailure(lcTransfer(), "転送ジャーナルが大きすぎるため一部の転送を記録しません: ", m_path);
    }
    // Skipped only when the file is known to hold exactly these bytes already.
    if (m_known && bytes == m_written)
        return true;
    // With nothing unfinished, the file is removed rather than written empty, and a missing file
    // reads as no entries.
    if (entries.isEmpty()) {
        if (QFile::exists(m_path) && !QFile::remove(m_path)) {
            logFailure(lcTransfer(), "転送ジャーナルの書き込みに失敗しました: ", m_path);
            m_known = false;
            return false;
        }
        m_written.clear();
        m_known = true;
        return true;
    }
    // QSaveFile writes to a temporary file and commit() renames it over the journal, so an
    // interrupted write leaves the previous journal whole. Read and write are allowed to the owner
    // only.
    QSaveFile out(m_path);
    const bool written = out.open(QIODevice::WriteOnly)
        && out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && out.write(bytes) == bytes.size() && out.commit();
    if (!written) {
        logFailure(lcTransfer(), "転送ジャーナルの書き込みに失敗しました: ", out.errorString());
        out.cancelWriting();
        // The journal's content is no longer known, so the next write is not skipped.
        m_known = false;
        return false;
    }
    m_written = bytes;
    m_known = true;
    return true;
}

QString TransferJournal::partName(const QString &transferId, const QString &fileId)
{
    // For example, transferId "t" and fileId "f" give ".t_f.part". removeOrphanParts deletes such
    // a file only when both ids have UUID form.
    return QLatin1Char('.') + transferId + QLatin1Char('_') + fileId + QStringLiteral(".part");
}

QStringList TransferJournal::removeOrphanParts(const QString &saveFolder, const QStringList &folders,
                                               const QSet<QString> &claimed)
{
    static const QRegularExpression partPattern(QStringLiteral(
        "^\\.[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"
        "_[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.part$"));
    QStringList removed;
    // With no save folder, nothing is scanned, not even `folders`.
    if (saveFolder.isEmpty())
        return removed;
    // Breadth first: the save folder itself, then the folders the journal names, then the
    // subfolders, each folder read once.
    std::deque<std::pair<QString, int>> pending{{saveFolder, 0}};
    // Folders named by the journal start at the depth limit, so only their own entries are checked
    // and their subfolders are not entered.
    for (const QString &folder : folders)
        pending.emplace_back(folder, kOrphanScanDepth);
    QSet<QString> visited;
    int entries = 0;
    // One entry budget covers all folders, so a large save folder can leave later folders unread.
    while (!pending.empty() && entries < kOrphanScanEntries) {
        const auto [folder, depth] = pending.front();
        pending.pop_front();
        const QFileInfo folderInfo(folder);
        // A symbolic link to a folder is skipped, and the visited set keys on canonical paths, so
        // a folder reached twice is read once.
        if (folderInfo.isSymLink() || !folderInfo.isDir())
            continue;
        const QString canonicalFolder = IncomingTransfer::canonical(folder);
        if (visited.contains(canonicalFolder))
            continue;
        visited.insert(canonicalFolder);
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext() && entries < kOrphanScanEntries) {
            it.next();
            ++entries;
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            if (info.isDir()) {
                if (depth < kOrphanScanDepth)
                    pending.emplace_back(info.filePath(), depth + 1);
                continue;
            }
            if (!info.isFile() || !partPattern.match(info.fileName()).hasMatch())
                continue;
            const QString path = info.filePath();
            // `claimed` holds canonical paths, so a part is compared by its canonical path, not
            // the path it was found under.
            if (claimed.contains(IncomingTransfer::canonical(path)))
                continue;
            QFile part(path);
            // A part that cannot be removed is logged and left out of the answer.
            if (part.remove()) {
                qCDebug(lcTransfer).noquote() << QStringLiteral("どの転送にも属さない一時ファイル(.part)を削除しました: ") + path;
                removed.append(path);
            } else {
                logFailure(lcTransfer(), "一時ファイル(.part)の削除に失敗しました: ", part.errorString());
            }
        }
    }
    return removed;
}

} // namespace orvanta
