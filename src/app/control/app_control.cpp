/*
 * Answers the commands that arrive on the local control socket by turning each into calls on the
 * services the AppRoot supplies. handle() looks up the command's row and calls its member handler;
 * each handler gets the JSON arguments and a ControlReply, through which it streams progress
 * objects and learns when the client has gone, and returns one ControlAnswer. Device arguments are
 * resolved by pick() against paired or nearby candidates, refusing an unknown or ambiguous query
 * with the candidates listed. The handlers reach services through the root's entries, which throw
 * until start-up has finished; openControlEndpoint builds the AppControl and its server and
 * listens on the socket path.
 */
#include "app/control/app_control.h"

#include "app/app_root.h"
#include "app/control/control_commands.h"
#include "app/control/control_socket.h"
#include "app/control/device_match.h"
#include "app/control/send_outcome.h"
#include "app/feed_set.h"
#include "features/clipboard/data/clipboard_sync_service.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/data/qr_payload.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/data/folder_packer.h"
#include "features/transfer/data/local_files.h"
#include "shared/platform/system_clipboard.h"
#include "shared/services/async.h"
#include "shared/services/connection_service.h"
#include "shared/services/device_identity.h"
#include "shared/services/errors.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include <cstdio>
#include <optional>

namespace orvanta {

namespace {

// The device a query names, or the answer that refuses it.
struct Pick {
    // -1 unless exactly one device matched; refusal is then the answer to return as it is.
    int index = -1;
    ControlAnswer refusal;
};

// One row per index, in the order of indexes, each naming the device by id, name and address.
QJsonArray describe(const QList<DeviceCandidate> &devices, const QList<int> &indexes)
{
    QJsonArray rows;
    for (int i : indexes) {
        rows.append(QJsonObject{{QStringLiteral("deviceId"), devices[i].deviceId},
                                {QStringLiteral("deviceName"), devices[i].deviceName},
                                {QStringLiteral("address"), devices[i].address}});
    }
    return rows;
}

// Exactly one hit gives its index; no hit refuses with every device listed as a candidate; several
// hits refuse with only the hits listed. For example, a query matching two of five devices answers
// kAmbiguousDevice with two rows; kind only shapes the message.
Pick pick(const QList<DeviceCandidate> &devices, const QString &query, const QString &kind)
{
    const QList<int> hits = matchDevices(devices, query);
    if (hits.size() == 1)
        return {hits.first(), {}};
    QList<int> all;
    for (int i = 0; i < devices.size(); ++i)
        all.append(i);
    if (hits.isEmpty())
        return {-1, ControlAnswer::failure(QString::fromLatin1(control::kUnknownDevice),
                                           QStringLiteral("no %1 device matches \"%2\"").arg(kind, query),
                                           {{QStringLiteral("candidates"), describe(devices, all)}})};
    return {-1, ControlAnswer::failure(QString::fromLatin1(control::kAmbiguousDevice),
                                       QStringLiteral("\"%1\" matches more than one %2 device").arg(query, kind),
                                       {{QStringLiteral("candidates"), describe(devices, hits)}})};
}

ControlAnswer badArgs(const QString &message)
{
    return ControlAnswer::failure(QString::fromLatin1(control::kBadArgs), message);
}

// A value that is not an array gives an empty list, and an item that is not a string becomes an
// empty string.
QStringList textList(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &item : value.toArray())
        texts.append(item.toString());
    return texts;
}

// One target of a send: the transfer made for it (no id when it was not connected).
struct Followed {
    // Empty, with a null session, when the target was not connected and nothing was started for
    // it.
    QString deviceId;
    QString deviceName;
    QString transferId;
    TransferSessionPtr session;
};

// A target's row of the answer: whether it received every file, the status and end reason
// by name, and the text of its last line.
QJsonObject describeTarget(const Followed &target)
{
    // A target without a session reports the not-connected outcome, so its "sent" is the delivered
    // flag of that outcome and its status is empty.
    const SendOutcome outcome = target.session ? sendOutcome(target.session->status, target.session->endReason)
                                               : notConnectedOutcome();
    return QJsonObject{
        {QStringLiteral("deviceId"), target.deviceId},
        {QStringLiteral("deviceName"), target.deviceName},
        {QStringLiteral("transferId"), target.transferId},
        {QStringLiteral("sent"), outcome.delivered},
        {QStringLiteral("status"), target.session ? transferStatusName(target.session->status) : QString()},
        {QStringLiteral("reason"), target.session ? transferEndReasonName(target.session->endReason)
                                                  : QStringLiteral("not_connected")},
        {QStringLiteral("outcome"), outcome.text}};
}

// The files a send names, folders packed, or the answer that ends the command.
struct Packed {
    QList<TransferFilePtr> files;
    std::optional<ControlAnswer> refusal;
};

ControlAnswer commandClosed()
{
    return ControlAnswer::failure(QString::fromLatin1(control::kFailed), QStringLiteral("the command was closed"));
}

// Folders are packed into one archive each, one after the other, as on the transfer screen;
// the packer's progress (at most every 100 ms) goes to the client.
QCoro::Task<Packed> packFiles(StandardFolders &folders, QStringList paths, std::shared_ptr<ControlReply> reply)
{
    // packing names the folder in progress for the progress rows; the lambda holds it by
    // reference, and the connection dies with the packer on this frame.
    Packed result;
    FolderPacker packer(folders);
    QString packing;
    // The packer owns the connection as its context, so no progress is sent after the packer is
    // gone.
    QObject::connect(&packer, &FolderPacker::progressChanged, &packer, [reply, &packing](PackingProgress p) {
        reply->progress({{QStringLiteral("phase"), QStringLiteral("packing")},
                         {QStringLiteral("path"), packing},
                         {QStringLiteral("filesDone"), p.filesDone},
                         {QStringLiteral("filesTotal"), p.filesTotal},
                         {QStringLiteral("bytesDone"), p.bytesDone},
                         {QStringLiteral("bytesTotal"), p.bytesTotal}});
    });
    // A client that goes away stops the packing; nothing is sent then.
    spawn([](OneShot<Unit> gone, QPointer<FolderPacker> packer) -> QCoro::Task<void> {
        co_await gone;
        // The packer lives on this coroutine's frame; the QPointer is null once it has returned,
        // so a client leaving later touches nothing.
        if (packer)
            packer->cancelZipping();
    }(reply->gone(), &packer));
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            // Set before the progress row and the packing, so every packer progress row names this
            // folder.
            packing = path;
            reply->progress({{QStringLiteral("phase"), QStringLiteral("packing")}, {QStringLiteral("path"), path}});
            // Folders are awaited one at a time, in the order the paths came.
            const PackedFolder packed = co_await packFolderForSending(packer, path, QStringLiteral("control"));
            // A departed client is checked first, so a packing it cancelled reports the command
            // closed rather than a packing error.
            if (reply->isGone())
                result.refusal = commandClosed();
            else if (!packed.error.isEmpty())
                result.refusal = ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                                        QStringLiteral("%1 could not be packed: %2").arg(path, packed.error));
            else if (!packed.archive)
                result.refusal = badArgs(QStringLiteral("%1 holds no readable file").arg(path));
            else
                result.files.append(std::make_shared<TransferFile>(*packed.archive));
        } else if (info.isFile()) {
            // A plain file is added by its absolute path, without packing.
            result.files.append(transferFileFromDisk(info.absoluteFilePath()));
        } else {
            // A path that does not exist lands here too.
            result.refusal = badArgs(QStringLiteral("%1 is neither a file nor a folder").arg(path));
        }
        // The first refusal ends the loop; the remaining paths are not looked at.
        if (result.refusal)
            co_return result;
    }
    // A client that went away while the folders were packed sent nothing: nothing is started.
    if (reply->isGone())
        result.refusal = commandClosed();
    co_return result;
}

