// Renders every screen with sample data, and every dialog, into <--out>/<name>-<theme>.png
// (scripts/screenshots: docs/screenshots).
//
// The whole application runs in-process on fake platform adapters (secret store, computer name,
// folders, a loopback-only interface list, dns-sd, system clipboard). The sample data goes through
// the real stores (paired devices, clipboard history); the feeds that only a live network fills
// (connected peers, devices nearby, running transfers) are detached from their services and given
// sample values. The theme comes from ORVANTA_THEME (light or dark), as in the application.
//
// It refuses to run while any network interface other than loopback is up: run it through
// scripts/screenshots, which starts it in a private network namespace under Xvfb.

#include "core/routing/app_router.h"
#include "app/app_root.h"
#include "app/feed_set.h"
#include "app/window_front_end.h"
#include "features/clipboard/domain/clipboard_repository.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/domain/pairing_repository.h"
#include "features/pairing/presentation/device_list_screen_state.h"
#include "features/pairing/presentation/pin_approval.h"
#include "features/pairing/data/pin_pairing_stream.h"
#include "features/pairing/presentation/pin_pairing_dialog_state.h"
#include "features/transfer/data/file_transfer_service.h"
#include "features/transfer/presentation/receive_listener.h"
#include "features/transfer/presentation/transfer_screen_state.h"
#include "shared/models/transfer_session.h"
#include "features/pairing/data/pairing_service.h"
#include "shared/services/setting_keys.h"
#include "shared/services/connection_service.h"
#include "shared/services/local_db_service.h"
#include "support/event_loop.h"
#include "support/fake_computer_name.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "support/fake_secret_store.h"
#include "support/fake_standard_folders.h"
#include "support/fake_system_clipboard.h"
#include "support/quick_window.h"
#include "ui/app_scope.h"
#include "ui/screen_states.h"
#include "core/routing/navigator.h"

#include <QBuffer>
#include <QCursor>
#include <QScreen>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QNetworkInterface>
#include <QPainter>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>
#include <memory>

// The UI plugin is imported statically so its QML types are registered before Main.qml loads.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;
using namespace orvanta::test;
using namespace std::chrono_literals;

namespace {

// How long one view may take to show what it should; a view that does not is an error.
constexpr auto kSettleLimit = 10s;

// These fixed ids let the connected peers, the nearby list and the transfer sessions refer to the
// paired sample devices.
const QString kPixelId = QStringLiteral("5d0c8f3e-2a41-4f7b-9c1e-8b6f2d4a7e10");
const QString kMacId = QStringLiteral("a9e2b7c4-61d8-4c3f-b0a5-3f7e91d2c6b8");
const QString kWindowsId = QStringLiteral("c1f4a8d2-7b3e-4e96-a2d0-6c8b5f1e9a34");

// It returns false as soon as one interface is up and is not loopback. A machine that lists no
// interfaces at all passes.
bool onlyLoopbackIsUp()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

// The application's services on fake adapters; nothing binds outside 127.0.0.1.
struct Installation {
    // Every folder is under one temporary directory, which QTemporaryDir removes when the
    // Installation is destroyed.
    Installation()
    {
        folders.appDataPath = dir.path() + QStringLiteral("/data");
        folders.downloadsPath = dir.path() + QStringLiteral("/Downloads");
        folders.documentsPath = dir.path() + QStringLiteral("/Documents");
        folders.tempPath = dir.path() + QStringLiteral("/temp");
        folders.homePath = dir.path();
        computerName.value = QStringLiteral("ThinkPad X1");
        // The root sees only a loopback interface, so the addresses it lists or binds are all
        // loopback.
        interfaces.list = {FakeNetworkInterfaces::iface(QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}, true)};
        // Only the QR code's caption reads this list: the address is printed, never used.
        qrInterfaces.list = {FakeNetworkInterfaces::iface(QStringLiteral("wlan0"), {QStringLiteral("192.168.1.23")})};
        AppRootOptions o;
        o.connection.listenAddress = QHostAddress::LocalHost;
        o.connection.outgoingAddress = QHostAddress::LocalHost;
        // A retry base of one hour spaces reconnection attempts far beyond the length of a run.
        o.connection.retryBase = std::chrono::hours(1);
        o.scanner.bindAddress = QHostAddress::LocalHost;
        // mDNS is turned off, and the scanner binds to loopback.
        o.scanner.mdnsEnabled = false;
        o.closeAllLimit = 200ms;
        // The root is built last, after the folders and the computer name are filled in, and it
        // gets the fakes by reference. Because members are destroyed in reverse order, the root is
        // destroyed before the fakes it uses.
        root = std::make_unique<AppRoot>(AppAdapters{secrets, computerName, interfaces, dnsSd, clipboard, folders}, o);
    }

