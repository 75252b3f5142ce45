#include "features/transfer/data/folder_packer.h"
#include "shared/services/log.h"

#include "features/transfer/data/deflate_pipeline.h"
#include "features/transfer/data/slice_deflater.h"
#include "shared/platform/standard_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace orvanta {

namespace {

// What the worker sends back: a result, a failure text, or nothing when it was cancelled.
struct WorkerReply {
    std::optional<ZipFolderResult> result;
    std::optional<QString> failure;
};

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString qtPath(const std::filesystem::path &path)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

QString rootNameOf(const QString &folderPath)
{
    const QString name = QFileInfo(QDir::cleanPath(folderPath)).fileName();
    return name.isEmpty() ? QStringLiteral("folder") : name;
}

// Throttles the worker's progress reports; on the worker thread only.
class ProgressMeter {
public:
    ProgressMeter(PackingProgress total, std::function<void(PackingProgress)> report)
        : m_progress(total), m_report(std::move(report))
    {
        m_report(m_progress);
        m_lastReport = std::chrono::steady_clock::now();
    }

    void add(qint64 bytes, bool fileDone)
    {
        m_progress.bytesDone += bytes;
        m_progress.filesDone += fileDone ? 1 : 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastReport >= kProgressInterval || m_progress.filesDone == m_progress.filesTotal) {
            m_lastReport = now;
            m_report(m_progress);
        }
    }

private:
    static constexpr auto kProgressInterval = std::chrono::milliseconds(100);
    PackingProgress m_progress;
    std::function<void(PackingProgress)> m_report;
    std::chrono::steady_clock::time_point m_lastReport;
};

// One file found by the walk.
struct PackEntry {
    QString name; // entry name in the archive
    QString path;
    qint64 size = 0;
    std::optional<zip_uint32_t> mode; // POSIX type and permission bits, where the platform has them
};

// Feeds libzip one entry's data, already deflated, from the pipeline; libzip copies it as it
// is and reads the CRC from the final stat. Owned by libzip (freed with ZIP_SOURCE_FREE).
struct EntrySource {
    DeflatePipeline *pipeline = nullptr;
    ProgressMeter *meter = nullptr;
    std::optional<QString> *failure = nullptr; // the first failure of any entry, for the reply
    std::size_t index = 0;
    qint64 size = 0;
    std::optional<zip_uint32_t> mode;
    DeflatedSlice slice;
    std::size_t position = 0;
    bool finished = false;
    uLong crc = crc32(0, nullptr, 0);
    zip_error_t error;

