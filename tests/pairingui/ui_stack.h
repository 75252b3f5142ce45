#pragma once

// One complete instance as the screens reach it: the services, the observable values, the
// navigator and the factory of the screens' states, with a discovery table that tests fill by
// hand and a fixed list of network interfaces. Also helpers for the window-level smoke tests.

#include "connection/stack.h"

#include "app/feed_set.h"
#include "features/pairing/data/network_scanner.h"
#include "features/pairing/data/pairing_service.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "support/screen_scope.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace orvanta::test {

struct UiStack {
    explicit UiStack(int n, QStringList addresses = {QStringLiteral("192.168.1.23")})
        : stack(installation, n), interfaces(interfacesWith(addresses)),
          scanner(*stack.identity, interfaces, dnsSd, scannerOptions(stack.address())),
          pairingService(stack.crypto, *stack.handshakes, *stack.identity, interfaces),
          feeds(FeedSources{*stack.db, stack.connection.get(), &scanner, nullptr})
    {
        ScreenServices s;
        s.feeds = feeds.feeds();
        s.navigator = &navigator;
        s.db = stack.db.get();
        s.identity = stack.identity.get();
        s.pairingRepository = stack.repository.get();
        s.pairing = &pairingService;
        s.scanner = &scanner;
        ui.provide(s);
        QObject::connect(&navigator, &Navigator::noticeRequested,
                         [this](int, const QString &text, const QString &) { notices.append(text); });
    }

    PairingService &pairing() { return pairingService; }
    void discover(QList<DiscoveredDevice> devices) { feeds.discoveredDevicesProvider().publish(std::move(devices)); }
    void attach(QQmlEngine &engine) { ui.attach(engine); }

    static FakeNetworkInterfaces interfacesWith(const QStringList &addresses)
    {
        FakeNetworkInterfaces list;
        for (const QString &a : addresses)
            list.list.append(FakeNetworkInterfaces::iface(QStringLiteral("eth0"), {a}));
        return list;
    }
    static NetworkScannerOptions scannerOptions(const QString &address)
    {
        NetworkScannerOptions o;
        o.mdnsEnabled = false;
        o.bindAddress = QHostAddress(address);
        return o;
    }

    Installation installation;
    Stack stack;
    FakeNetworkInterfaces interfaces;
    FakeDnsSd dnsSd;
    // Never started: the tests publish discovered devices themselves.
    NetworkScanner scanner;
    PairingService pairingService;
    FeedSet feeds;
    ScreenScope ui;
    Navigator &navigator = ui.navigator;
    QStringList notices;
};

inline DiscoveredDevice discovered(const char *id, const char *name, const char *platform, const char *address)
{
    return DiscoveredDevice{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(platform),
                            QString::fromUtf8(address), QDateTime::currentDateTime()};
}

// Texts of the visible items under `item` (labels, buttons, dialog titles), in tree order.
inline void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty())
        texts.append(text.toString());
    const QVariant title = item->property("title");
    if (title.typeId() == QMetaType::QString && !title.toString().isEmpty())
        texts.append(title.toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

inline QStringList visibleTexts(QQuickWindow *window)
{
    QStringList texts;
    collectTexts(window->contentItem(), texts);
    return texts;
}

} // namespace orvanta::test