    QTemporaryDir dir;
    FakeSecretStore secrets;
    FakeComputerName computerName;
    FakeNetworkInterfaces interfaces;
    FakeNetworkInterfaces qrInterfaces;
    FakeDnsSd dnsSd;
    FakeSystemClipboard clipboard;
    FakeStandardFolders folders;
    std::unique_ptr<AppRoot> root;
};

DevicePtr pairedDevice(const QString &id, const QString &name, const QString &platform, const QString &address,
                       int daysAgo)
{
    auto device = std::make_shared<Device>();
    device->deviceId = id;
    device->deviceName = name;
    device->platform = platform;
    device->address = address;
    // The buffer is left uninitialised because every byte is overwritten next. 32 random bytes
    // give a 44-character base64 key.
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    device->sessionKey = QString::fromLatin1(key.toBase64());
    // The pairing time is counted back in UTC, for example 30 days for the first sample device.
    device->pairedAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    return device;
}

// A small picture as a copied screenshot would be: a gradient with a few shapes.
QByteArray samplePng()
{
    // This draws a 480×300 picture: a vertical two-colour gradient, a round sun, and a filled path
    // of two curves for the hills.
    QImage image(480, 300, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0x4a, 0x7b, 0xd0));
    sky.setColorAt(1, QColor(0xf2, 0xb8, 0x8c));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xe6, 0x9a));
    painter.drawEllipse(QPointF(360, 110), 42, 42);
    QPainterPath hills;
    hills.moveTo(0, 300);
    hills.lineTo(0, 210);
    hills.cubicTo(120, 150, 200, 260, 300, 200);
    hills.cubicTo(380, 160, 440, 210, 480, 190);
    hills.lineTo(480, 300);
    painter.setBrush(QColor(0x3d, 0x6b, 0x4f));
    painter.drawPath(hills);
    // The painter is ended before the image is saved, so the drawing is complete when it is
    // encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded into the in-memory byte array through the buffer. No file is written.
    image.save(&buffer, "PNG");
    return png;
}

ClipboardItemPtr clipboardItem(const QString &type, const QString &content, std::optional<QString> from,
                               int minutesAgo)
{
    auto item = std::make_shared<ClipboardItem>();
    item->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item->contentType = type;
    item->content = content;
    // Only image items get a MIME type. The content of an image item is expected to be its base64
    // PNG.
    if (type == QLatin1String("image"))
        item->mimeType = QStringLiteral("image/png");
    item->sourceDeviceName = std::move(from);
    // The age is in minutes, so 95 becomes 5,700 seconds before now.
    item->timestamp = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return item;
}

// Any progress of 1.0 or more marks the file completed. Anything lower, including 0.0, leaves it
// transferring.
TransferFilePtr transferFile(const QString &name, qint64 size, const QString &mime, double progress)
{
    return std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces), name, size, mime,
                                          std::nullopt, std::nullopt,
                                          progress >= 1.0 ? TransferStatus::completed : TransferStatus::transferring,
                                          progress);
}

// Every item of the tree below `item` that is shown, depth first.
void walkShown(QQuickItem *item, const std::function<void(QQuickItem *)> &visit)
{
    // A hidden or fully transparent item ends the walk for its whole subtree. Only visual children
    // are followed here, unlike in still().
    if (!item || !item->isVisible() || item->opacity() <= 0.0)
        return;
    visit(item);
    for (QQuickItem *child : item->childItems())
        walkShown(child, visit);
}

