/*
 * TransferHandover is a child of the navigator that holds paths offered from outside until a
 * screen takes them. TransferScreenState drives the send screen. It keeps the targets, the paired
 * devices that are connected, rebuilding them on every device-feed change, along with the
 * selection, the list of files to send, the folder-packing progress and the sending flag. Files
 * come in from the choosers, from drops and through the handover. Folders are packed into archives
 * by a shared FolderPacker inside coroutines, which hold the screen through a QPointer and check
 * it after every await. Signals tell the view which group of properties to reread.
 */
#include "features/transfer/presentation/transfer_screen_state.h"

#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/folder_packer.h"
#include "features/transfer/data/local_files.h"
#include "features/transfer/data/save_folder_opener.h"
#include "shared/platform/file_chooser.h"
#include "shared/models/format_size.h"
#include "shared/feeds/app_feeds.h"
#include "shared/services/errors.h"
#include "core/routing/navigator.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace orvanta {
namespace {

QString localPathOf(const QUrl &url)
{
    // Non-local URLs become an empty path, which the later steps skip; cleanPath removes "." and
    // ".." segments and doubled separators.
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

} // namespace

// Parented to the navigator, so of() finds it as a direct child and its lifetime follows the
// navigator's.
TransferHandover::TransferHandover(Navigator &navigator) : QObject(&navigator) {}

TransferHandover *TransferHandover::of(Navigator *navigator)
{
    // A null navigator, or one with no handover child, gives null, and the screen then takes no
    // handed-over files.
    return navigator ? navigator->findChild<TransferHandover *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TransferHandover::offer(const QStringList &paths)
{
    // An empty offer is dropped without a signal.
    if (paths.isEmpty())
        return;
    // Offers accumulate, so several that arrive before any screen takes them are all kept.
    m_pending.append(paths);
    Q_EMIT offered();
}

QStringList TransferHandover::takePending()
{
    // The pending list is returned and left empty, so each path is taken only once.
    return std::exchange(m_pending, {});
}

TransferScreenState::TransferScreenState(AppFeeds feeds, FileTransferService &transfers, Navigator &navigator,
                                         SaveFolderOpener *opener, StandardFolders &folders, QObject *parent)
    : QObject(parent), m_feeds(feeds), m_transfers(&transfers), m_navigator(&navigator), m_opener(opener),
      m_packer(std::make_shared<FolderPacker>(folders))
{
    bind();
}

TransferScreenState::~TransferScreenState()
{
    // Ends the wait of a running packing at once; the packing coroutine still holds the packer
    // and finds the screen gone.
    if (m_packer && m_packer->isRunning())
        m_packer->cancelZipping();
}

void TransferScreenState::bind()
{
    connect(m_packer.get(), &FolderPacker::progressChanged, this,
            [this](const PackingProgress &progress) { setPackingProgress(progress); });
    connect(m_feeds.pairedDevices, &FeedBase::changed, this, &TransferScreenState::rebuildTargets);
    connect(m_feeds.connectedPeers, &FeedBase::changed, this, &TransferScreenState::rebuildTargets);
    rebuildTargets();
    // Files handed over from outside: those waiting now, and those that come while shown.
    if (TransferHandover *handover = TransferHandover::of(m_navigator)) {
        // The newest screen claims the handover; the check in the lambda stops an older screen
        // that is still connected from taking files meant for it.
        handover->setScreen(this);
        connect(handover, &TransferHandover::offered, this, [this, handover] {
            if (handover->screen() == this)
                addPaths(handover->takePending());
        });
        // Paths offered before this screen existed are taken now.
        if (handover->hasPending())
            addPaths(handover->takePending());
    }
}

void TransferScreenState::rebuildTargets()
{
    const QStringList connected = m_feeds.connectedPeers->value();
    m_targets.clear();
    m_anyPaired = false;
    for (const DevicePtr &device : m_feeds.pairedDevices->value()) {
        // Set by any non-null paired device, connected or not; noTargetText uses it to choose
        // between "waiting for reconnect" and "pair first".
        m_anyPaired = m_anyPaired || device;
        if (device && connected.contains(device->deviceId))
            m_targets.append(device);
    }
    // A device that is no longer a target leaves the selection.
    const QStringList ids = targetIds();
    // Pruning keeps the selection a subset of the target ids, which the count test in allChipLabel
    // and toggleAll relies on.
    m_selected.removeIf([&ids](const QString &id) { return !ids.contains(id); });
    Q_EMIT targetsChanged();
    Q_EMIT sendChanged();
}

QStringList TransferScreenState::targetIds() const
{
    QStringList ids;
    for (const DevicePtr &device : m_targets)
        ids.append(device->deviceId);
    return ids;
}

QVariantList TransferScreenState::targets() const
{
    QVariantList rows;
    for (const DevicePtr &device : m_targets) {
        rows.append(QVariantMap{{QStringLiteral("deviceId"), device->deviceId},
                                {QStringLiteral("deviceName"), deviceLabel(*device, m_targets)},
                                {QStringLiteral("selected"), m_selected.contains(device->deviceId)}});
    }
    return rows;
}

QString TransferScreenState::noTargetText() const
{
    return m_anyPaired ? QStringLiteral("ペアリング済みのデバイスは接続されていません（再接続を待っています）")
                       : QStringLiteral("接続中のデバイスがありません。先にペアリングしてください。");
}

QString TransferScreenState::allChipLabel() const
{
    // Because the selection holds only target ids without duplicates, equal counts mean every
    // target is selected.
    const bool all = !m_targets.isEmpty() && m_selected.size() == m_targets.size();
    return all ? QStringLiteral("全解除") : QStringLiteral("全選択");
}

void TransferScreenState::toggleTarget(const QString &deviceId)
{
    // An id that is neither selected nor a target returns without emitting anything.
    if (m_selected.contains(deviceId))
        m_selected.removeAll(deviceId);
    else if (targetIds().contains(deviceId))
        m_selected.append(deviceId);
    else
        return;
    Q_EMIT targetsChanged();
    Q_EMIT sendChanged();
}

void TransferScreenState::toggleAll()
{
    // When every target is selected, including when both lists are empty, the selection is
    // cleared; otherwise the missing targets are added.
    if (m_selected.size() == m_targets.size()) {
        m_selected.clear();
    } else {
        for (const QString &id : targetIds()) {
            if (!m_selected.contains(id))
                m_selected.append(id);
        }
    }
    Q_EMIT targetsChanged();
    Q_EMIT sendChanged();
}

QVariantList TransferScreenState::files() const
{
    QVariantList rows;
    for (const TransferFilePtr &file : m_files) {
        rows.append(QVariantMap{{QStringLiteral("fileName"), file->fileName},
                                {QStringLiteral("sizeText"), formatSize(file->fileSize)}});
    }
    return rows;
}

QString TransferScreenState::totalText() const
{
    qint64 total = 0;
    for (const TransferFilePtr &file : m_files)
        total += file->fileSize;
    return QStringLiteral("合計: ") + formatSize(total);
}

void TransferScreenState::setDragging(bool dragging)
{
    // An unchanged value emits nothing.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    Q_EMIT draggingChanged();
}

void TransferScreenState::setSending(bool sending)
{
    m_sending = sending;
    Q_EMIT busyChanged();
    Q_EMIT sendChanged();
}

void TransferScreenState::setZipping(bool zipping)
{
    m_zipping = zipping;
    // Both starting and ending a packing clear the shown progress.
    setPackingProgress(std::nullopt); // each packing starts from its own walk
    Q_EMIT busyChanged();
}

void TransferScreenState::setPackingProgress(const std::optional<PackingProgress> &progress)
{
    // Clearing progress that is already clear emits nothing.
    if (!progress && !m_packing)
        return;
    m_packing = progress;
    Q_EMIT packingChanged();
}

QString TransferScreenState::packingText() const
{
    if (!m_packing)
        return QString();
    // E.g. "3 / 10 ファイル・" followed by the formatted bytes done and total.
    return QStringLiteral("%1 / %2 ファイル・%3 / %4")
        .arg(m_packing->filesDone)
        .arg(m_packing->filesTotal)
        .arg(formatSize(m_packing->bytesDone), formatSize(m_packing->bytesTotal));
}

double TransferScreenState::packingFraction() const
{
    if (!m_packing)
        return -1.0;
    // Returns -1 when nothing is packing. With no byte total it falls back to the file count, e.g.
    // 3 of 4 files gives 0.75, or 0 when there are no files either.
    if (m_packing->bytesTotal <= 0)
        return m_packing->filesTotal > 0 ? double(m_packing->filesDone) / m_packing->filesTotal : 0.0;
    return double(m_packing->bytesDone) / double(m_packing->bytesTotal);
}

QString TransferScreenState::sendLabel() const
{
    if (m_sending)
        return QStringLiteral("送信中...");
    // Two or more targets read e.g. "2 台へ一斉送信".
    if (m_selected.size() >= 2)
        return QStringLiteral("%1 台へ一斉送信").arg(m_selected.size());
    return QStringLiteral("送信");
}

bool TransferScreenState::sendEnabled() const
{
    // This matches the guard in send(), apart from the service check.
    return !m_sending && !m_files.isEmpty() && !m_selected.isEmpty();
}

QString TransferScreenState::mimeFor(const QString &extension)
{
    return mimeTypeForExtension(extension);
}

void TransferScreenState::appendFiles(const QList<TransferFilePtr> &files)
{
    if (files.isEmpty())
        return;
    m_files.append(files);
    Q_EMIT filesChanged();
    Q_EMIT sendChanged();
}

void TransferScreenState::removeFile(int index)
{
    if (index < 0 || index >= m_files.size())
        return;
    m_files.removeAt(index);
    Q_EMIT filesChanged();
    Q_EMIT sendChanged();
}

void TransferScreenState::snack(const QString &text)
{
    if (m_navigator)
        m_navigator->showNotice(text);
}

void TransferScreenState::addPickedFiles(const QList<QUrl> &urls)
{
    QList<TransferFilePtr> picked;
    for (const QUrl &url : urls) {
        const QString path = localPathOf(url);
        // Non-local URLs are skipped here; the other picked files are still added.
        if (!path.isEmpty())
            picked.append(transferFileFromDisk(path));
    }
    // An empty pick changes nothing, because appendFiles returns on an empty list.
    appendFiles(picked);
}

void TransferScreenState::addPickedFolder(const QUrl &url)
{
    const QString path = localPathOf(url);
    if (!path.isEmpty())
        addPickedFolders({path});
}

void TransferScreenState::addPickedFolders(const QStringList &paths)
{
    // Without a packer nothing is packed and no notice is shown.
    if (paths.isEmpty() || !m_packer)
        return;
    // Set before the coroutine starts, so the screen reads as busy at once.
    setZipping(true);
    spawn([](QPointer<TransferScreenState> self, std::shared_ptr<FolderPacker> packer,
             QStringList folders) -> QCoro::Task<void> {
        // With several folders each notice names its folder.
        const bool several = folders.size() > 1;
        for (const QString &folder : folders) {
            // A destroyed screen ends the loop; the shared_ptr captured by the coroutine keeps the
            // packer alive until it returns.
            if (!self)
                co_return;
            self->setZipping(true); // each folder's progress starts from its own walk
            const PackedFolder packed = co_await packFolderForSending(*packer, folder, QStringLiteral("pickFolder"));
            if (!self)
                co_return;
            const QString name = QFileInfo(folder).fileName();
            if (!packed.error.isEmpty()) {
                self->snack(several ? QStringLiteral("フォルダの読み込みに失敗しました: %1 (%2)").arg(name, packed.error)
                                    : QStringLiteral("フォルダの読み込みに失敗しました: ") + packed.error);
            } else if (packed.archive) {
                // The archive record is copied into a new shared TransferFile of its own.
                self->appendFiles({std::make_shared<TransferFile>(*packed.archive)});
            } else if (packer->isCancelled()) {
                break; // the cancel stops the folders still waiting too
            } else {
                // No error, no archive and no cancel means the folder had nothing to pack.
                self->snack(several ? QStringLiteral("フォルダ内にファイルがありません: ") + name
                                    : QStringLiteral("フォルダ内にファイルがありません"));
            }
        }
        if (self)
            self->setZipping(false);
    }(this, m_packer, paths));
}

void TransferScreenState::pickFiles()
{
    // Without a chooser, or while a dialog is already open, the call does nothing.
    if (!m_chooser || m_choosing)
        return;
    m_choosing = true;
    spawn([](QPointer<TransferScreenState> self, FileChooser *chooser) -> QCoro::Task<void> {
        QStringList chosen;
        try {
            chosen = co_await chooser->chooseFiles(QStringLiteral("ファイルを選択"));
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "ファイルを選択できませんでした: ", e);
        }
        if (!self)
            co_return;
        // If the dialog throws, `chosen` stays empty, so the flag is cleared and nothing is added.
        self->m_choosing = false;
        QList<QUrl> urls;
        for (const QString &path : chosen)
            urls.append(QUrl::fromLocalFile(path));
        self->addPickedFiles(urls);
    }(this, m_chooser));
}

void TransferScreenState::pickFolders()
{
    // Folders are also refused while a packing runs.
    if (!m_chooser || m_choosing || m_zipping)
        return;
    m_choosing = true;
    spawn([](QPointer<TransferScreenState> self, FileChooser *chooser) -> QCoro::Task<void> {
        QStringList chosen;
        try {
            chosen = co_await chooser->chooseFolders(QStringLiteral("フォルダを選択"), true);
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "ファイルを選択できませんでした: ", e);
        }
        if (!self)
            co_return;
        self->m_choosing = false;
        QStringList folders;
        for (const QString &path : chosen) {
            if (!path.isEmpty())
                folders.append(QDir::cleanPath(path));
        }
        self->addPickedFolders(folders);
    }(this, m_chooser));
}

