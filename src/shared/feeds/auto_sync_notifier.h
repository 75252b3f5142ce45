#pragma once

#include <QCoroTask>
#include <QObject>

namespace orvanta {

class LocalDbService;

// `autoSyncProvider`: the setting "auto_sync" (true when never stored). The store must outlive
// it; event loop thread only.
class AutoSyncNotifier : public QObject {
    Q_OBJECT
public:
    explicit AutoSyncNotifier(LocalDbService &db, QObject *parent = nullptr);
    bool value() const { return m_value; }
    // Sets the value at once, then writes the setting.
    QCoro::Task<void> toggle(bool value);
    // toggle() without waiting, for the screens' switches; a failed write is logged.
    void set(bool value);
Q_SIGNALS:
    void changed(bool value);

private:
    LocalDbService &m_db;
    bool m_value;
};

} // namespace orvanta
