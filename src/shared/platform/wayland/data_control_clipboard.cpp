/*
 * Shares the clipboard on Wayland through a data-control protocol, preferring the ext manager and
 * falling back to the wlr one, both driven through one table of untyped operations. The
 * constructor binds the seat and manager, creates a device and waits for one round trip; after
 * that, socket notifiers read and dispatch compositor events and flush queued requests. Announced
 * offers collect their types until a selection event adopts one, which bumps a generation that
 * makes cached readings and the secret verdict stale. Reads fetch one chosen form through a pipe
 * and share the result among callers; writes create a source that serves each requested form from
 * memory until it is cancelled.
 */
#include "shared/platform/wayland/data_control_clipboard.h"

#include "shared/platform/clipboard_secret_mark.h"
#include "shared/platform/wayland/pipe_transfer.h"
#include "shared/platform/wayland/wayland_connection.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

// Registry interface names looked up in the constructor; the ext manager is tried first.
const char *const DataControlClipboard::kExtManager = "ext_data_control_manager_v1";
const char *const DataControlClipboard::kWlrManager = "zwlr_data_control_manager_v1";

namespace {

const QString kPngType = QStringLiteral("image/png");

// Text forms in the order they are asked for; the last one is Latin-1, the others UTF-8.
const QStringList &textTypes()
{
    // A write offers its text under all five names; a read takes the first of them that the
    // selection offers.
    static const QStringList types{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("text/plain"), QStringLiteral("TEXT"),
                                   QStringLiteral("STRING")};
    return types;
}

// A misbehaving program could announce any number of types; what a clipboard needs is a few.
constexpr int kMaxOfferTypes = 128;
// A longer type name is ignored rather than cut, so stored types are names the offer really
// announced.
constexpr int kMaxTypeLength = 256;
// Our own selections still offered; older ones are withdrawn (normally the compositor cancels
// each as soon as the next one is set).
constexpr int kMaxOwnSources = 8;
// Announced offers still waiting for their selection event; when this many are waiting, all of
// them are dropped.
constexpr int kMaxPendingOffers = 16;

// Slots of m_readings: one reading at a time for text and one for images.
enum Kind { kText = 0, kImage = 1 };

} // namespace

// Both protocols have the same requests and events in the same order; only the generated
// names differ. The adapter works on untyped handles through this table.
struct DataControlOps {
    // The manager interface passed to wl_registry_bind.
    const wl_interface *manager;
    // owner is the clipboard, set as listener data so that its events reach it through Handlers.
    void *(*getDevice)(void *manager, void *seat, void *owner);
    void *(*createSource)(void *manager, void *owner);
    void (*offer)(void *source, const char *type);
    void (*setSelection)(void *device, void *source);
    void (*receive)(void *offer, const char *type, int fd);
    void (*listenOffer)(void *offer, void *owner);
    void (*destroyOffer)(void *offer);
    void (*destroySource)(void *source);
    void (*destroyDevice)(void *device);
    void (*destroyManager)(void *manager);
};

// Static bridges from the C listeners to the clipboard's member handlers; the listener data
// pointer is the clipboard itself.
struct DataControlClipboard::Handlers {
    static DataControlClipboard *of(void *data) { return static_cast<DataControlClipboard *>(data); }
    static void dataOffer(void *data, void *offer) { of(data)->onDataOffer(offer); }
    static void offerType(void *data, void *offer, const char *type) { of(data)->onOfferType(offer, type); }
    static void selection(void *data, void *offer) { of(data)->onSelection(offer); }
    static void primary(void *data, void *offer) { of(data)->onPrimarySelection(offer); }
    static void finished(void *data) { of(data)->onDeviceFinished(); }
    static void send(void *data, void *source, const char *type, int fd) { of(data)->onSend(source, type, fd); }
    static void cancelled(void *data, void *source) { of(data)->onCancelled(source); }
};

