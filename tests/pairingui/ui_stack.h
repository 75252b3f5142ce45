#pragma once

// One complete instance behind the application scope, as the screens reach it: the registry of
// services, the observable values and the navigator, with a discovery table that tests fill by
// hand and a fixed list of network interfaces. Also helpers for the window-level smoke tests.

#include "connection/stack.h"

#include "features/pairing/data/network_scanner.h"
#include "features/pairing/data/pairing_service.h"
#include "shared/providers/app_providers.h"
#include "shared/providers/service_providers.h"
#include "support/fake_dns_sd.h"
#include "support/fake_network_interfaces.h"
#include "ui/app_scope.h"
#include "ui/navigator.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace orvanta::test {

struct UiStack {
    explicit UiStack(int n, QStringList addresses = {QStringLiteral("192.168.1.23")})
        : stack(installation, n), navigator(AppRouter::build(true))
    {
        for (const QString &a : addresses)
            interfaces.list.append(FakeNetworkInterfaces::iface(QStringLiteral("eth0"), {a}));
        NetworkScannerOptions scannerOptions;
        scannerOptions.mdnsEnabled = false;
        scannerOptions.bindAddress = QHostAddress(stack.address());
        // Never started: the tests publish discovered devices themselves.
        scanner = std::make_unique<NetworkScanner>(*stack.identity, interfaces, dnsSd, scannerOptions);
        services.supplyLocalDbService(stack.db.get());
        services.supplyCryptoService(&stack.crypto);
        services.supplyDeviceIdentity(stack.identity.get());
        services.supplyConnectionService(stack.connection.get());
        services.supplyNetworkScanner(scanner.get());
        services.supplyPairingRepository(stack.repository.get());
        services.supplyNetworkInterfaces(&interfaces);
        feeds = std::make_unique<AppProviders>(services);
        scope = std::make_unique<AppScope>(&services, feeds.get(), &navigator);
        QObject::connect(&navigator, &Navigator::noticeRequested,
                         [this](int, const QString &text, const QString &) { notices.append(text); });
    }

    PairingService &pairing() { return services.pairingServiceProvider(); }
    void discover(QList<DiscoveredDevice> devices) { feeds->discoveredDevicesProvider().publish(std::move(devices)); }

    Installation installation;
    Stack stack;
    FakeNetworkInterfaces interfaces;
    FakeDnsSd dnsSd;
    std::unique_ptr<NetworkScanner> scanner;
    ServiceProviders services;
    Navigator navigator;
    std::unique_ptr<AppProviders> feeds;
    std::unique_ptr<AppScope> scope;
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