QStringList shownTexts(QQuickWindow *window)
{
    QStringList texts;
    walkShown(window->contentItem(), [&](QQuickItem *item) {
        // Only values of type QString are taken, so a property of another type with the same name
        // is skipped.
        for (const char *property : {"text", "screenTitle", "title"}) {
            const QVariant value = item->property(property);
            if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
                texts.append(value.toString());
        }
    });
    return texts;
}

class Shooter {
public:
    Shooter(QQuickWindow *window, QString folder, QString theme)
        : m_window(window), m_folder(std::move(folder)), m_theme(std::move(theme))
    {
        // Every swapped frame is counted, so shoot() can wait for a given number of new frames
        // before grabbing.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { ++m_frames; });
    }

    // Waits until the view is still and shows `texts` (and `extra` holds), then saves it.
    // `notice`: whether the notice at the bottom should be fully shown (else fully hidden).
    bool shoot(const QString &name, const QStringList &texts, bool notice = false,
               const std::function<bool()> &extra = {})
    {
        // The view is ready when every asked text is shown, the window is still, and the extra
        // check holds. It fails after kSettleLimit.
        const bool ready = runUntil(
            [&] {
                const QStringList seen = shownTexts(m_window);
                for (const QString &text : texts) {
                    if (!seen.contains(text))
                        return false;
                }
                return still(notice) && (!extra || extra());
            },
            kSettleLimit);
        if (!ready) {
            // On failure it prints the texts it did see, to show how far the view got.
            std::fprintf(stderr, "%s: the view did not settle; shown: %s\n", qPrintable(name),
                         qPrintable(shownTexts(m_window).join(QStringLiteral(" | "))));
            return false;
        }
        // A few more frames so the last animation steps (ripples, colours) are drawn.
        const int frames = m_frames;
        m_window->update();
        runUntil([&] { return m_frames >= frames + 3; }, 2s);
        runFor(300ms);
        // The file is named <out>/<name>-<theme>.png, for example home-dark.png.
        const QString file = m_folder + QLatin1Char('/') + name + QLatin1Char('-') + m_theme + QStringLiteral(".png");
        // grabWindow() reads back the rendered window, so the PNG is what was actually drawn.
        if (!m_window->grabWindow().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return false;
        }
        std::printf("%s\n", qPrintable(file));
        return true;
    }

private:
    // No page transition, no popup half open, no picture loading, the notice as asked.
    bool still(bool notice) const
    {
        bool quiet = true;
        // Both the QObject children and the visual children are walked, because popups are
        // QObjects outside the visual item tree.
        std::function<void(QObject *)> check = [&](QObject *object) {
            // A busy stack view is still running a page transition.
            if (object->inherits("QQuickStackView") && object->property("busy").toBool())
                quiet = false;
            // A popup that is visible but not yet opened is in the middle of its open or close
            // animation.
            if (object->inherits("QQuickPopup") && object->property("visible").toBool()
                && !object->property("opened").toBool())
                quiet = false;
            // Image status 2 is Qt's Loading state, so a picture still loading keeps the view
            // unsettled.
            if (object->inherits("QQuickImageBase") && object->property("status").toInt() == 2)
                quiet = false;
            // Instances of a QML-defined type have a class name that starts with the type name and
            // "_QMLTYPE". With notice true the notice must be at full opacity, and with false it
            // must be at zero.
            if (QByteArray(object->metaObject()->className()).startsWith("Notice_QMLTYPE")) {
                const double opacity = object->property("opacity").toDouble();
                if (notice ? opacity < 1.0 : opacity > 0.0)
                    quiet = false;
            }
            for (QObject *child : object->children())
                check(child);
            if (auto *item = qobject_cast<QQuickItem *>(object)) {
                for (QQuickItem *child : item->childItems())
                    check(child);
            }
        };
        check(m_window->contentItem());
        return quiet;
    }