// Sends the client the progress of the followed transfers until each has ended. A transfer
// waiting in `reconnecting` has not ended: the engine resumes it or ends it with a reason.
// False when the client went away first; its transfers run on, as after a closed window.
QCoro::Task<bool> followUntilEnded(FileTransferService &transfers, QList<Followed> &followed,
                                   std::shared_ptr<ControlReply> reply)
{
    // The engine updates its sessions in place; a session the list no longer holds keeps the
    // state it ended in.
    const auto refresh = [&transfers, &followed] {
        // Targets with no transfer id have no session to look up and keep their null one.
        for (Followed &target : followed) {
            if (target.transferId.isEmpty())
                continue;
            // A null lookup keeps the pointer held before, so a session the service dropped still
            // shows its last state.
            if (TransferSessionPtr session = transfers.sessionById(target.transferId))
                target.session = std::move(session);
        }
    };
    // Completed through the queued connection on each publication; the loop replaces it before
    // every wait.
    OneShot<Unit> published;
    // Context object for both connections: they are cut when this coroutine's frame ends,
    // whichever way it returns.
    QObject watcher;
    // Each publication sends one row per started target; done is overall progress times total
    // size, rounded, e.g. 0.25 × 4000 bytes gives 1000.
    QObject::connect(&transfers, &FileTransferService::sessionsChanged, &watcher, [&followed, &refresh, reply] {
        refresh();
        QJsonArray rows;
        for (const Followed &target : std::as_const(followed)) {
            if (!target.session)
                continue;
            const TransferSession &session = *target.session;
            rows.append(QJsonObject{{QStringLiteral("deviceId"), target.deviceId},
                                    {QStringLiteral("deviceName"), target.deviceName},
                                    {QStringLiteral("done"), qRound64(session.overallProgress() * double(session.totalSize()))},
                                    {QStringLiteral("total"), session.totalSize()},
                                    {QStringLiteral("status"), transferStatusName(session.status)}});
        }
        // No progress is sent while no target has a session, e.g. when none was connected.
        if (!rows.isEmpty())
            reply->progress({{QStringLiteral("phase"), QStringLiteral("sending")}, {QStringLiteral("targets"), rows}});
    });
    // Woken by the next publication, from the event loop: the wait and its connection both
    // belong to this command and go with it.
    QObject::connect(
        &transfers, &FileTransferService::sessionsChanged, &watcher, [&published] { published.complete(); },
        Qt::QueuedConnection);
    // Each round re-reads the sessions and returns true once no followed session is unfinished; a
    // target without a session never keeps the loop running.
    for (;;) {
        refresh();
        const bool running = std::any_of(followed.cbegin(), followed.cend(), [](const Followed &target) {
            return target.session && !isFinished(target.session->status);
        });
        if (!running)
            co_return true;
        // A fresh OneShot before each wait, since one already completed would resume at once; the
        // queued lambda captures the variable, so it completes this new one.
        published = OneShot<Unit>();
        co_await published;
        // The client's departure is noticed only at the next publication after it.
        if (reply->isGone())
            co_return false;
    }
}

} // namespace