void TransferScreenState::handleDropped(const QList<QUrl> &urls)
{
    QStringList paths;
    // Non-local URLs become empty strings, which addLocalPaths skips; a drop made only of those
    // ends in the "not found" notice.
    for (const QUrl &url : urls)
        paths.append(localPathOf(url));
    addLocalPaths(paths, QStringLiteral("dropped"));
}

void TransferScreenState::addPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QStringList cleaned;
    // Empty entries stay empty, so addLocalPaths skips them.
    for (const QString &path : paths)
        cleaned.append(path.isEmpty() ? QString() : QDir::cleanPath(path));
    addLocalPaths(cleaned, QStringLiteral("handedOver"));
}

void TransferScreenState::addLocalPaths(const QStringList &paths, const QString &source)
{
    spawn([](QPointer<TransferScreenState> self, std::shared_ptr<FolderPacker> packer, QStringList paths,
             QString source) -> QCoro::Task<void> {
        QList<TransferFilePtr> added;
        // Paths are handled one at a time, so folders are packed one after another in the given
        // order.
        for (const QString &path : paths) {
            if (!self)
                co_return;
            const QFileInfo info(path);
            // Missing paths are skipped without their own notice; only a drop or handover that
            // adds nothing at all gets a notice.
            if (path.isEmpty() || !info.exists())
                continue;
            if (info.isDir()) {
                // Each folder starts and ends its own packing, so the progress restarts for each
                // one.
                self->setZipping(true);
                const PackedFolder packed = co_await packFolderForSending(*packer, path, source);
                if (!packed.error.isEmpty()) {
                    if (self)
                        self->snack(QStringLiteral("フォルダの読み込みに失敗しました: %1 (%2)").arg(info.fileName(), packed.error));
                } else if (packed.archive) {
                    // Files and archives are collected and appended together at the end, in one
                    // filesChanged.
                    added.append(std::make_shared<TransferFile>(*packed.archive));
                }
                if (self)
                    self->setZipping(false);
            } else if (info.isFile()) {
                added.append(transferFileFromDisk(path));
            }
        }
        if (!self)
            co_return;
        if (added.isEmpty())
            self->snack(QStringLiteral("ファイルが見つかりませんでした"));
        else
            self->appendFiles(added);
    }(this, m_packer, paths, source));
}

