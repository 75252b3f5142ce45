// Many small files in one transfer between two processes over loopback: 10,000 files of 4 KiB,
// then 1,000 files of 100 KiB, each sent by a FileTransferService over one sealed link (see
// transfer_processes.h) and checked byte for byte against its source. Prints the files per
// second of each transfer and, to show whether the cost per file grows with the count, the rate
// of the first and of the last thousand files (hundred for the 100 KiB case); each side's peak
// RSS and CPU time.
//
// Each case runs twice: with a bare receiving engine, and with the receiving side as the windowed
// program (offscreen Qt Quick): the real Main.qml over a complete application of the test
// support (tests/support/main_window.h) whose transfer engine is the one on the link. The
// receive dialog is answered with "受信する", which opens the transfer screen, as a user would;
// the transfer screen shows the transfer while it runs.
//
// Usage: [SMALL_FILES_LIMIT_S=n] small_files_bench [plain|window|both, default both]
//        [count of 4 KiB files, default 10000] [count of 100 KiB files, default 1000]
// A transfer still running after the limit (default 600 s) is stopped and reported with the
// files saved so far. The data lives in /tmp and is deleted after.
// RESULT small_files_per_s is the 4 KiB case into the windowed program (the bare case when
// only that runs).

#include "transfer_processes.h"

#include "features/transfer/presentation/transfer_screen_state.h"
#include "support/event_loop.h"
#include "support/main_window.h"
#include "core/routing/navigator.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <optional>

Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;
using namespace orvanta::bench;

namespace {

// The windowed receiver's application listens on this loopback address (of the test support's
// 127.38.0.x range), away from the numbers the tests use.
constexpr int kWindowAddress = 231;
constexpr int kMarkEvery = 10;

// Follows the received transfer: prints "MARK <saved> <wall ns>" for every tenth file saved
// (counting the unbroken run of saved files from the start of the list), "DONE ..." when the
// transfer has ended, "FAILED" when it ends in error.
class SavedFilesWatch : public QObject {
public:
    SavedFilesWatch(FileTransferService &service, std::function<qsizetype()> itemCount)
        : m_itemCount(std::move(itemCount))
    {
        connect(&service, &FileTransferService::incomingRequestReceived, this,
                [this](const TransferSessionPtr &s) { m_session = s; });
        connect(&service, &FileTransferService::sessionsChanged, this, &SavedFilesWatch::advance);
        connect(&service, &FileTransferService::incomingCompleted, this, [this] {
            advance();
            const auto [rss, cpu] = usage();
            std::printf("DONE %lld %.1f %.3f %lld\n", static_cast<long long>(wallNanos()), rss, cpu,
                        static_cast<long long>(m_itemCount()));
            std::fflush(stdout);
            m_finished = true;
        });
        // Published lists may come seldom: look every few milliseconds as well.
        connect(&m_poll, &QTimer::timeout, this, &SavedFilesWatch::advance);
        m_poll.start(5);
    }
    bool finished() const { return m_finished; }

private:
    void advance()
    {
        if (!m_session || m_finished)
            return;
        const auto &files = m_session->files;
        while (m_next < files.size() && files[m_next]->status == TransferStatus::completed) {
            ++m_next;
            if (m_next % kMarkEvery == 0 || m_next == files.size()) {
                std::printf("MARK %lld %lld\n", static_cast<long long>(m_next), static_cast<long long>(wallNanos()));
                std::fflush(stdout);
            }
        }
        if (m_session->status == TransferStatus::error) {
            std::printf("FAILED\n");
            std::fflush(stdout);
            m_finished = true;
        }
    }

