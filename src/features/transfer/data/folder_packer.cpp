#include "features/transfer/data/folder_packer.h"

#include "shared/platform/standard_folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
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

// Shared between the worker and libzip's callbacks, on the worker thread only (plus the flag).
struct ZipCallbacks {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(double)> progress;
    double lastReported = -1.0;
};

int cancelCallback(zip_t *, void *state)
{
    return static_cast<ZipCallbacks *>(state)->cancel->load() ? 1 : 0;
}

void progressCallback(zip_t *, double fraction, void *state)
{
    auto *callbacks = static_cast<ZipCallbacks *>(state);
    if (fraction - callbacks->lastReported >= 0.01 || fraction >= 1.0) {
        callbacks->lastReported = fraction;
        callbacks->progress(fraction);
    }
}

// zlib's default level (libzip would otherwise pick 9, several times slower for little gain).
constexpr zip_uint32_t kDeflateLevel = 6;

zip_source_t *fileSource(zip_t *archive, const QString &path)
{
#ifdef Q_OS_WIN
    return zip_source_win32w(archive, reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), 0, -1);
#else
    return zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
#endif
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

// The worker's whole job. Runs on its own thread and touches nothing of the caller's but the
// cancel flag; throws Error when the folder cannot be walked or the archive cannot be written.
std::optional<ZipFolderResult> packFolder(const QString &folderPath, const QString &tempFolder,
                                          const std::shared_ptr<std::atomic<bool>> &cancel,
                                          const std::function<void(double)> &progress)
{
    const QString rootName = rootNameOf(folderPath);
    const std::filesystem::path root = nativePath(folderPath);
    ZipFolderResult result;

    // Walk first, so that unreadable files are left out before libzip reads them at close.
    // Symbolic links are not followed: nothing outside the folder ends up in the archive.
    std::vector<std::pair<QString, QString>> entries; // entry name, file path
    try {
        if (!std::filesystem::is_directory(root))
            throw Error(QStringLiteral("not a folder: %1").arg(folderPath));
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (cancel->load())
                return std::nullopt;
            if (it->symlink_status().type() != std::filesystem::file_type::regular)
                continue;
            const QString filePath = qtPath(it->path());
            QFile probe(filePath);
            if (!probe.open(QIODevice::ReadOnly)) {
                result.readErrors.append(filePath + QStringLiteral(": ") + probe.errorString());
                continue;
            }
            QString relative = qtPath(std::filesystem::relative(it->path(), root));
            relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
            entries.emplace_back(rootName + QLatin1Char('/') + relative, filePath);
        }
    } catch (const std::filesystem::filesystem_error &e) {
        throw Error(QString::fromLocal8Bit(e.what()));
    }
    if (entries.empty())
        return result;
    std::sort(entries.begin(), entries.end());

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
    const time_t packedAt = std::time(nullptr);
    for (const auto &[name, path] : entries) {
        zip_source_t *source = fileSource(archive, path);
        if (!source)
            failWith(path);
        const QByteArray utf8Name = name.toUtf8();
        const zip_int64_t index = zip_file_add(archive, utf8Name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            failWith(path);
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) < 0
            || zip_file_set_mtime(archive, zip_uint64_t(index), packedAt, 0) < 0)
            failWith(path);
    }
    ZipCallbacks callbacks{cancel, progress};
    zip_register_cancel_callback_with_state(archive, cancelCallback, nullptr, &callbacks);
    zip_register_progress_callback_with_state(archive, 0.001, progressCallback, nullptr, &callbacks);
    // libzip streams every entry from its file into a temporary file beside the archive and
    // renames it at the end; on a failure or a cancel that temporary file is removed.
    if (zip_close(archive) < 0) {
        if (cancel->load()) {
            zip_discard(archive);
            return std::nullopt; // workDir removes itself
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
    auto progress = [weakJob, self](double fraction) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weakJob, self, fraction]() {
            auto job = weakJob.lock();
            if (job && !job->cancel->load() && self)
                Q_EMIT self->progressChanged(fraction);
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
        logFailure("フォルダエラーログファイルへの書き込みに失敗しました: ", file.errorString());
        co_return;
    }
    const QByteArray bytes = line.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        logFailure("フォルダエラーログファイルへの書き込みに失敗しました: ", file.errorString());
    co_return;
}

} // namespace orvanta