AppControl::AppControl(AppRoot &root, AppControlOptions options) : m_root(root), m_options(options) {}

// The command words, in the table's order, given to the server when it is made.
QStringList AppControl::commands()
{
    QStringList words;
    for (const ControlCommand &row : controlCommands())
        words.append(row.cmd);
    return words;
}

// The command table maps a word to a member handler; an unknown word is refused before any service
// is touched.
QCoro::Task<ControlAnswer> AppControl::handle(ControlRequest request, std::shared_ptr<ControlReply> reply)
{
    const ControlCommand *row = controlCommand(request.cmd);
    if (!row)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kUnknownCommand),
                                         QStringLiteral("unknown command \"%1\"").arg(request.cmd));
    co_return co_await (this->*row->handle)(std::move(request.args), std::move(reply));
}

QCoro::Task<ControlAnswer> AppControl::activate(QJsonObject args, std::shared_ptr<ControlReply>)
{
    // Answered at once through the window hooks; the reply is not used.
    co_return handleActivate(args, m_window);
}

// In the repository's order; indexes returned by pick() for this list refer to it.
QList<DeviceCandidate> AppControl::pairedCandidates() const
{
    QList<DeviceCandidate> list;
    for (const DevicePtr &device : m_root.pairingRepositoryProvider().pairedDevices())
        list.append({device->deviceId, device->deviceName, device->address});
    return list;
}

