#pragma once

#include "features/transfer/data/folder_packer.h"
#include "shared/feeds/app_feeds.h"
#include "shared/models/device.h"
#include "shared/models/transfer_file.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvanta {

class FileTransferService;
class FileChooser;
class Navigator;
class SaveFolderOpener;
class StandardFolders;

class TransferScreenState;

// Files and folders handed to the transfer screen from outside the window (the program started
// again with files): kept until a transfer screen takes them; a screen that is shown takes them
// at once, one made later takes them when it is made. One per navigator, as its child, so every
// transfer screen finds it through the navigator it is given. Event loop thread only.
class TransferHandover : public QObject {
    Q_OBJECT
public:
    explicit TransferHandover(Navigator &navigator);

    // The navigator's hand-over, if it has one.
    static TransferHandover *of(Navigator *navigator);

    // Absolute paths of files and folders to choose; folders are packed as when dropped.
    void offer(const QStringList &paths);
    QStringList takePending();
    bool hasPending() const { return !m_pending.isEmpty(); }
    // The transfer screen made last that is still shown, if any.
    TransferScreenState *screen() const { return m_screen; }
    void setScreen(TransferScreenState *screen) { m_screen = screen; }

Q_SIGNALS:
    void offered();

private:
    QStringList m_pending;
    QPointer<TransferScreenState> m_screen;
};

// Behaviour of the transfer screen: the targets (connected paired devices) and their selection,
// the chosen files (picked, dropped, or folders packed into archives), sending, and opening the
// save folder. Made per screen on the event loop's thread; leaving the screen drops the files
// and the selection and stops a running packing. Work that finishes after the screen closed
// changes nothing and shows nothing. The services, the navigator and the folders are not owned.
class TransferScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's screen factory")
    Q_PROPERTY(QVariantList targets READ targets NOTIFY targetsChanged)
    Q_PROPERTY(bool hasTargets READ hasTargets NOTIFY targetsChanged)
    Q_PROPERTY(QString noTargetText READ noTargetText NOTIFY targetsChanged)
    Q_PROPERTY(bool showAllChip READ showAllChip NOTIFY targetsChanged)
    Q_PROPERTY(QString allChipLabel READ allChipLabel NOTIFY targetsChanged)
    Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY filesChanged)
    Q_PROPERTY(bool sending READ isSending NOTIFY busyChanged)
    Q_PROPERTY(bool zipping READ isZipping NOTIFY busyChanged)
    Q_PROPERTY(QString packingText READ packingText NOTIFY packingChanged)
    Q_PROPERTY(double packingFraction READ packingFraction NOTIFY packingChanged)
    Q_PROPERTY(bool dragging READ isDragging WRITE setDragging NOTIFY draggingChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY sendChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY sendChanged)
public:
    TransferScreenState(AppFeeds feeds, FileTransferService &transfers, Navigator &navigator,
                        SaveFolderOpener *opener, StandardFolders &folders, QObject *parent = nullptr);
    ~TransferScreenState() override;

    // Connected paired devices in paired-list order: deviceId, deviceName, selected.
    QVariantList targets() const;
    QStringList targetIds() const;
    bool hasTargets() const { return !m_targets.isEmpty(); }
    // The card shown without targets: no paired device at all, or paired ones whose link is
    // down (the connection service is bringing it back).
    QString noTargetText() const;
    bool showAllChip() const { return m_targets.size() > 1; }
    QString allChipLabel() const;
    // Selected device ids in the order they were selected.
    QStringList selectedTargets() const { return m_selected; }

    // One row per chosen file: fileName, sizeText.
    QVariantList files() const;
    const QList<TransferFilePtr> &fileList() const { return m_files; }
    QString totalText() const;

    bool isSending() const { return m_sending; }
    bool isZipping() const { return m_zipping; }
    // While zipping: "<done> / <total> ファイル・<size done> / <size total>", empty until the
    // folder has been walked.
    QString packingText() const;
    // Share of the folder's bytes packed, 0 to 1; -1 until the folder has been walked.
    double packingFraction() const;
    bool isDragging() const { return m_dragging; }
    void setDragging(bool dragging);
    QString sendLabel() const;
    bool sendEnabled() const;

    Q_INVOKABLE void toggleTarget(const QString &deviceId);
    // "全選択" adds every target not yet selected; "全解除" clears the selection.
    Q_INVOKABLE void toggleAll();
    // The files chosen in the file dialog, in the dialog's order (non-local URLs are skipped).
    Q_INVOKABLE void addPickedFiles(const QList<QUrl> &urls);
    // The folder chosen in the folder dialog: packed into one archive.
    Q_INVOKABLE void addPickedFolder(const QUrl &url);
    // The dialogs of "ファイルを選択" and "フォルダを選択" (not owned; none: the buttons do nothing).
    void useFileChooser(FileChooser *chooser) { m_chooser = chooser; }
    // Opens the file dialog; the chosen files are added as addPickedFiles does. The event loop
    // runs on while it is open; a choice that comes after the screen closed is dropped.
    Q_INVOKABLE void pickFiles();
    // Opens the folder dialog (several folders where it allows them); each chosen folder is
    // packed into one archive, one after the other, as addPickedFolder does.
    Q_INVOKABLE void pickFolders();
    // Items dropped onto the drop zone, in drop order.
    Q_INVOKABLE void handleDropped(const QList<QUrl> &urls);
    // Files and folders chosen from outside the screen (local paths), in order: added as dropped
    // items are, folders packed into archives.
    void addPaths(const QStringList &paths);
    Q_INVOKABLE void removeFile(int index);
    Q_INVOKABLE void cancelZipping();
    Q_INVOKABLE void send();
    Q_INVOKABLE void openSaveFolder();

    // Media type by file extension (any case); "application/octet-stream" when unknown.
    static QString mimeFor(const QString &extension);

Q_SIGNALS:
    void targetsChanged();
    void filesChanged();
    void busyChanged();
    void draggingChanged();
    void sendChanged();
    void packingChanged();

private:
    void bind();
    void rebuildTargets();
    void setSending(bool sending);
    void setZipping(bool zipping);
    void setPackingProgress(const std::optional<PackingProgress> &progress);
    void appendFiles(const QList<TransferFilePtr> &files);
    void addPickedFolders(const QStringList &paths);
    // Adds files and packs folders one after the other; `source` names the caller in the log.
    void addLocalPaths(const QStringList &paths, const QString &source);
    void snack(const QString &text);

    AppFeeds m_feeds;
    FileTransferService *m_transfers = nullptr;
    QPointer<Navigator> m_navigator;
    SaveFolderOpener *m_opener = nullptr;
    // Shared with running packings so a packing outlives the screen until it has stopped.
    std::shared_ptr<FolderPacker> m_packer;

    QList<DevicePtr> m_targets;
    bool m_anyPaired = false;
    QStringList m_selected;
    QList<TransferFilePtr> m_files;
    bool m_sending = false;
    bool m_zipping = false;
    std::optional<PackingProgress> m_packing;
    bool m_dragging = false;
    FileChooser *m_chooser = nullptr;
    bool m_choosing = false; // a dialog is open
};

} // namespace orvanta
