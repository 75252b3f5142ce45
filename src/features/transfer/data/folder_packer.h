#pragma once

#include "shared/models/transfer_file.h"
#include "shared/services/async.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace orvanta {

class StandardFolders;

// How far a packing has come: files whose data is in the archive, and their bytes, of all the
// files found in the folder.
struct PackingProgress {
    int filesDone = 0;
    int filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
};

// The one reply of a packing worker.
struct ZipFolderResult {
    std::optional<QString> archivePath; // none when no file could be packed
    qint64 archiveSize = 0;
    QStringList readErrors; // "<file path>: <error>", one per unreadable file
};

// Packs a folder into a ZIP archive on a worker thread, streaming the archive to a file of its
// own ("<temp>/orvanta-pack-XXXXXX/<folder name>.zip"), so memory stays bounded whatever the
// folder's size. The worker compresses slices of the files on every core (DeflatePipeline) and
// writes them in order. Lives on the event loop's thread; the worker shares only its cancel flag
// with it and replies once through a queued call. At most one packing runs at a time; a packer
// destroyed while one runs cancels it. Archives go to the platform's temporary folder; the
// folder-packing log to HOME, or to the platform's home folder when HOME is not set (usual on
// Windows). `folders` is not owned and must outlive the packer.
class FolderPacker : public QObject {
    Q_OBJECT
public:
    explicit FolderPacker(StandardFolders &folders, QObject *parent = nullptr);
    ~FolderPacker() override;

    // Packs the folder and answers the archive as one "application/zip" file, or none when it
    // was cancelled or held no readable file. Files are entries "<folder name>/<path>"; an empty
    // subfolder is an entry "<folder name>/<path>/" of its own. Unreadable files are logged ("zipFolder:readFile").
    // Fails (Error) when the folder cannot be walked or the archive cannot be written.
    QCoro::Task<std::optional<TransferFile>> zipFolder(QString folderPath);

    // Runs the worker and answers its reply, or none on cancel.
    QCoro::Task<std::optional<ZipFolderResult>> runWorker(QString folderPath);

    // The user's cancel: sets the cancelled flag and stops a running worker at once.
    void cancelZipping();
    bool isCancelled() const { return m_cancelled; }
    bool isRunning() const { return m_job != nullptr; }

    // Appends one line to the folder-packing log; never fails.
    QCoro::Task<void> logFolderError(QString source, QString path, QString error);
    QString folderErrorLogPath() const;

    // "yyyy-MM-dd HH:mm:ss.mmm", with microseconds appended when they are not zero.
    static QString logTimestamp();

Q_SIGNALS:
    // Files and bytes packed so far: once the folder is walked, then at most every 100 ms and
    // at the end (from the worker, delivered queued).
    void progressChanged(orvanta::PackingProgress progress);

private:
    struct Job;

    StandardFolders &m_folders;
    bool m_cancelled = false;
    std::shared_ptr<Job> m_job;
};

} // namespace orvanta