// Scanner results minus every device id already paired, in the scanner's order.
QList<DeviceCandidate> AppControl::nearbyCandidates() const
{
    QSet<QString> paired;
    for (const DevicePtr &device : m_root.pairingRepositoryProvider().pairedDevices())
        paired.insert(device->deviceId);
    QList<DeviceCandidate> list;
    for (const DiscoveredDevice &device : m_root.networkScannerProvider().current()) {
        if (!paired.contains(device.deviceId))
            list.append({device.deviceId, device.deviceName, device.address});
    }
    return list;
}

QCoro::Task<ControlAnswer> AppControl::status(QJsonObject, std::shared_ptr<ControlReply>)
{
    DeviceIdentity &identity = m_root.deviceIdentityProvider();
    const SystemClipboard &clipboard = m_root.clipboardWatcherProvider().clipboard();
    QString note;
    // The note stays empty when the clipboard works in the background.
    switch (clipboard.access()) {
    case ClipboardAccess::background:
        break;
    case ClipboardAccess::foregroundOnly:
        note = QStringLiteral("this desktop gives the clipboard only to the focused window: copies are sent and "
                              "received ones written while the window is active");
        break;
    case ClipboardAccess::unavailable:
        note = QStringLiteral("no clipboard here: received copies are kept in the history only");
        break;
    }
    // paired, connected and nearby are counts; connected comes from the connection service, not
    // from the paired list.
    QJsonObject result{
        {QStringLiteral("deviceId"), identity.deviceId()},
        {QStringLiteral("deviceName"), identity.deviceName()},
        {QStringLiteral("version"), QStringLiteral(ORVANTA_VERSION)},
        {QStringLiteral("paired"), int(pairedCandidates().size())},
        {QStringLiteral("connected"), int(m_root.connectionServiceProvider().connectedPeerIds().size())},
        {QStringLiteral("nearby"), int(nearbyCandidates().size())},
        {QStringLiteral("clipboard"), QJsonObject{{QStringLiteral("access"), clipboardAccessWord(clipboard.access())},
                                                  {QStringLiteral("backend"), clipboard.backendName()},
                                                  {QStringLiteral("note"), note}}}};
    // A windowed copy also tells what its window shows.
    if (m_window.describe)
        result.insert(QStringLiteral("window"), m_window.describe());
    co_return ControlAnswer::success(result);
}

QCoro::Task<ControlAnswer> AppControl::devices(QJsonObject, std::shared_ptr<ControlReply>)
{
    ConnectionService &connection = m_root.connectionServiceProvider();
    QJsonArray rows;
    for (const DevicePtr &device : m_root.pairingRepositoryProvider().pairedDevices()) {
        rows.append(QJsonObject{{QStringLiteral("deviceId"), device->deviceId},
                                {QStringLiteral("deviceName"), device->deviceName},
                                {QStringLiteral("platform"), device->platform},
                                {QStringLiteral("address"), device->address},
                                {QStringLiteral("connected"), connection.isConnected(device->deviceId)}});
    }
    co_return ControlAnswer::success({{QStringLiteral("devices"), rows}});
}

