#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvanta {

// Turns SIGTERM and SIGINT into a signal on the event loop (a socket pair written by the
// handler and read through a notifier). One watcher per process: a second one stays silent.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isWatching() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace orvanta
