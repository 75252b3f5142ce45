/*
 * Stands in for DNS-SD by handing out announcers and browsers that only record their calls.
 * makeAnnouncer and makeBrowser keep a guarded pointer to the newest one and a copy of the
 * description, so tests can inspect them or emit browser events directly. Counters and failure
 * flags live on the owner and are shared by every announcer it makes. service builds event
 * payloads with a fixed type and port.
 */
#pragma once

#include "shared/platform/dns_sd.h"
#include "shared/services/errors.h"

#include <QPointer>

#include <memory>

namespace orvanta::test {

// DnsSd whose announcers and browsers only record what they are asked; tests emit the
// browser's events themselves. Start failures are settable.
class FakeDnsSd : public DnsSd {
public:
    class Announcer : public DnsSdAnnouncer {
    public:
        Announcer(FakeDnsSd &owner, DnsSdServiceDescription service) : m_owner(owner), description(std::move(service)) {}
        QCoro::Task<void> start() override
        {
            // The flag is checked before anything changes, so a refused start leaves `running`
            // false and `announcerStarts` unchanged.
            if (m_owner.announcerFails)
                throw Error(QStringLiteral("announcer refused"));
            running = true;
            ++m_owner.announcerStarts;
            co_return;
        }
        QCoro::Task<void> stop() override
        {
            // Stopping is counted even for an announcer that never started.
            running = false;
            ++m_owner.announcerStops;
            co_return;
        }
        // Holds a reference to the fake that made it, so an announcer must not outlive its owner.
        FakeDnsSd &m_owner;
        DnsSdServiceDescription description;
        bool running = false;
    };

    class Browser : public DnsSdBrowser {
    public:
        Browser(FakeDnsSd &owner, QString serviceType) : m_owner(owner), type(std::move(serviceType)) {}
        QCoro::Task<void> start() override
        {
            if (m_owner.browserFails)
                throw Error(QStringLiteral("browser refused"));
            running = true;
            co_return;
        }
        // Only the instance name is recorded; no resolved event follows unless the test emits one.
        void resolve(const DnsSdService &service) override { resolveRequests.append(service.instanceName); }
        void queryNow() override { ++queryNowCalls; }
        QCoro::Task<void> stop() override
        {
            running = false;
            co_return;
        }
        FakeDnsSd &m_owner;
        QString type;
        bool running = false;
        QStringList resolveRequests;
        int queryNowCalls = 0;
    };

    std::unique_ptr<DnsSdAnnouncer> makeAnnouncer(DnsSdServiceDescription service) override
    {
        auto a = std::make_unique<Announcer>(*this, std::move(service));
        announcer = a.get();
        // The copy stays readable after the announcer is destroyed, when `announcer` has gone
        // null.
        lastDescription = a->description;
        return a;
    }

    std::unique_ptr<DnsSdBrowser> makeBrowser(QString type) override
    {
        auto b = std::make_unique<Browser>(*this, std::move(type));
        // Each new browser replaces the pointer, so earlier ones can no longer be reached from the
        // fake.
        browser = b.get();
        return b;
    }

    bool announcerFails = false;
    bool browserFails = false;
    int announcerStarts = 0;
    int announcerStops = 0;
    DnsSdServiceDescription lastDescription;
    QPointer<Announcer> announcer; // the most recently made one, while it lives
    QPointer<Browser> browser;

    // A found/lost/resolved event payload.
    static DnsSdService service(const QString &instance, const DnsSdTxt &txt = {}, const QStringList &addresses = {})
    {
        DnsSdService s;
        s.type = QStringLiteral("_orvanta._udp");
        s.instanceName = instance;
        // The host name is derived from the instance, so "PC-1" becomes "PC-1.local".
        s.hostName = instance + QStringLiteral(".local");
        s.port = 41235;
        s.txt = txt;
        for (const QString &a : addresses)
            s.addresses.append(QHostAddress(a));
        return s;
    }
};

} // namespace orvanta::test