QCoro::Task<ControlAnswer> AppControl::nearby(QJsonObject, std::shared_ptr<ControlReply>)
{
    QSet<QString> paired;
    for (const DevicePtr &device : m_root.pairingRepositoryProvider().pairedDevices())
        paired.insert(device->deviceId);
    QJsonArray rows;
    for (const DiscoveredDevice &device : m_root.networkScannerProvider().current()) {
        if (paired.contains(device.deviceId))
            continue;
        rows.append(QJsonObject{{QStringLiteral("deviceId"), device.deviceId},
                                {QStringLiteral("deviceName"), device.deviceName},
                                {QStringLiteral("platform"), device.platform},
                                {QStringLiteral("address"), device.address}});
    }
    co_return ControlAnswer::success({{QStringLiteral("devices"), rows}});
}

// Resolves the query among nearby unpaired devices, then runs a PIN pairing and streams its phases
// until it succeeds or fails.
QCoro::Task<ControlAnswer> AppControl::pair(QJsonObject args, std::shared_ptr<ControlReply> reply)
{
    const QString query = args.value(QStringLiteral("device")).toString();
    if (query.isEmpty())
        co_return badArgs(QStringLiteral("pair needs a device"));
    // A device discovery has not seen yet gets a discovery round and a little time.
    Pick found = pick(nearbyCandidates(), query, QStringLiteral("nearby"));
    // Only an unknown device triggers a search; an ambiguous query is refused at once.
    if (found.index < 0 && found.refusal.code == QLatin1String(control::kUnknownDevice)) {
        m_root.networkScannerProvider().startRound();
        reply->progress({{QStringLiteral("phase"), QStringLiteral("searching")}});
        // Polls every discoveryPoll until one device matches, the refusal turns ambiguous, the
        // deadline passes or the client leaves.
        const QDeadlineTimer deadline(m_options.discoveryWait);
        while (found.index < 0 && found.refusal.code == QLatin1String(control::kUnknownDevice) && !deadline.hasExpired()
               && !reply->isGone()) {
            co_await delay(m_options.discoveryPoll);
            found = pick(nearbyCandidates(), query, QStringLiteral("nearby"));
        }
    }
    if (found.index < 0)
        co_return found.refusal;
    const QString deviceId = nearbyCandidates()[found.index].deviceId;
    std::optional<DiscoveredDevice> device;
    // The scanner's full record is needed for the pairing; when the id appears more than once the
    // last one wins.
    for (const DiscoveredDevice &seen : m_root.networkScannerProvider().current()) {
        if (seen.deviceId == deviceId)
            device = seen;
    }
    if (!device)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed), QStringLiteral("the device went away"));

    PinPairing attempt = m_root.pairingServiceProvider().startPinPairing(*device);
    OneShot<PinPairingPhase> ended;
    // connecting and awaitingApproval are streamed to the client, the latter with the code or an
    // empty string; success and failed settle the attempt.
    attempt.states->attach([reply, ended](const PinPairingState &state) mutable {
        switch (state.phase) {
        case PinPairingPhase::connecting:
            reply->progress({{QStringLiteral("phase"), QStringLiteral("connecting")}});
            break;
        case PinPairingPhase::awaitingApproval:
            reply->progress({{QStringLiteral("phase"), QStringLiteral("awaitingApproval")},
                             {QStringLiteral("code"), state.code.value_or(QString())}});
            break;
        case PinPairingPhase::success:
        case PinPairingPhase::failed:
            ended.complete(state.phase);
            break;
        }
    });
    // A client that goes away cancels its attempt.
    spawn([](OneShot<Unit> gone, OneShot<PinPairingPhase> done, std::function<void()> cancel) -> QCoro::Task<void> {
        co_await gone;
        // Cancels only an attempt still running, and only when the service gave a cancel function.
        if (!done.isSettled() && cancel)
            cancel();
    }(reply->gone(), ended, attempt.cancel));
    const PinPairingPhase phase = co_await ended;
    // Detached once settled, so no later state reaches the callback or the reply.
    attempt.states->detach();
    if (phase != PinPairingPhase::success)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                         QStringLiteral("pairing with %1 was refused, timed out or failed")
                                             .arg(device->deviceName));
    co_return ControlAnswer::success(
        {{QStringLiteral("deviceId"), device->deviceId}, {QStringLiteral("deviceName"), device->deviceName}});
}