void TransferScreenState::cancelZipping()
{
    if (m_packer)
        m_packer->cancelZipping();
    // The notice shows even when nothing was packing.
    snack(QStringLiteral("キャンセルしました"));
}

void TransferScreenState::send()
{
    if (m_selected.isEmpty() || m_files.isEmpty() || m_sending || !m_transfers)
        return;
    // The flag is set before the coroutine starts, so a second press is refused by the guard
    // above.
    setSending(true);
    // Every send travels with fresh copies, so the list's records stay pending and a second
    // press after a failed transfer offers every file again.
    QList<TransferFilePtr> copies;
    for (const TransferFilePtr &file : m_files)
        copies.append(std::make_shared<TransferFile>(file->clone(newTransferFileId())));
    // The targets are the selection at the moment of the press; later changes to the selection do
    // not affect this send.
    spawn([](QPointer<TransferScreenState> self, FileTransferService *transfers, QStringList targets,
             QList<TransferFilePtr> files) -> QCoro::Task<void> {
        QString notice;
        bool emptyList = false;
        try {
            if (targets.size() == 1) {
                const bool sent = co_await transfers->sendFiles(targets.first(), files);
                notice = sent ? QStringLiteral("送信が完了しました") : QStringLiteral("送信できませんでした（相手が拒否、または切断）");
                emptyList = sent;
            } else {
                const auto answers = co_await transfers->sendFilesToMany(targets, files);
                int yes = 0;
                for (const auto &answer : answers)
                    yes += answer.second ? 1 : 0;
                // E.g. 3 targets with 2 accepting gives "3 台中 2 台へ送信完了".
                notice = QStringLiteral("%1 台中 %2 台へ送信完了").arg(answers.size()).arg(yes);
                // The list is cleared if at least one target accepted the files.
                emptyList = yes > 0;
            }
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "ファイルの送信に失敗しました: ", e);
            // On an exception the list is kept, so the same files can be offered again.
            notice = QStringLiteral("送信できませんでした（相手が拒否、または切断）");
        }
        if (!self)
            co_return;
        self->setSending(false);
        self->snack(notice);
        if (emptyList) {
            // Only the screen's records are cleared; the copies went to the service.
            self->m_files.clear();
            Q_EMIT self->filesChanged();
            Q_EMIT self->sendChanged();
        }
    }(this, m_transfers, m_selected, copies));
}

void TransferScreenState::openSaveFolder()
{
    if (!m_transfers)
        return;
    // Said at once: the file manager may take seconds to appear, or to fail.
    snack(QStringLiteral("保存先を開いています…"));
    spawn([](QPointer<TransferScreenState> self, FileTransferService *transfers,
             SaveFolderOpener *opener) -> QCoro::Task<void> {
        QString dir;
        bool opened = false;
        try {
            dir = co_await transfers->saveDir();
            // Without an opener, `opened` stays false and the failure notice shows the folder
            // path.
            if (opener)
                opened = co_await opener->open(dir);
        } catch (const std::exception &e) {
            logFailure(lcTransfer(), "保存先を開けませんでした: ", e);
        }
        // If saveDir threw, `dir` is empty and the notice names no folder.
        if (!opened && self)
            self->snack(QStringLiteral("フォルダを開けませんでした\n保存先: ") + dir);
    }(this, m_transfers, m_opener));
}

} // namespace orvanta