    zip_int64_t read(void *data, zip_uint64_t length)
    {
        while (position == slice.bytes.size()) {
            if (finished) {
                // libzip keeps every source until the archive is closed: let go of the data.
                pipeline->recycle(std::move(slice.bytes));
                slice.bytes = {};
                position = 0;
                return 0;
            }
            std::optional<DeflatedSlice> next;
            try {
                next = pipeline->take();
            } catch (const std::exception &e) {
                if (!*failure)
                    *failure = QString::fromUtf8(e.what());
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            if (!next) {
                zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                return -1;
            }
            if (next->file != index) {
                zip_error_set(&error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            crc = crc32_combine(crc, next->crc, z_off_t(next->inputSize));
            meter->add(next->inputSize, next->last);
            finished = next->last;
            pipeline->recycle(std::move(slice.bytes));
            slice = std::move(*next);
            position = 0;
        }
        const std::size_t n = std::min<std::size_t>(std::size_t(length), slice.bytes.size() - position);
        std::memcpy(data, slice.bytes.data() + position, n);
        position += n;
        return zip_int64_t(n);
    }

    zip_int64_t stat(void *data, zip_uint64_t length)
    {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = zip_uint64_t(size);
        st->comp_method = ZIP_CM_DEFLATE; // deflated already: libzip does not compress again
        st->crc = zip_uint32_t(crc);
        return sizeof(zip_stat_t);
    }

    // As libzip's own file source on POSIX systems reports them.
    zip_int64_t attributes(void *data, zip_uint64_t length)
    {
        if (length < sizeof(zip_file_attributes_t)) {
            zip_error_set(&error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *attributes = static_cast<zip_file_attributes_t *>(data);
        if (mode) {
            attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
            attributes->host_system = ZIP_OPSYS_UNIX;
            attributes->external_file_attributes = (*mode << 16) | ((*mode & 0200) ? 0 : 1);
        }
        return sizeof(zip_file_attributes_t);
    }

    static zip_int64_t callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto *self = static_cast<EntrySource *>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_READ:
            return self->read(data, length);
        case ZIP_SOURCE_STAT:
            return self->stat(data, length);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
            return self->attributes(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

int cancelCallback(zip_t *, void *state)
{
    return static_cast<std::atomic<bool> *>(state)->load() ? 1 : 0;
}

zip_t *openArchive(const QString &path, int *errorCode)
{
#ifdef Q_OS_WIN
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_win32w_create(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0, -1, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_EXCL, &error) : nullptr;
    if (!archive && source)
        zip_source_free(source);
    *errorCode = zip_error_code_zip(&error);
    zip_error_fini(&error);
    return archive;
#else
    return zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, errorCode);
#endif
}

// The subfolders under which no file entry lies, in name order: only these need an entry of
// their own for the archive to hold every folder (an empty folder inside another empty one makes
// the outer one's entry needless).
std::vector<QString> foldersWithoutEntries(const std::vector<PackEntry> &entries, std::vector<QString> folders)
{
    QSet<QString> covered; // every folder that holds an entry, at any depth
    const auto cover = [&covered](const QString &name) {
        for (qsizetype slash = name.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = name.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const QString folder = name.left(slash);
            if (covered.contains(folder))
                break; // its parents were covered with it
            covered.insert(folder);
        }
    };
    for (const PackEntry &entry : entries)
        cover(entry.name);
    // A folder sorts after its parent, so going backwards meets the innermost first.
    std::sort(folders.begin(), folders.end());
    std::vector<QString> empty;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (covered.contains(*it))
            continue;
        empty.push_back(*it);
        cover(*it);
    }
    std::reverse(empty.begin(), empty.end());
    return empty;
}

// The worker's whole job. Runs on its own thread and touches nothing of the caller's but the
// cancel flag; throws Error when the folder cannot be walked or the archive cannot be written.
std::optional<ZipFolderResult> packFolder(const QString &folderPath, const QString &tempFolder,
                                          const std::shared_ptr<std::atomic<bool>> &cancel,
                                          const std::function<void(PackingProgress)> &progress)
{
    const QString rootName = rootNameOf(folderPath);
    const std::filesystem::path root = nativePath(folderPath);
    ZipFolderResult result;

    // Walk first, so that unreadable files are left out before any is read for the archive.
    // Symbolic links are not followed: nothing outside the folder ends up in the archive.
    std::vector<PackEntry> entries;
    std::vector<QString> folders; // subfolder entry names, without the closing "/"
    try {
        if (!std::filesystem::is_directory(root))
            throw Error(QStringLiteral("not a folder: %1").arg(folderPath));
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (cancel->load())
                return std::nullopt;
            const std::filesystem::file_status status = it->symlink_status();
            if (status.type() == std::filesystem::file_type::directory) {
                QString relative = qtPath(std::filesystem::relative(it->path(), root));
                relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
                folders.push_back(rootName + QLatin1Char('/') + relative);
                continue;
            }
            if (status.type() != std::filesystem::file_type::regular)
                continue;
            const QString filePath = qtPath(it->path());
            QFile probe(filePath);
            if (!probe.open(QIODevice::ReadOnly)) {
                result.readErrors.append(filePath + QStringLiteral(": ") + probe.errorString());
                continue;
            }
            QString relative = qtPath(std::filesystem::relative(it->path(), root));
            relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
            PackEntry entry{rootName + QLatin1Char('/') + relative, filePath, probe.size(), std::nullopt};
#ifndef Q_OS_WIN
            entry.mode = 0100000u | (zip_uint32_t(status.permissions()) & 07777u);
#endif
            entries.push_back(std::move(entry));
        }
    } catch (const std::filesystem::filesystem_error &e) {
        throw Error(QString::fromLocal8Bit(e.what()));
    }
    if (entries.empty())
        return result;
    std::sort(entries.begin(), entries.end(),
              [](const PackEntry &a, const PackEntry &b) { return std::tie(a.name, a.path) < std::tie(b.name, b.path); });
    const std::vector<QString> emptyFolders = foldersWithoutEntries(entries, std::move(folders));

    if (!QDir().mkpath(tempFolder))
        throw Error(QStringLiteral("cannot create %1").arg(tempFolder));
    // Each packing writes into a folder of its own, so two folders of the same name never meet.
    QTemporaryDir workDir(QDir(tempFolder).filePath(QStringLiteral("orvanta-pack-XXXXXX")));
    if (!workDir.isValid())
        throw Error(workDir.errorString());
    const QString archivePath = workDir.filePath(rootName + QStringLiteral(".zip"));

    int code = 0;
    zip_t *archive = openArchive(archivePath, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Error(text);
    }
    auto failWith = [&](const QString &what) {
        const QString text = what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw Error(text);
    };

    PackingProgress total;
    std::vector<DeflatePipeline::Input> inputs;
    inputs.reserve(entries.size());
    for (const PackEntry &entry : entries) {
        inputs.push_back({entry.path, entry.size});
        total.bytesTotal += entry.size;
    }
    total.filesTotal = int(entries.size());
    ProgressMeter meter(total, progress);
    // Compression starts on every core at once; libzip takes the slices in order at close.
    DeflatePipeline pipeline(std::move(inputs), cancel, {});
    std::optional<QString> readFailure;

    const time_t packedAt = std::time(nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto *state = new EntrySource;
        state->pipeline = &pipeline;
        state->meter = &meter;
        state->failure = &readFailure;
        state->index = i;
        state->size = entries[i].size;
        state->mode = entries[i].mode;
        zip_error_init(&state->error);
        zip_source_t *source = zip_source_function(archive, &EntrySource::callback, state);
        if (!source) {
            zip_error_fini(&state->error);
            delete state;
            failWith(entries[i].path);
        }
        const QByteArray utf8Name = entries[i].name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, utf8Name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            failWith(entries[i].path);
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, SliceDeflater::kLevel) < 0
            || zip_file_set_mtime(archive, zip_uint64_t(index), packedAt, 0) < 0)
            failWith(entries[i].path);
    }
    // An empty subfolder is kept as an entry of its own, named with a closing "/".
    for (const QString &folder : emptyFolders) {
        const QByteArray utf8Name = (folder + QLatin1Char('/')).toUtf8();
        const zip_int64_t index = zip_dir_add(archive, utf8Name.constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_file_set_mtime(archive, zip_uint64_t(index), packedAt, 0) < 0)
            failWith(folder);
#ifndef Q_OS_WIN
        if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (040755u << 16) | 0x10u) < 0)
            failWith(folder);
#endif
    }
    zip_register_cancel_callback_with_state(archive, cancelCallback, nullptr, cancel.get());
    // libzip writes every entry into a temporary file beside the archive and renames it at the
    // end; on a failure or a cancel that temporary file is removed.
    if (zip_close(archive) < 0) {
        if (cancel->load()) {
            zip_discard(archive);
            return std::nullopt; // workDir removes itself
        }
        if (readFailure) {
            zip_discard(archive);
            throw Error(*readFailure);
        }
        failWith(QStringLiteral("zip"));
    }
    if (cancel->load())
        return std::nullopt;
    workDir.setAutoRemove(false);
    result.archivePath = archivePath;
    result.archiveSize = QFileInfo(archivePath).size();
    return result;
}

} // namespace