QCoro::Task<ControlAnswer> AppControl::pairQr(QJsonObject args, std::shared_ptr<ControlReply> reply)
{
    // The payload text is decoded as UTF-8; a missing argument decodes from empty text.
    std::optional<QrPayload> payload = QrPayload::decode(args.value(QStringLiteral("payload")).toString().toUtf8());
    if (!payload)
        co_return badArgs(QStringLiteral("the QR payload is not a pairing code's text"));
    reply->progress({{QStringLiteral("phase"), QStringLiteral("connecting")}});
    // The QR payload carries everything the handshake needs, so no discovery is involved.
    const DiscoveredDevice peer{payload->deviceId, payload->deviceName, payload->platform, payload->ip, {}};
    const DevicePtr device = co_await m_root.pairingHandshakesProvider().pairWithQr(
        peer, quint16(payload->port), payload->sessionId, payload->sessionKey);
    // A null device is the handshake's only failure signal; no reason reaches the client.
    if (!device)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                         QStringLiteral("pairing with %1 at %2 failed").arg(payload->deviceName, payload->ip));
    co_return ControlAnswer::success(
        {{QStringLiteral("deviceId"), device->deviceId}, {QStringLiteral("deviceName"), device->deviceName}});
}

QCoro::Task<ControlAnswer> AppControl::unpair(QJsonObject args, std::shared_ptr<ControlReply>)
{
    const QList<DeviceCandidate> paired = pairedCandidates();
    // Only paired devices can be named; the device is removed by its id after the query resolved
    // to exactly one.
    const Pick found = pick(paired, args.value(QStringLiteral("device")).toString(), QStringLiteral("paired"));
    if (found.index < 0)
        co_return found.refusal;
    const DeviceCandidate device = paired[found.index];
    co_await m_root.pairingRepositoryProvider().remove(device.deviceId);
    co_return ControlAnswer::success(
        {{QStringLiteral("deviceId"), device.deviceId}, {QStringLiteral("deviceName"), device.deviceName}});
}

