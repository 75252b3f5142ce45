#pragma once

// A clipboard installation (tests/clipboard/clipboard_stack.h) with the observable values, the
// screens' state factory, a navigator that records notices and a URL opener that records what it
// was asked to open: everything the clipboard screen reaches.

#include "clipboard/clipboard_stack.h"

#include "app/feed_set.h"
#include "features/clipboard/presentation/clipboard_screen_state.h"
#include "shared/platform/url_opener.h"
#include "support/screen_scope.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>

namespace orvanta::test {

class RecordingUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

// PNG bytes of a w x h picture: left half red, right half blue.
inline QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

struct ClipboardUiStack {
    // Loopback address numbers apart from those of the clipboard suite.
    explicit ClipboardUiStack(int n)
        : stack(n), feeds(FeedSources{*stack.db, stack.connection.get(), nullptr, nullptr})
    {
        ScreenServices s;
        s.feeds = feeds.feeds();
        s.navigator = &navigator;
        s.db = stack.db.get();
        s.identity = stack.identity.get();
        s.pairingRepository = stack.pairing.get();
        s.clipboardSync = stack.sync.get();
        s.clipboardHistory = stack.history.get();
        s.clipboardWatcher = stack.watcher.get();
        s.urlOpener = &urls;
        ui.provide(s);
        QObject::connect(&navigator, &Navigator::noticeRequested,
                         [this](int, const QString &text, const QString &) { notices.append(text); });
    }

    void attach(QQmlEngine &engine) { ui.attach(engine); }

    ClipboardScreenState::Services screenServices()
    {
        return {feeds.feeds(), stack.sync.get(), stack.history.get(), stack.watcher.get(), &navigator, &urls};
    }

    // Stores an entry as the sync service would and waits until the feed shows it.
    ClipboardItemPtr add(QString contentType, QString content, std::optional<QString> from, int minutesAgo)
    {
        auto item = std::make_shared<ClipboardItem>();
        item->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        item->contentType = std::move(contentType);
        item->content = std::move(content);
        if (item->contentType == QLatin1String("image"))
            item->mimeType = QStringLiteral("image/png");
        item->sourceDeviceName = std::move(from);
        item->timestamp = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        const int before = int(stack.entries().size());
        runTask(stack.history->save(item));
        runUntil([&] { return stack.entries().size() == before + 1; });
        return item;
    }

    ClipboardStack stack;
    RecordingUrlOpener urls;
    FeedSet feeds;
    ScreenScope ui;
    Navigator &navigator = ui.navigator;
    QStringList notices;
};

} // namespace orvanta::test