    std::function<qsizetype()> m_itemCount;
    TransferSessionPtr m_session;
    qsizetype m_next = 0;
    bool m_finished = false;
    QTimer m_poll;
};

qsizetype countItems(QQuickItem *item)
{
    if (!item)
        return 0;
    qsizetype n = 1;
    for (QQuickItem *child : item->childItems())
        n += countItems(child);
    return n;
}

int runReceiver(const QString &root, const QString &key)
{
    Side side(root);
    auto ready = initStore(&side.store, root + QStringLiteral("/received"));
    SingleLinkTransport transport(kSenderId);
    FileTransferService service(transport, side.store, side.folders);
    service.init();
    QObject::connect(&service, &FileTransferService::incomingRequestReceived,
                     [&](const TransferSessionPtr &s) { spawn(service.acceptIncoming(s->transferId)); });
    SavedFilesWatch watch(service, [] { return qsizetype(0); });
    ReceiverEndpoint endpoint;
    if (!endpoint.listen(side.crypto, key, transport, [] {}))
        return 2;
    test::runUntil([&] { return watch.finished(); }, std::chrono::hours(24));
    return 0;
}

// The receiving side as the windowed program: its main window, the receive dialog answered
// with "受信する", then the transfer screen showing the transfer.
int runWindowReceiver(const QString &root, const QString &key)
{
    test::MainWindowApp window(kWindowAddress);
    LocalDbService &store = window.app.root->localDbServiceProvider();
    test::runTask(store.setSetting(settings::kDownloadPath, root + QStringLiteral("/received")));
    CryptoService crypto;
    SingleLinkTransport transport(kSenderId);
    FileTransferService service(transport, store, window.app.folders);
    service.init();
    // The window's screens and the receive dialog reach this engine and follow its sessions.
    FeedSet benchFeeds(FeedSources{store, nullptr, nullptr, &service});
    ScreenServices screens = screenServicesOf(*window.app.root, window.navigator, nullptr, nullptr);
    screens.transfers = &service;
    screens.feeds.transferSessions = benchFeeds.feeds().transferSessions;
    screens.feeds.incomingTransfer = benchFeeds.feeds().incomingTransfer;
    window.screenScope.provide(screens);
    window.screenScope.attach(window.engine);
    QObject::connect(&window.navigator, &Navigator::dialogRequested, [&](int requestId, const QString &kind) {
        if (kind != QLatin1String("ReceiveDialog"))
            return;
        QTimer::singleShot(0, [&window, requestId] {
            for (QObject *object : window.window->contentItem()->findChildren<QObject *>()) {
                if (object->property("requestId").toInt() == requestId)
                    QMetaObject::invokeMethod(object, "answer", Q_ARG(QVariant, QVariant(true)));
            }
        });
    });
    if (!window.show())
        return 3;
    SavedFilesWatch watch(service, [&] { return countItems(window.window->contentItem()); });
    ReceiverEndpoint endpoint;
    if (!endpoint.listen(crypto, key, transport, [] {}))
        return 2;
    test::runUntil([&] { return watch.finished(); }, std::chrono::hours(24));
    const bool screenShown = window.engine.rootObjects().first()->findChild<TransferScreenState *>() != nullptr;
    std::printf("SCREEN %d\n", screenShown ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

QList<TransferFilePtr> filesOf(const QString &folder)
{
    QList<TransferFilePtr> files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries) {
        files.append(std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                    entry.fileName(), entry.size(),
                                                    QStringLiteral("application/octet-stream"),
                                                    entry.absoluteFilePath()));
    }
    return files;
}

// `count` files of `size` random bytes each, named f00000.bin, f00001.bin, ...
bool makeSources(const QString &folder, int count, qsizetype size)
{
    if (!QDir().mkpath(folder))
        return false;
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(20261215);
    for (int i = 0; i < count; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile file(QDir(folder).filePath(QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

// Every source file saved under its own name with the same bytes, and nothing else saved.
bool identical(const QString &sources, const QString &received, int count)
{
    const QStringList saved = QDir(received).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    if (saved.size() != count)
        return false;
    for (const QString &name : saved) {
        QFile a(QDir(sources).filePath(name));
        QFile b(QDir(received).filePath(name));
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            return false;
    }
    return true;
}

struct Outcome {
    int files = 0;          // files in the transfer
    qint64 saved = 0;       // files saved (all of them unless the limit stopped the transfer)
    double seconds = 0;     // from the offer to the last file saved, or to the stop
    double rate = 0;        // files per second over the whole transfer
    double firstRate = 0;   // over the first `bucket` files
    double lastRate = 0;    // over the last `bucket` files saved
    int bucket = 0;
    bool complete = false;
    bool identical = false;
    double senderRss = 0, senderCpu = 0, receiverRss = 0, receiverCpu = 0;
    qint64 items = 0;       // Qt Quick items in the window at the end (windowed receiver)
    bool screenShown = false;
};

std::optional<Outcome> transferOnce(const QString &program, const QString &workRoot, const QString &sources,
                                    int count, bool window, int limitSeconds)
{
    const QString key = CryptoService().generateSessionKey();
    const QString receiverRoot = workRoot + (window ? QStringLiteral("/receiver-window") : QStringLiteral("/receiver"));
    QDir(receiverRoot).removeRecursively();
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(program, {window ? QStringLiteral("--receiver-window") : QStringLiteral("--receiver"), receiverRoot, key});
    if (!receiver.waitForReadyRead(60000))
        return std::nullopt;
    QStringList received = readLines(receiver);
    const quint16 port = quint16(received.value(0).section(QLatin1Char(' '), 1, 1).toUInt());
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.start(program, {QStringLiteral("--sender"), QString::number(port), key, workRoot + QStringLiteral("/sender"),
                           sources});
    const int limit = limitSeconds * 1000;
    QElapsedTimer clock;
    clock.start();
    const bool receiverEnded = receiver.waitForFinished(limit);
    received += readLines(receiver);
    if (!receiverEnded)
        receiver.kill();
    if (!sender.waitForFinished(receiverEnded ? 60000 : 1))
        sender.kill();
    receiver.waitForFinished(5000);
    sender.waitForFinished(5000);
    const QStringList sent = readLines(sender);

    Outcome out;
    out.files = count;
    out.bucket = qMin(1000, qMax(1, count / 10));
    qint64 start = 0;
    QHash<qint64, qint64> marks; // saved files -> wall ns
    qint64 lastSaved = 0, lastAt = 0;
    for (const QString &l : sent) {
        const QStringList f = l.split(QLatin1Char(' '));
        if (f[0] == QLatin1String("START"))
            start = f.value(1).toLongLong();
        else if (f[0] == QLatin1String("SENT")) {
            out.senderRss = f.value(2).toDouble();
            out.senderCpu = f.value(3).toDouble();
        }
    }
    for (const QString &l : received) {
        const QStringList f = l.split(QLatin1Char(' '));
        if (f[0] == QLatin1String("MARK")) {
            lastSaved = f.value(1).toLongLong();
            lastAt = f.value(2).toLongLong();
            marks.insert(lastSaved, lastAt);
        } else if (f[0] == QLatin1String("DONE")) {
            out.complete = true;
            lastAt = f.value(1).toLongLong();
            out.receiverRss = f.value(2).toDouble();
            out.receiverCpu = f.value(3).toDouble();
            out.items = f.value(4).toLongLong();
        } else if (f[0] == QLatin1String("SCREEN")) {
            out.screenShown = f.value(1) == QLatin1String("1");
        }
    }
    if (start == 0) {
        std::printf("the sender did not start\n");
        return std::nullopt;
    }
    out.saved = lastSaved;
    out.seconds = double((out.complete ? lastAt : start + clock.nsecsElapsed()) - start) / 1e9;
    out.rate = double(out.saved) / out.seconds;
    if (marks.contains(out.bucket))
        out.firstRate = out.bucket / (double(marks.value(out.bucket) - start) / 1e9);
    if (marks.contains(out.saved - out.bucket) || out.saved == out.bucket) {
        const qint64 from = out.saved == out.bucket ? start : marks.value(out.saved - out.bucket);
        out.lastRate = out.bucket / (double(marks.value(out.saved) - from) / 1e9);
    }
    out.identical = out.complete && identical(sources, receiverRoot + QStringLiteral("/received"), count);
    QDir(receiverRoot).removeRecursively();
    QDir(workRoot + QStringLiteral("/sender")).removeRecursively();
    return out;
}

void print(const char *label, const Outcome &o, bool window)
{
    std::printf("%s: %lld of %d files saved in %.2f s%s: %.0f files/s; first %d: %.0f files/s, last %d: %.0f files/s; "
                "every file identical: %s\n",
                label, static_cast<long long>(o.saved), o.files, o.seconds, o.complete ? "" : " (STOPPED at the limit)",
                o.rate, o.bucket, o.firstRate, o.bucket, o.lastRate, o.identical ? "yes" : "NO");
    std::printf("    sender peak RSS %.1f MiB, CPU %.2f s; receiver peak RSS %.1f MiB, CPU %.2f s", o.senderRss,
                o.senderCpu, o.receiverRss, o.receiverCpu);
    if (window)
        std::printf("; transfer screen shown: %s, Qt Quick items in the window at the end: %lld",
                    o.screenShown ? "yes" : "NO", static_cast<long long>(o.items));
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("--receiver-window") && argc >= 4) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return runWindowReceiver(app.arguments()[2], app.arguments()[3]);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (mode == QLatin1String("--receiver") && args.size() >= 4)
        return runReceiver(args[2], args[3]);
    if (mode == QLatin1String("--sender") && args.size() >= 6)
        return runSender(quint16(args[2].toUInt()), args[3], args[4], [folder = args[5]] { return filesOf(folder); });

    const QString which = args.size() > 1 ? args[1] : QStringLiteral("both");
    const bool plain = which != QLatin1String("window");
    const bool window = which != QLatin1String("plain");
    const int smallCount = args.size() > 2 ? args[2].toInt() : 10000;
    const int mediumCount = args.size() > 3 ? args[3].toInt() : 1000;
    const int limit = qEnvironmentVariableIsSet("SMALL_FILES_LIMIT_S") ? qEnvironmentVariableIntValue("SMALL_FILES_LIMIT_S")
                                                                        : 600;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/orvanta-small-files-bench-XXXXXX"));
    const QString small = work.filePath(QStringLiteral("src-4k"));
    const QString medium = work.filePath(QStringLiteral("src-100k"));
    std::printf("making %d files of 4 KiB and %d files of 100 KiB in %s\n", smallCount, mediumCount,
                qPrintable(work.path()));
    std::fflush(stdout);
    if (!makeSources(small, smallCount, 4096) || !makeSources(medium, mediumCount, 102400))
        return 2;

    bool allIdentical = true;
    double result = 0;
    for (const bool windowed : {false, true}) {
        if ((windowed && !window) || (!windowed && !plain))
            continue;
        const auto a = transferOnce(app.applicationFilePath(), work.path(), small, smallCount, windowed, limit);
        if (!a)
            return 5;
        print(windowed ? "4 KiB files into the windowed program" : "4 KiB files, bare receiving engine", *a, windowed);
        const auto b = transferOnce(app.applicationFilePath(), work.path(), medium, mediumCount, windowed, limit);
        if (!b)
            return 5;
        print(windowed ? "100 KiB files into the windowed program" : "100 KiB files, bare receiving engine", *b,
              windowed);
        allIdentical = allIdentical && a->identical && b->identical;
        result = a->rate;
    }
    std::printf("every file of every transfer identical: %s\n", allIdentical ? "yes" : "NO");
    std::printf("RESULT small_files_per_s=%.0f files/s\n", allIdentical ? result : 0.0);
    return allIdentical ? 0 : 1;
}