QCoro::Task<ControlAnswer> AppControl::send(QJsonObject args, std::shared_ptr<ControlReply> reply)
{
    const QStringList queries = textList(args.value(QStringLiteral("targets")));
    const QStringList paths = textList(args.value(QStringLiteral("paths")));
    // Both lists must have at least one entry; empty strings inside them are left for pick() and
    // packFiles to refuse.
    if (queries.isEmpty() || paths.isEmpty())
        co_return badArgs(QStringLiteral("send needs at least one device and one file or folder"));
    const QList<DeviceCandidate> paired = pairedCandidates();
    QStringList targets;
    QHash<QString, QString> names;
    // Every query must name exactly one paired device; the first that does not ends the command
    // before any packing. Queries naming the same device give one target, so "lap" and "laptop"
    // for one laptop send once.
    for (const QString &query : queries) {
        const Pick found = pick(paired, query, QStringLiteral("paired"));
        if (found.index < 0)
            co_return found.refusal;
        const DeviceCandidate &device = paired[found.index];
        if (!targets.contains(device.deviceId))
            targets.append(device.deviceId);
        names.insert(device.deviceId, device.deviceName);
    }

    // Packing happens after every target resolved, so a bad device name never costs a folder's
    // packing.
    Packed packed = co_await packFiles(m_root.standardFolders(), paths, reply);
    if (packed.refusal)
        co_return *packed.refusal;

    // The command follows exactly the transfers it starts, by the ids the service gives back:
    // other transfers to the same devices (another command, the screens) are none of its business.
    FileTransferService &transfers = m_root.fileTransferServiceProvider();
    QList<Followed> followed;
    QJsonArray startedRows;
    // Each target comes back with its transfer id, empty when it was not connected.
    for (const auto &[deviceId, transferId] : transfers.startSendingToMany(targets, packed.files)) {
        followed.append({deviceId, names.value(deviceId), transferId,
                         transferId.isEmpty() ? nullptr : transfers.sessionById(transferId)});
        startedRows.append(QJsonObject{{QStringLiteral("deviceId"), deviceId},
                                       {QStringLiteral("deviceName"), names.value(deviceId)},
                                       {QStringLiteral("transferId"), transferId}});
    }
    // The ids let the client cancel what this command started (Ctrl-C).
    reply->progress({{QStringLiteral("phase"), QStringLiteral("started")}, {QStringLiteral("targets"), startedRows}});
    // A client that left gets the closed answer; its transfers keep running.
    if (!co_await followUntilEnded(transfers, followed, reply))
        co_return commandClosed();

    QJsonArray results;
    // Any target without "sent" makes the whole answer a failure, still carrying every row.
    bool all = true;
    for (const Followed &target : std::as_const(followed)) {
        const QJsonObject row = describeTarget(target);
        all = all && row.value(QStringLiteral("sent")).toBool();
        results.append(row);
    }
    if (!all)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                         QStringLiteral("not every device received every file"),
                                         {{QStringLiteral("targets"), results}});
    // files counts what was sent, each folder as one archive: two folders and one file give 3.
    co_return ControlAnswer::success(
        {{QStringLiteral("targets"), results}, {QStringLiteral("files"), int(packed.files.size())}});
}

QCoro::Task<ControlAnswer> AppControl::cancel(QJsonObject args, std::shared_ptr<ControlReply>)
{
    const QStringList ids = textList(args.value(QStringLiteral("transfers")));
    // Every id must be present and non-empty; one bad id refuses the whole command.
    if (ids.isEmpty() || std::any_of(ids.cbegin(), ids.cend(), [](const QString &id) { return id.isEmpty(); }))
        co_return badArgs(QStringLiteral("cancel needs the ids of the transfers to stop"));
    FileTransferService &transfers = m_root.fileTransferServiceProvider();
    QList<Followed> targets;
    // All ids are looked up before any is cancelled, so an unknown id stops the command with
    // nothing cancelled.
    for (const QString &id : ids) {
        const TransferSessionPtr session = transfers.sessionById(id);
        if (!session)
            co_return badArgs(QStringLiteral("no transfer has the id %1").arg(id));
        const DevicePtr device = m_root.pairingRepositoryProvider().get(session->peerDeviceId);
        // The device name is empty when the peer is no longer paired.
        targets.append({session->peerDeviceId, device ? device->deviceName : QString(), id, session});
    }
    for (const Followed &target : std::as_const(targets)) {
        // Only unfinished transfers are cancelled, one awaited after the other.
        if (!isFinished(target.session->status))
            co_await transfers.cancelTransfer(target.transferId);
    }
    // How each one ended: a transfer that finished before the cancel reached it says so.
    QJsonArray rows;
    // The session pointers taken before the cancel are updated in place, so each row shows how its
    // transfer ended.
    for (const Followed &target : std::as_const(targets))
        rows.append(describeTarget(target));
    co_return ControlAnswer::success({{QStringLiteral("targets"), rows}});
}