// Expands, for one protocol prefix, the offer, device and source listener tables and a
// DataControlOps table inside namespace P_table; the lambdas cast the untyped handles back to the
// generated types. The device listener's entries follow the protocol's event order: data_offer,
// selection, finished, primary_selection.
#define ORVANTA_DATA_CONTROL_OPS(P)                                                                         \
    namespace P##_table {                                                                                   \
    using H = DataControlClipboard::Handlers;                                                               \
    const P##_offer_v1_listener offerListener = {                                                           \
        [](void *data, P##_offer_v1 *offer, const char *type) { H::offerType(data, offer, type); }};        \
    const P##_device_v1_listener deviceListener = {                                                         \
        [](void *data, P##_device_v1 *, P##_offer_v1 *offer) { H::dataOffer(data, offer); },                \
        [](void *data, P##_device_v1 *, P##_offer_v1 *offer) { H::selection(data, offer); },                \
        [](void *data, P##_device_v1 *) { H::finished(data); },                                             \
        [](void *data, P##_device_v1 *, P##_offer_v1 *offer) { H::primary(data, offer); }};                 \
    const P##_source_v1_listener sourceListener = {                                                         \
        [](void *data, P##_source_v1 *source, const char *type, int32_t fd) {                               \
            H::send(data, source, type, fd);                                                                \
        },                                                                                                  \
        [](void *data, P##_source_v1 *source) { H::cancelled(data, source); }};                             \
    const DataControlOps ops = {                                                                            \
        &P##_manager_v1_interface,                                                                          \
        [](void *manager, void *seat, void *owner) -> void * {                                              \
            auto *device = P##_manager_v1_get_data_device(static_cast<P##_manager_v1 *>(manager),           \
                                                          static_cast<wl_seat *>(seat));                    \
            P##_device_v1_add_listener(device, &deviceListener, owner);                                     \
            return device;                                                                                  \
        },                                                                                                  \
        [](void *manager, void *owner) -> void * {                                                          \
            auto *source = P##_manager_v1_create_data_source(static_cast<P##_manager_v1 *>(manager));       \
            P##_source_v1_add_listener(source, &sourceListener, owner);                                      \
            return source;                                                                                  \
        },                                                                                                  \
        [](void *source, const char *type) { P##_source_v1_offer(static_cast<P##_source_v1 *>(source), type); }, \
        [](void *device, void *source) {                                                                    \
            P##_device_v1_set_selection(static_cast<P##_device_v1 *>(device), static_cast<P##_source_v1 *>(source)); \
        },                                                                                                  \
        [](void *offer, const char *type, int fd) {                                                         \
            P##_offer_v1_receive(static_cast<P##_offer_v1 *>(offer), type, fd);                             \
        },                                                                                                  \
        [](void *offer, void *owner) {                                                                      \
            P##_offer_v1_add_listener(static_cast<P##_offer_v1 *>(offer), &offerListener, owner);           \
        },                                                                                                  \
        [](void *offer) { P##_offer_v1_destroy(static_cast<P##_offer_v1 *>(offer)); },                      \
        [](void *source) { P##_source_v1_destroy(static_cast<P##_source_v1 *>(source)); },                  \
        [](void *device) { P##_device_v1_destroy(static_cast<P##_device_v1 *>(device)); },                  \
        [](void *manager) { P##_manager_v1_destroy(static_cast<P##_manager_v1 *>(manager)); },              \
    };                                                                                                      \
    }

namespace {
// Yields ext_data_control_table::ops and zwlr_data_control_table::ops, one of which the
// constructor stores in m_ops.
ORVANTA_DATA_CONTROL_OPS(ext_data_control)
ORVANTA_DATA_CONTROL_OPS(zwlr_data_control)
} // namespace

#undef ORVANTA_DATA_CONTROL_OPS

// One read of the current selection in one form. Every caller that asks while it runs, or
// afterwards for the same selection, gets its result; a failure is reported to one caller
// only (the others find nothing), so a stuck program costs one logged time-out per copy.
struct DataControlClipboard::Reading {
    // The selection generation this reading belongs to; once m_generation moves on, the next read
    // starts a new reading.
    quint64 generation = 0;
    OneShot<std::optional<QByteArray>> result;
    // Set by the first caller that sees the failure, so that later callers get none instead of the
    // exception.
    bool failureReported = false;
};

DataControlClipboard::DataControlClipboard(std::unique_ptr<WaylandConnection> connection,
                                           DataControlClipboardOptions options, QObject *parent)
    : SystemClipboard(parent), m_connection(std::move(connection)), m_options(options)
{
    // Serving writes into pipes that the other program may close early, and by default such a
    // write raises SIGPIPE, which ends the process.
    ignoreBrokenPipeSignal();
    const WaylandGlobal *manager = m_connection->find(kExtManager);
    // m_ops follows whichever manager was found; when neither is found it stays on the wlr table,
    // but fail returns before anything is bound.
    m_ops = &ext_data_control_table::ops;
    if (!manager) {
        manager = m_connection->find(kWlrManager);
        m_ops = &zwlr_data_control_table::ops;
    }
    const WaylandGlobal *seat = m_connection->find("wl_seat");
    if (!manager || !seat) {
        // A failed setup leaves the object broken but alive: reads give none, holdsSecret gives
        // false and writes throw.
        fail(QStringLiteral("the compositor offers no data-control manager or no seat"));
        return;
    }
    m_protocolName = manager->interface;
    // Version 1 of either manager has everything used here.
    m_seat = wl_registry_bind(m_connection->registry(), seat->name, &wl_seat_interface, 1);
    m_manager = wl_registry_bind(m_connection->registry(), manager->name, m_ops->manager, 1);
    // The device's listener data is this object, so its selection events reach onSelection.
    m_device = m_ops->getDevice(m_manager, m_seat, this);
    // The first selection event comes in answer to the device's creation.
    if (!m_connection->roundtrip(m_options.setupTimeout)) {
        fail(m_connection->error().isEmpty()
                 ? QStringLiteral("the compositor did not answer within %1 ms").arg(m_options.setupTimeout.count())
                 : m_connection->error());
        return;
    }
    const int fd = wl_display_get_fd(m_connection->display());
    // Both notifiers watch the display's single socket: reads dispatch events, while writes stay
    // off until a flush cannot send everything.
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { dispatchEvents(); });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flush(); });
}

DataControlClipboard::~DataControlClipboard()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_ops) {
        // Offers, own sources, the device and the manager are destroyed before the seat, and the
        // requests are flushed only while the connection still works.
        for (void *offer : m_newOffers.keys())
            m_ops->destroyOffer(offer);
        if (m_selection)
            m_ops->destroyOffer(m_selection->handle);
        for (const auto &[source, content] : std::as_const(m_sources))
            m_ops->destroySource(source);
        if (m_device)
            m_ops->destroyDevice(m_device);
        if (m_manager)
            m_ops->destroyManager(m_manager);
    }
    if (m_seat)
        wl_proxy_destroy(static_cast<wl_proxy *>(m_seat));
    if (!m_broken)
        wl_display_flush(m_connection->display());
}

QString DataControlClipboard::backendName() const
{
    return QStringLiteral("Wayland data-control (%1)")
        .arg(m_protocolName.isEmpty() ? QStringLiteral("not set up") : m_protocolName);
}

QStringList DataControlClipboard::offeredTypes() const
{
    // The current selection's announced types; empty when nothing is selected.
    return m_selection ? m_selection->types : QStringList();
}

void DataControlClipboard::fail(const QString &reason)
{
    // Only the first failure is logged, and the notifiers are switched off so that a dead socket
    // does not keep firing.
    if (m_broken)
        return;
    m_broken = true;
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    logFailure(lcClipboard(), "Wayland のクリップボードが使えなくなりました: ", reason);
}

void DataControlClipboard::dispatchEvents()
{
    if (m_broken)
        return;
    // Handling events can queue requests (destroyed offers, new sources), so a flush follows each
    // dispatch.
    if (!m_connection->readAndDispatch()) {
        fail(m_connection->error().isEmpty() ? QStringLiteral("the connection to the compositor broke")
                                             : m_connection->error());
        return;
    }
    flush();
}

void DataControlClipboard::flush()
{
    if (m_broken)
        return;
    bool wouldBlock = false;
    if (!m_connection->flush(&wouldBlock)) {
        // Falls back to errno from the failed flush when the connection gives no message of its
        // own.
        fail(m_connection->error().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : m_connection->error());
        return;
    }
    // The write notifier stays on only while output remains queued, and calls flush again once the
    // socket can take more.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(wouldBlock);
}

void DataControlClipboard::onDataOffer(void *offer)
{
    // Each offer is followed by the selection event that uses it; a compositor that only
    // announces offers must not make the table grow.
    if (m_newOffers.size() >= kMaxPendingOffers) {
        // For example, after 16 announced offers without a selection, the 17th destroys all 16
        // before it is recorded alone.
        for (void *stale : m_newOffers.keys())
            m_ops->destroyOffer(stale);
        m_newOffers.clear();
    }
    // The offer's types arrive through the offer listener and are filed under it by onOfferType.
    m_ops->listenOffer(offer, this);
    m_newOffers.insert(offer, {});
}

void DataControlClipboard::onOfferType(void *offer, const char *type)
{
    QStringList *types = nullptr;
    // Types may still arrive after the selection has adopted the offer, so the current selection
    // is searched too; types for any other offer are dropped.
    if (auto found = m_newOffers.find(offer); found != m_newOffers.end())
        types = &found.value();
    else if (m_selection && m_selection->handle == offer)
        types = &m_selection->types;
    if (!types || types->size() >= kMaxOfferTypes || std::strlen(type) > size_t(kMaxTypeLength))
        return;
    types->append(QString::fromUtf8(type));
}

void DataControlClipboard::onSelection(void *offer)
{
    // The old selection's offer is destroyed unless the compositor announces the same handle
    // again.
    if (m_selection && m_selection->handle != offer)
        m_ops->destroyOffer(m_selection->handle);
    if (offer)
        m_selection = Offer{offer, m_newOffers.take(offer)};
    else
        m_selection.reset();
    // The new generation makes the cached secret verdict stale, and both reading slots are emptied
    // so the next read fetches the new content.
    ++m_generation;
    m_readings[kText].reset();
    m_readings[kImage].reset();
    Q_EMIT changed();
}

void DataControlClipboard::onPrimarySelection(void *offer)
{
    // The primary selection (middle-click paste) is not shared.
    if (offer) {
        // The offer is dropped from the pending table and destroyed right away.
        m_newOffers.remove(offer);
        m_ops->destroyOffer(offer);
    }
}

void DataControlClipboard::onDeviceFinished()
{
    // After this event the device is unusable, so the whole clipboard stops working.
    fail(QStringLiteral("the compositor withdrew the clipboard device"));
}

void DataControlClipboard::onSend(void *source, const char *type, int fd)
{
    serve(source, QString::fromUtf8(type), fd);
}

void DataControlClipboard::onCancelled(void *source)
{
    // The compositor cancels a source once another selection replaces it; only its entry is
    // removed, and the handle is destroyed in any case.
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].first == source) {
            m_sources.removeAt(i);
            break;
        }
    }
    m_ops->destroySource(source);
}

void DataControlClipboard::serve(void *source, const QString &type, int fd)
{
    const QByteArray *content = nullptr;
    // When a type appears twice in a source's content, the last match is served.
    for (const auto &[handle, offered] : std::as_const(m_sources)) {
        if (handle != source)
            continue;
        for (const auto &[offeredType, bytes] : offered.content) {
            if (offeredType == type)
                content = &bytes;
        }
    }
    // For a type the source never offered, or when too many transfers are in flight, the pipe is
    // just closed, so the other program reads an empty transfer; only the limit case is logged.
    if (!content || m_serving >= m_options.maxServedTransfers) {
        if (content)
            logFailure(lcClipboard(), "クリップボードの内容を他のアプリへ渡せませんでした: ",
                       QStringLiteral("more than %1 transfers at once").arg(m_options.maxServedTransfers));
        ::close(fd);
        return;
    }
    // m_serving counts transfers in flight; the coroutine lowers it when its write ends, whether
    // it succeeded or threw.
    ++m_serving;
    // The bytes and the limit are passed as parameters, so the coroutine keeps them in its own
    // frame after the source entry goes; QPointer keeps it from touching a destroyed clipboard.
    spawn([](QPointer<DataControlClipboard> self, int out, QByteArray bytes,
             std::chrono::milliseconds limit) -> QCoro::Task<void> {
        try {
            co_await writePipe(out, std::move(bytes), limit);
        } catch (const std::exception &e) {
            logFailure(lcClipboard(), "クリップボードの内容を他のアプリへ渡せませんでした: ", e);
        }
        if (self)
            --self->m_serving;
    }(QPointer<DataControlClipboard>(this), fd, *content, m_options.writeTimeout));
}

void DataControlClipboard::setSelection(QList<std::pair<QString, QByteArray>> content)
{
    // Each write creates a fresh source that offers every form and takes over the selection.
    void *source = m_ops->createSource(m_manager, this);
    for (const auto &[type, bytes] : std::as_const(content))
        m_ops->offer(source, type.toUtf8().constData());
    m_ops->setSelection(m_device, source);
    m_sources.append({source, Source{std::move(content)}});
    // For example, when a ninth own source is added, the oldest is destroyed and stops serving
    // requests.
    while (m_sources.size() > kMaxOwnSources)
        m_ops->destroySource(m_sources.takeFirst().first);
    flush();
}

QCoro::Task<void> DataControlClipboard::writeText(QString text)
{
    // One UTF-8 encoding of the text is offered under all five names.
    const QByteArray bytes = text.toUtf8();
    QList<std::pair<QString, QByteArray>> content;
    for (const QString &type : textTypes())
        content.append({type, bytes});
    writeForms(std::move(content));
    co_return;
}

void DataControlClipboard::writeForms(QList<std::pair<QString, QByteArray>> content)
{
    // Writing on a broken connection throws instead of queueing requests that would never be sent.
    if (m_broken)
        throw Error(QStringLiteral("the Wayland clipboard is not available"));
    setSelection(std::move(content));
}

QCoro::Task<bool> DataControlClipboard::holdsSecret()
{
    // No selection, or a broken connection, counts as not secret.
    if (m_broken || !m_selection)
        co_return false;
    const quint64 generation = m_generation;
    // The verdict is cached per generation, so repeated polls of one selection read the mark
    // values only once.
    if (m_secretVerdict && m_secretVerdict->first == generation)
        co_return m_secretVerdict->second;
    // Each read suspends: self tells whether the clipboard was destroyed meanwhile, and the
    // generation tells whether a new selection arrived.
    QPointer<DataControlClipboard> self(this);
    // A copy, because m_selection may be replaced during the reads below.
    const QStringList offered = m_selection->types;
    QHash<QString, QByteArray> values;
    for (const QString &type : secretMarkValueFormats(offered)) {
        if (!m_selection || m_generation != generation)
            break; // the selection went meanwhile: what is missing counts as marked
        try {
            values.insert(type, co_await readOffer(type, kMaxSecretMarkValueBytes));
        } catch (const std::exception &) {
            // Unreadable (slow, too long): counts as marked, as isMarkedSecret says.
        }
        // Once the clipboard is gone none of its members may be touched, so the answer is secret.
        if (!self)
            co_return true;
    }
    const bool secret = isMarkedSecret(offered, values);
    // Only a verdict that belongs to the still-current selection is cached.
    if (m_generation == generation)
        m_secretVerdict = std::make_pair(generation, secret);
    co_return secret;
}

void DataControlClipboard::writeImagePng(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Only light checks are made before the selection is replaced: the leading signature bytes,
    // and whether Qt's PNG reader can read a valid size.
    if (!png.startsWith("\x89PNG\r\n\x1a\n") || !reader.canRead() || !reader.size().isValid())
        throw Error(QStringLiteral("the data is not a PNG image"));
    // A written image is offered in the single PNG form, with no text form beside it.
    writeForms({{kPngType, png}});
}

QCoro::Task<std::optional<QString>> DataControlClipboard::readText()
{
    // Every reading of the text kind is held as UTF-8, so decoding it as UTF-8 fits each form.
    const std::optional<QByteArray> utf8 = co_await readBest(textTypes(), m_options.maxTextBytes, kText);
    if (!utf8)
        co_return std::nullopt;
    co_return QString::fromUtf8(*utf8);
}

QCoro::Task<std::optional<QByteArray>> DataControlClipboard::readImagePng()
{
    // PNG as offered; otherwise the first picture form Qt can decode, converted to PNG. The
    // watcher asks twice a second, so the decoders are listed once.
    static const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
    // PNG is always asked for first; other image types are added only when the selection lacks
    // PNG, in the selection's own order, matched against Qt's decoders by lower-cased name.
    QStringList wanted{kPngType};
    if (m_selection && !m_selection->types.contains(kPngType, Qt::CaseInsensitive)) {
        for (const QString &type : std::as_const(m_selection->types)) {
            if (type.startsWith(QLatin1String("image/"), Qt::CaseInsensitive)
                && decodable.contains(type.toLower().toLatin1()))
                wanted.append(type);
        }
    }
    co_return co_await readBest(wanted, m_options.maxImageBytes, kImage);
}

QCoro::Task<std::optional<QByteArray>> DataControlClipboard::readBest(const QStringList &wanted, qsizetype limit,
                                                                      int kind)
{
    // A broken connection or an empty clipboard reads as nothing, not as an error.
    if (m_broken || !m_selection)
        co_return std::nullopt;
    QString type;
    for (const QString &candidate : wanted) {
        // The first wanted form the selection offers wins, compared without regard to case; for
        // example, a selection offering only TEXT and UTF8_STRING is read as UTF8_STRING, which
        // the text list names earlier.
        if (m_selection->types.contains(candidate, Qt::CaseInsensitive)) {
            type = candidate;
            break;
        }
    }
    if (type.isEmpty())
        co_return std::nullopt;

    // One slot per kind; onSelection empties both, and a stored reading from an older generation
    // is replaced rather than reused.
    std::shared_ptr<Reading> reading = m_readings[kind];
    if (!reading || reading->generation != m_generation) {
        reading = std::make_shared<Reading>();
        reading->generation = m_generation;
        m_readings[kind] = reading;
        // Started here, awaited below by this caller and by any other that comes meanwhile.
        [](QCoro::Task<QByteArray> read, QString form, int what,
           OneShot<std::optional<QByteArray>> result) -> QCoro::Task<void> {
            // Parameters rather than captures keep the read task and the result in the coroutine
            // frame after the temporary lambda object is gone.
            try {
                QByteArray bytes = co_await read;
                // Text is kept as UTF-8, so only the STRING form is converted, while a picture
                // other than PNG is decoded and re-encoded as PNG; a failure of either reaches the
                // result as an exception.
                if (what == kText) {
                    // Held as UTF-8; only "STRING" is Latin-1.
                    if (form == QLatin1String("STRING"))
                        bytes = QString::fromLatin1(bytes).toUtf8();
                } else if (form.compare(kPngType, Qt::CaseInsensitive) != 0) {
                    QImage image;
                    if (!image.loadFromData(bytes))
                        throw Error(QStringLiteral("the %1 picture could not be decoded").arg(form));
                    QByteArray png;
                    QBuffer buffer(&png);
                    buffer.open(QIODevice::WriteOnly);
                    if (!image.save(&buffer, "PNG"))
                        throw Error(QStringLiteral("the picture could not be encoded as PNG"));
                    bytes = std::move(png);
                }
                result.complete(std::move(bytes));
            } catch (...) {
                result.fail(std::current_exception());
            }
        }(readOffer(type, limit), type, kind, reading->result);
    }
    try {
        co_return co_await reading->result;
    } catch (...) {
        // Only the first caller to see a failure gets the exception; every later one, including
        // those arriving afterwards for the same selection, gets none.
        if (reading->failureReported)
            co_return std::nullopt;
        reading->failureReported = true;
        throw;
    }
}

QCoro::Task<QByteArray> DataControlClipboard::readOffer(QString type, qsizetype limit)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe's ends from passing into child processes.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Error(QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    // The request carries a duplicate of the write end; ours is closed so the end of the data
    // shows once the other program closes its copy.
    m_ops->receive(m_selection->handle, type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    // The receive request has to reach the compositor before the other program can start writing,
    // so it is flushed before the wait.
    flush();
    // The limit is the caller's: maxTextBytes, maxImageBytes or kMaxSecretMarkValueBytes, with the
    // read timeout from the options.
    QByteArray bytes = co_await readPipe(fds[0], limit, m_options.readTimeout);
    co_return bytes;
}

} // namespace orvanta

#include "moc_data_control_clipboard.cpp"