    QQuickWindow *m_window;
    QString m_folder;
    QString m_theme;
    // This counter is only ever increased, by the frameSwapped connection.
    int m_frames = 0;
};

// Opens a dialog through the navigator (as the flows do) without waiting for its answer.
void openDialog(Navigator *navigator, QString kind, QVariantMap arguments)
{
    // The coroutine takes the navigator as a QPointer and its arguments by value, so it still
    // holds them after openDialog returns. If the navigator is gone by then, it does nothing.
    spawn([](QPointer<Navigator> nav, QString k, QVariantMap args) -> QCoro::Task<void> {
        if (nav)
            co_await nav->showDialog(k, args);
    }(navigator, std::move(kind), std::move(arguments)));
}

// It prints the message and returns exit status 1, so main can write return fail(...).
int fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Line buffering keeps the printed file names and the errors in order when output goes to a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress and errors in order in a log file
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Orvanta"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder of the PNG files."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size, WxH (default 480x1000)."),
                      QStringLiteral("SIZE"), QStringLiteral("480x1000")});
    parser.process(app);

    // The network check runs before any service starts, so nothing binds while another interface
    // is up.
    if (!onlyLoopbackIsUp())
        return fail("A network interface other than loopback is up: run this through scripts/screenshots.");

    const QString out = parser.value(QStringLiteral("out"));
    if (out.isEmpty())
        return fail("--out DIR is required.");
    QDir().mkpath(out);
    // Any value other than "dark", including none, becomes light and is written back to the
    // environment, so the QML reads the same theme as the file names.
    QString theme = qEnvironmentVariable("ORVANTA_THEME");
    if (theme != QLatin1String("dark")) {
        theme = QStringLiteral("light");
        qputenv("ORVANTA_THEME", "light");
    }
    // "480x1000" splits into 480 and 1000. A malformed size such as "big" gives 0 and fails the
    // range check.
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    if (width < 320 || height < 480 || width > 800 || height > 1000)
        return fail("--size must be between 320x480 and 800x1000.");

    // The icon font is loaded and the Material style set before any QML engine exists.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // 1. The services, started, and the sample data written through the real stores.
    Installation home;
    // Start-up and the sample writes are run one after another. Any exception they raise ends the
    // tool with a message.
    try {
        runTask(home.root->start());
        LocalDbService &db = home.root->localDbServiceProvider();
        // Onboarding is marked as seen, so the router built below starts at home.
        runTask(db.setSetting(settings::kOnboardingSeen, true));
        PairingRepository &pairing = home.root->pairingRepositoryProvider();
        runTask(pairing.save(pairedDevice(kPixelId, QStringLiteral("Pixel 8"), QStringLiteral("android"),
                                          QStringLiteral("192.168.1.41"), 30)));
        runTask(pairing.save(pairedDevice(kMacId, QStringLiteral("MacBook Air"), QStringLiteral("macos"),
                                          QStringLiteral("192.168.1.52"), 12)));
        runTask(pairing.save(pairedDevice(kWindowsId, QStringLiteral("Windows PC"), QStringLiteral("windows"),
                                          QStringLiteral("192.168.1.63"), 3)));
        // The picture is stored as base64 text in the item's content.
        const QString png = QString::fromLatin1(samplePng().toBase64());
        ClipboardRepository &history = home.root->clipboardRepositoryProvider();
        const QList<ClipboardItemPtr> items = {
            clipboardItem(QStringLiteral("text"), QStringLiteral("会議メモ: 来週の定例は木曜 10:00 から、会議室 B で行います。"),
                          std::nullopt, 95),
            clipboardItem(QStringLiteral("image"), png, QStringLiteral("MacBook Air"), 40),
            clipboardItem(QStringLiteral("url"), QStringLiteral("https://www.example.com/guide/getting-started"),
                          std::nullopt, 18),
            clipboardItem(QStringLiteral("text"), QStringLiteral("駅前のカフェで 15:30 に待ち合わせ。席を取っておきます。"),
                          QStringLiteral("Pixel 8"), 3),
        };
        for (const ClipboardItemPtr &item : items)
            runTask(history.save(item));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "start-up or sample data failed: %s\n", e.what());
        return 1;
    }

    // 2. The feeds; those that a live network fills are detached and given sample values.
    const bool onboardingSeen = home.root->localDbServiceProvider().getSetting(settings::kOnboardingSeen, false);
    // The flag is read back from the store rather than assumed, and the navigator is built from
    // it.
    Navigator navigator(AppRouter::build(onboardingSeen));
    FeedSet &feeds = home.root->feeds();
    // The QR code's caption shows an address of the sample list, not of this machine.
    PairingService qrPairing(home.root->cryptoServiceProvider(), home.root->pairingHandshakesProvider(),
                             home.root->deviceIdentityProvider(), home.qrInterfaces);
    ScreenServices screenServices = screenServicesOf(*home.root, navigator, nullptr, nullptr);
    screenServices.pairing = &qrPairing;
    // The settings screen as on a desktop with a system tray (its "close to tray" row shown).
    screenServices.trayAvailable = true;
    ScreenStates screens(screenServices);
    AppScope scope(navigator, screens);

    Feed<QStringList> &connected = feeds.connectedPeersProvider();
    // Passing nullptr as the slot removes every connection from this signal to the feed, so live
    // updates cannot overwrite the published sample value. The same is done for the nearby devices
    // and the sessions.
    QObject::disconnect(&home.root->connectionServiceProvider(), &ConnectionService::connectedPeersChanged, &connected, nullptr);
    // Two of the three paired devices are shown as connected. The third is left out for the
    // waiting transfer.
    connected.publish({kPixelId, kMacId});

    Feed<QList<DiscoveredDevice>> &nearby = feeds.discoveredDevicesProvider();
    QObject::disconnect(&home.root->networkScannerProvider(), &NetworkScanner::devices, &nearby, nullptr);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    nearby.publish({
        DiscoveredDevice{QStringLiteral("0b7e4d21-93c5-4a8f-b6e2-1d9f0c3a5e77"), QStringLiteral("Galaxy Tab S9"),
                         QStringLiteral("android"), QStringLiteral("192.168.1.77"), now},
        DiscoveredDevice{QStringLiteral("7f3a9c16-2e8b-4d05-a1c7-e4b2f6d8091c"), QStringLiteral("iPhone 15"),
                         QStringLiteral("ios"), QStringLiteral("192.168.1.80"), now},
        DiscoveredDevice{QStringLiteral("e6d1b0a8-45f2-4c39-8e7d-2a9c3b5f1064"), QStringLiteral("Ubuntu Desktop"),
                         QStringLiteral("linux"), QStringLiteral("192.168.1.91"), now},
        // Paired already: the nearby list leaves it out.
        DiscoveredDevice{kPixelId, QStringLiteral("Pixel 8"), QStringLiteral("android"), QStringLiteral("192.168.1.41"),
                         now},
    });

    Feed<QList<TransferSessionPtr>> &sessions = feeds.transferSessionsProvider();
    QObject::disconnect(&home.root->fileTransferServiceProvider(), &FileTransferService::sessionsChanged, &sessions, nullptr);
    // The sending session has one file done, one at 64 percent and one not yet started. The loop
    // further on moves the third file.
    auto sending = std::make_shared<TransferSession>(
        QUuid::createUuid().toString(QUuid::WithoutBraces), TransferDirection::send,
        QList<TransferFilePtr>{transferFile(QStringLiteral("旅行の写真_2026-11.zip"), 48'300'000, QStringLiteral("application/zip"), 1.0),
                               transferFile(QStringLiteral("見積書_第3版.pdf"), 1'240'000, QStringLiteral("application/pdf"), 0.64),
                               transferFile(QStringLiteral("presentation.pptx"), 8'700'000,
                                            QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"), 0.0)},
        kPixelId, TransferStatus::transferring);
    auto received = std::make_shared<TransferSession>(
        QUuid::createUuid().toString(QUuid::WithoutBraces), TransferDirection::receive,
        QList<TransferFilePtr>{transferFile(QStringLiteral("IMG_2041.HEIC"), 3'100'000, QStringLiteral("image/heic"), 1.0),
                               transferFile(QStringLiteral("IMG_2042.HEIC"), 2'900'000, QStringLiteral("image/heic"), 1.0)},
        kMacId, TransferStatus::completed);
    // Its sender is not connected: the card waits for the link to come back.
    auto waiting = std::make_shared<TransferSession>(
        QUuid::createUuid().toString(QUuid::WithoutBraces), TransferDirection::receive,
        QList<TransferFilePtr>{transferFile(QStringLiteral("議事録_2026-12-10.docx"), 2'400'000,
                                            QStringLiteral("application/octet-stream"), 0.35)},
        kWindowsId, TransferStatus::transferring);
    sessions.publish({sending, received, waiting});

    // The paired devices and the clipboard history come from the real stores through their feeds,
    // so the tool waits until all 3 devices and all 4 items have arrived.
    const bool loaded = runUntil(
        [&] {
            return feeds.pairedDevicesProvider().value().size() == 3
                && feeds.clipboardHistoryProvider().value().size() == 4;
        },
        kSettleLimit);
    if (!loaded)
        return fail("The paired devices and the clipboard history did not load.");

    // Files to choose on the transfer screen (sparse: only their sizes matter).
    QTemporaryDir picks;
    QList<QUrl> pickedFiles;
    // resize() on an empty file gives it the asked size without writing any data.
    for (const auto &[name, bytes] : std::initializer_list<std::pair<const char *, qint64>>{
             {"会議資料_12月.pdf", 2'457'600}, {"デザイン案_v4.fig", 18'350'080}, {"議事録.txt", 12'800}}) {
        QFile file(picks.path() + QLatin1Char('/') + QString::fromUtf8(name));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            return fail("Could not make the sample files.");
        pickedFiles.append(QUrl::fromLocalFile(file.fileName()));
    }

    // 3. The window, as start-up makes it.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    // The scope is attached before Main.qml loads, so the QML finds its context when it is
    // created.
    scope.attach(*engine);
    engine->load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
    // The first root object must be the window. Anything else counts as a failed load.
    auto *window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (!window)
        return fail("The window did not load.");
    window->resize(width, height);
    // The tool waits until the navigator is mounted and the window is exposed before it takes any
    // shot.
    if (!runUntil([&] { return navigator.isMounted() && window->isExposed(); }, kSettleLimit))
        return fail("The window did not show.");

    // The pointer away from the window, so that no control shows as hovered.
    QCursor::setPos(window->screen(), QPoint(window->screen()->geometry().right(), window->screen()->geometry().bottom()));
    Shooter shooter(window, out, theme);
    // Each screen is reached from home: go to "/" and then push the location, so every screen but
    // home has home under it.
    auto screen = [&](const QString &location) {
        navigator.go(QStringLiteral("/"));
        if (location != QLatin1String("/"))
            navigator.push(location);
    };
    // After the dialogs are dismissed, it waits until no popup in the QObject tree is visible,
    // which also waits out the close animations.
    auto dismiss = [&] {
        navigator.dismissDialogs();
        return runUntil(
            [&] {
                bool open = false;
                std::function<void(QObject *)> walk = [&](QObject *o) {
                    if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                        open = true;
                    for (QObject *c : o->children())
                        walk(c);
                };
                walk(window->contentItem());
                return !open;
            },
            kSettleLimit);
    };
    // A failed shot clears ok but does not stop the run, so one bad view still leaves the other
    // files written. The exit status is 1 if any shot failed.
    bool ok = true;

    // Screens.
    navigator.go(QStringLiteral("/onboarding"));
    // No texts are checked for onboarding, so only stillness is waited for.
    ok &= shooter.shoot(QStringLiteral("onboarding"), {});
    screen(QStringLiteral("/"));
    // The expected counts follow the sample data: 3 paired devices and the 2 published as
    // connected.
    ok &= shooter.shoot(QStringLiteral("home"), {QStringLiteral("登録 3 台 / 接続中 2 台"), QStringLiteral("Pixel 8"),
                                                 QStringLiteral("MacBook Air"), QStringLiteral("Windows PC")});
    screen(QStringLiteral("/settings"));
    ok &= shooter.shoot(QStringLiteral("settings"), {QStringLiteral("ThinkPad X1")});
    screen(QStringLiteral("/devices"));
    ok &= shooter.shoot(QStringLiteral("devices"), {QStringLiteral("Pixel 8"), QStringLiteral("MacBook Air"),
                                                    QStringLiteral("Windows PC")});
    screen(QStringLiteral("/clipboard"));
    // The extra check waits for an Image whose status is 1 (Ready) and whose source uses the
    // image: scheme, so the pasted picture is drawn before the shot.
    ok &= shooter.shoot(QStringLiteral("clipboard"), {QStringLiteral("Pixel 8 から"), QStringLiteral("MacBook Air から")},
                        false, [&] {
                            // The picture has arrived from the image provider.
                            bool pictured = false;
                            walkShown(window->contentItem(), [&](QQuickItem *item) {
                                if (item->inherits("QQuickImage") && item->property("status").toInt() == 1
                                    && item->property("source").toUrl().scheme() == QLatin1String("image"))
                                    pictured = true;
                            });
                            return pictured;
                        });
    screen(QStringLiteral("/transfer"));
    // The transfer screen's state is looked up in the item tree. Once it has targets, every target
    // is selected and the sample files are added.
    if (auto *state = findInTree<TransferScreenState>(window->contentItem());
        state && runUntil([&] { return state->hasTargets(); }, kSettleLimit)) {
        state->toggleAll();
        state->addPickedFiles(pickedFiles);
    } else {
        ok = false;
        std::fprintf(stderr, "transfer: no screen state or no targets\n");
    }
    // Bytes flow for a moment on the sending transfer, so its card shows speed and time left.
    for (int step = 1; step <= 3; ++step) {
        // The third file moves to 0.1, 0.2 and then 0.3, 600 ms apart, and each step is published
        // again.
        sending->files[2]->progress = 0.1 * step;
        sessions.publish({sending, received, waiting});
        runFor(600ms);
    }
    // 2,457,600 bytes are 2.4576 million bytes, which is 2.5 MB when rounded to one decimal place.
    ok &= shooter.shoot(QStringLiteral("transfer"), {QStringLiteral("会議資料_12月.pdf"), QStringLiteral("2.5 MB")});
    screen(QStringLiteral("/pairing"));
    // The caption's address is the one from the sample wlan0 list.
    ok &= shooter.shoot(QStringLiteral("pairing-qr"), {QStringLiteral("192.168.1.23 : 41235")});
    screen(QStringLiteral("/pairing/scan"));
    ok &= shooter.shoot(QStringLiteral("pairing-scan"), {QStringLiteral("QR を読み取る")});
    screen(QStringLiteral("/pairing/nearby"));
    ok &= shooter.shoot(QStringLiteral("pairing-nearby"), {QStringLiteral("Galaxy Tab S9"), QStringLiteral("iPhone 15"),
                                                           QStringLiteral("Ubuntu Desktop")});

    // Dialogs. The PIN pairing dialog follows an attempt whose steps are played here.
    {
        // The dialog state reads the attempt's steps from this stream. Each put() below moves the
        // shown phase on.
        auto steps = std::make_shared<PinPairingStream>();
        // The state is parented to the navigator and deleted after its dialog is dismissed. The
        // pending deletion is flushed at the end.
        auto *pinState = new PinPairingDialogState(QStringLiteral("iPhone 15"), PinPairing{steps, [] {}}, &navigator);
        QVariantMap arguments;
        arguments.insert(QStringLiteral("deviceName"), pinState->deviceName());
        arguments.insert(QStringLiteral("state"), QVariant::fromValue<QObject *>(pinState));
        openDialog(&navigator, QStringLiteral("PinPairingDialog"), arguments);
        // start() comes before the first put(), so the dialog follows every step.
        pinState->start();
        steps->put(PinPairingState{PinPairingPhase::connecting, std::nullopt});
        ok &= shooter.shoot(QStringLiteral("dialog-pin-connecting"), {QStringLiteral("iPhone 15 に接続しています")});
        steps->put(PinPairingState{PinPairingPhase::awaitingApproval, QStringLiteral("482913")});
        ok &= shooter.shoot(QStringLiteral("dialog-pin-code"), {QStringLiteral("482913")});
        steps->put(PinPairingState{PinPairingPhase::failed, std::nullopt});
        // The failed phase shows the notice, so this shot waits until the notice is fully shown.
        ok &= shooter.shoot(QStringLiteral("dialog-pin-failed"), {QStringLiteral("ペアリングに失敗しました")}, true);
        ok &= dismiss();
        pinState->deleteLater();
    }

    screen(QStringLiteral("/"));
    // The approval dialog is opened in a coroutine that is never awaited. dismiss() then closes it
    // without an answer.
    spawn([](QPointer<Navigator> nav) -> QCoro::Task<void> {
        const QString name = QStringLiteral("Galaxy Tab S9");
        const QString code = QStringLiteral("305718");
        co_await showPinApprovalDialog(nav, name, code);
    }(&navigator));
    ok &= shooter.shoot(QStringLiteral("dialog-pin-approval"), {QStringLiteral("305718")});
    ok &= dismiss();

    {
        QList<TransferFilePtr> files;
        const std::initializer_list<std::pair<const char *, qint64>> offered = {
            {"IMG_3001.jpg", 4'182'016}, {"IMG_3002.jpg", 3'906'560}, {"IMG_3003.jpg", 4'417'536},
            {"IMG_3004.mov", 62'914'560}, {"IMG_3005.jpg", 3'774'874}, {"IMG_3006.jpg", 4'005'888},
            {"メモ.txt", 2'048}};
        for (const auto &[name, bytes] : offered)
            files.append(transferFile(QString::fromUtf8(name), bytes, QStringLiteral("application/octet-stream"), 0.0));
        // Seven files are offered. The expected caption says 2 more beyond the files the dialog
        // lists by name.
        const TransferSession offer(QUuid::createUuid().toString(QUuid::WithoutBraces), TransferDirection::receive,
                                    files, kPixelId);
        openDialog(&navigator, QStringLiteral("ReceiveDialog"),
                   ReceiveListener::dialogArguments(offer, QStringLiteral("Pixel 8")));
        ok &= shooter.shoot(QStringLiteral("dialog-receive"), {QStringLiteral("ほか 2 件")});
        ok &= dismiss();
    }

    screen(QStringLiteral("/devices"));
    // Rename and remove each open their dialog through the device list's own flow. Both are
    // dismissed without an answer.
    if (auto *devices = findInTree<DeviceListScreenState>(window->contentItem())) {
        devices->rename(kPixelId);
        ok &= shooter.shoot(QStringLiteral("dialog-rename"), {QStringLiteral("名前を変更"), QStringLiteral("保存")});
        ok &= dismiss();
        devices->remove(kWindowsId);
        ok &= shooter.shoot(QStringLiteral("dialog-delete-device"), {QStringLiteral("デバイスを削除")});
        ok &= dismiss();
    } else {
        ok = false;
        std::fprintf(stderr, "devices: no screen state\n");
    }

    // The window and its screens go before the services they read.
    engine.reset();
    // Pending deleteLater() calls, such as the PIN dialog state's, are run now, before the
    // services shut down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    try {
        // A failed shutdown is reported, but the exit status depends only on the shots.
        runTask(home.root->shutdown());
    } catch (...) {
        std::fprintf(stderr, "shutdown failed\n");
    }
    return ok ? 0 : 1;
}