QCoro::Task<ControlAnswer> AppControl::clipboardSend(QJsonObject, std::shared_ptr<ControlReply>)
{
    // Nothing is read or kept when there is nobody to send to.
    if (m_root.connectionServiceProvider().connectedPeerIds().isEmpty())
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                         QStringLiteral("no device connected: nothing was sent"));
    // Reading, checking and sending the clipboard are all left to the sync service.
    const auto outcome = co_await m_root.clipboardSyncServiceProvider().manualSync();
    if (outcome == ClipboardSyncService::ManualSyncOutcome::secret)
        co_return ControlAnswer::failure(QString::fromLatin1(control::kFailed),
                                         QStringLiteral("nothing was sent: a password manager marked the "
                                                        "clipboard's content secret"));
    // sent is true only for the sent outcome; any other outcome that is not secret still succeeds
    // with sent false.
    co_return ControlAnswer::success({{QStringLiteral("sent"), outcome == ClipboardSyncService::ManualSyncOutcome::sent}});
}

QCoro::Task<ControlAnswer> AppControl::clipboardHistory(QJsonObject args, std::shared_ptr<ControlReply>)
{
    // A missing or non-numeric limit takes the default; zero gives an empty list.
    const int limit = args.value(QStringLiteral("limit")).toInt(m_options.defaultHistoryLimit);
    if (limit < 0)
        co_return badArgs(QStringLiteral("the limit must not be negative"));
    QJsonArray rows;
    // Rows follow the history feed's order, the first limit of them.
    for (const ClipboardItemPtr &item : m_root.feeds().clipboardHistoryProvider().value()) {
        if (rows.size() >= limit)
            break;
        QJsonObject row{{QStringLiteral("id"), item->id},
                        {QStringLiteral("type"), item->contentType},
                        {QStringLiteral("timestamp"), item->timestamp.toString(Qt::ISODateWithMs)},
                        {QStringLiteral("source"), item->sourceDeviceName ? QJsonValue(*item->sourceDeviceName)
                                                                          : QJsonValue(QJsonValue::Null)}};
        // Image rows carry a MIME type, image/png when the item has none, and no content.
        if (item->contentType == QLatin1String("image"))
            row.insert(QStringLiteral("mimeType"), item->mimeType.value_or(QStringLiteral("image/png")));
        else {
            try {
                row.insert(QStringLiteral("content"), item->loadContent()); // a long text is read now
            } catch (const std::exception &e) {
                // One entry the store can no longer give back does not hide the others.
                logFailure(lcControl(), "クリップボード履歴の読み取りに失敗しました: ", e);
                // The row stays in the answer with null content.
                row.insert(QStringLiteral("content"), QJsonValue::Null);
            }
        }
        rows.append(row);
    }
    co_return ControlAnswer::success({{QStringLiteral("items"), rows}});
}

std::unique_ptr<ControlEndpoint> openControlEndpoint(AppRoot &root, const QString &dataFolder,
                                                     const QString &overridePath, WindowHooks window)
{
    const ControlSocketLocation location = controlSocketLocation(dataFolder, overridePath);
    // Without a usable socket path the copy runs on without control; the reason goes to stderr and
    // no endpoint is returned.
    if (location.path.isEmpty()) {
        std::fprintf(stderr, "orvanta: no control socket (commands will not reach this copy): %s\n",
                     qPrintable(location.error));
        return nullptr;
    }
    auto endpoint = std::make_unique<ControlEndpoint>();
    // The server's handler holds a raw pointer to this control, and both are owned by the same
    // endpoint.
    endpoint->control = std::make_unique<AppControl>(root);
    endpoint->control->setWindowHooks(std::move(window));
    AppControl *control = endpoint->control.get();
    endpoint->server = std::make_unique<ControlServer>(
        AppControl::commands(),
        [control](ControlRequest request, std::shared_ptr<ControlReply> reply) {
            return control->handle(std::move(request), std::move(reply));
        });
    // Any start other than listening drops the endpoint, control and server with it, after writing
    // the server's error to stderr.
    if (endpoint->server->listen(location.path) != ControlServer::Start::listening) {
        std::fprintf(stderr, "orvanta: no control socket (commands will not reach this copy): %s\n",
                     qPrintable(endpoint->server->errorText()));
        return nullptr;
    }
    return endpoint;
}

} // namespace orvanta