struct FolderPacker::Job {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    OneShot<WorkerReply> reply;
};

FolderPacker::FolderPacker(StandardFolders &folders, QObject *parent)
    : QObject(parent)
    , m_folders(folders)
{
}

FolderPacker::~FolderPacker()
{
    if (m_job)
        m_job->cancel->store(true);
}

QCoro::Task<std::optional<ZipFolderResult>> FolderPacker::runWorker(QString folderPath)
{
    if (m_job) { // a second packing replaces the first, which stops
        m_job->cancel->store(true);
        m_job->reply.complete(WorkerReply{});
    }
    auto job = std::make_shared<Job>();
    m_job = job;
    QString tempFolder = m_folders.temp();
    if (tempFolder.isEmpty())
        tempFolder = QDir::tempPath();

    // The reply and the progress come back as queued calls on the application object, which
    // outlives every packer; the job is held weakly so that a stopped packing's reply is
    // dropped (and its archive removed) instead of being read.
    std::weak_ptr<Job> weakJob = job;
    QPointer<FolderPacker> self(this);
    auto deliver = [weakJob](WorkerReply reply) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weakJob, reply = std::move(reply)]() {
            auto job = weakJob.lock();
            if (job && !job->cancel->load() && job->reply.complete(reply))
                return;
            if (reply.result && reply.result->archivePath)
                QDir(QFileInfo(*reply.result->archivePath).absolutePath()).removeRecursively();
        }, Qt::QueuedConnection);
    };
    auto progress = [weakJob, self](PackingProgress done) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weakJob, self, done]() {
            auto job = weakJob.lock();
            if (job && !job->cancel->load() && self)
                Q_EMIT self->progressChanged(done);
        }, Qt::QueuedConnection);
    };
    std::thread([folderPath, tempFolder, cancel = job->cancel, deliver, progress]() {
        WorkerReply reply;
        try {
            reply.result = packFolder(folderPath, tempFolder, cancel, progress);
        } catch (const std::exception &e) {
            reply.failure = QString::fromUtf8(e.what());
        }
        deliver(std::move(reply));
    }).detach();

    const WorkerReply reply = co_await job->reply;
    if (self && m_job == job)
        m_job.reset();
    if (reply.failure)
        throw Error(*reply.failure);
    co_return reply.result;
}

