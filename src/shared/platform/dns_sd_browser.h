#pragma once

#include "shared/platform/dns_sd_service.h"

#include <QCoroTask>
#include <QObject>

namespace orvanta {

// Browses one service type. Events are Qt signals on the event-loop thread; owned by whoever
// made it through DnsSd::makeBrowser.
class DnsSdBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DnsSdBrowser() override = default;

    // Begins browsing. Throws Error when it cannot.
    virtual QCoro::Task<void> start() = 0;
    // Asks for the host, addresses, port and TXT of a found service; answered by `resolved`
    // (possibly never: the caller decides how long to wait).
    virtual void resolve(const orvanta::DnsSdService &service) = 0;
    // Asks the network now which services are there, as on a fresh start: every one that is
    // there answers (and stays or is found), one that no longer answers is reported lost soon.
    virtual void queryNow() = 0;
    // Ends browsing; no event is emitted afterwards.
    virtual QCoro::Task<void> stop() = 0;

Q_SIGNALS:
    void found(const orvanta::DnsSdService &service);
    void resolved(const orvanta::DnsSdService &service);
    void lost(const orvanta::DnsSdService &service);
};

} // namespace orvanta
