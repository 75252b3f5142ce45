#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickWindow;

namespace orvanta {

class AppLifecycle;
class TerminationSignals;

// The window's root view: reacts to the application's life cycle (foreground or not), to the
// window's close request and to SIGTERM/SIGINT, which all run the same close sequence once.
class AppController : public QObject {
    Q_OBJECT
public:
    explicit AppController(AppLifecycle &app, QObject *parent = nullptr);
    ~AppController() override;

    // Keeps the window from closing by itself: its close request starts the close sequence.
    void attachWindow(QQuickWindow *window);
    // The deferred start, run right after the current step.
    void scheduleDeferredStart();
    // SIGTERM and SIGINT request the close sequence too.
    void watchTerminationSignals();

    // Asked first on each close request of the window: true when it dealt with the request
    // itself (the window went to the tray), so that the close sequence does not run.
    void setCloseInterceptor(std::function<bool()> interceptor) { m_closeInterceptor = std::move(interceptor); }
    // Whether the end of the close sequence ends the process (true; tests keep it running).
    void setExitWhenClosed(bool exit) { m_exitWhenClosed = exit; }

    bool isClosing() const { return m_closing; }
    // Starts the close sequence; a second request while it runs is ignored. `exit` ends the
    // process with status 0 when the sequence is done (tests pass false).
    void requestClose(bool exit = true);

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onApplicationStateChanged(Qt::ApplicationState state);

    AppLifecycle &m_app;
    QPointer<QQuickWindow> m_window;
    TerminationSignals *m_signals = nullptr;
    std::function<bool()> m_closeInterceptor;
    bool m_exitWhenClosed = true;
    bool m_closing = false;
};

} // namespace orvanta
