#pragma once

#include <QCoroTask>
#include <QObject>

namespace orvanta {

// Announces one service on the local network until stopped. Lives on the event-loop thread;
// owned by whoever made it through DnsSd::makeAnnouncer.
class DnsSdAnnouncer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DnsSdAnnouncer() override = default;

    // Opens what the announcement needs and begins announcing. Throws Error when it cannot.
    virtual QCoro::Task<void> start() = 0;
    // Withdraws the announcement (peers are told it is gone) and releases everything.
    virtual QCoro::Task<void> stop() = 0;
};

} // namespace orvanta