QCoro::Task<std::optional<TransferFile>> FolderPacker::zipFolder(QString folderPath)
{
    m_cancelled = false;
    QPointer<FolderPacker> self(this);
    auto running = runWorker(folderPath);
    const auto result = co_await running;
    if (!self || !result)
        co_return std::nullopt;
    for (const QString &readError : result->readErrors) {
        auto logging = logFolderError(QStringLiteral("zipFolder:readFile"), folderPath, readError);
        co_await logging;
        if (!self)
            co_return std::nullopt;
    }
    if (!result->archivePath)
        co_return std::nullopt;
    co_return TransferFile(QUuid::createUuid().toString(QUuid::WithoutBraces),
                           QFileInfo(*result->archivePath).fileName(), result->archiveSize,
                           QStringLiteral("application/zip"), *result->archivePath);
}

void FolderPacker::cancelZipping()
{
    m_cancelled = true;
    if (auto job = std::exchange(m_job, nullptr)) {
        job->cancel->store(true);
        job->reply.complete(WorkerReply{});
    }
}

QString FolderPacker::folderErrorLogPath() const
{
    QString folder = qEnvironmentVariable("HOME");
    if (folder.isEmpty()) // usual on Windows: the profile folder the platform reports
        folder = m_folders.home();
    return QDir(folder).filePath(QStringLiteral("orvanta_folder_error.log"));
}

QString FolderPacker::logTimestamp()
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const qint64 micros = sinceEpoch.count();
    QString text = QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (micros % 1000 != 0)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

QCoro::Task<void> FolderPacker::logFolderError(QString source, QString path, QString error)
{
    const QString line = QStringLiteral("[%1] source=%2 path=%3 error=%4\n")
                             .arg(logTimestamp(), source, path, error);
    QFile file(folderErrorLogPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        logFailure(lcTransfer(), "フォルダエラーログファイルへの書き込みに失敗しました: ", file.errorString());
        co_return;
    }
    const QByteArray bytes = line.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        logFailure(lcTransfer(), "フォルダエラーログファイルへの書き込みに失敗しました: ", file.errorString());
    co_return;
}

} // namespace orvanta
