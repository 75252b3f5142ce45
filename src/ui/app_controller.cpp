/*
 * Routes the window's close request, termination signals and application state changes into the
 * lifecycle object. All close paths meet in requestClose, whose m_closing flag lets the shutdown
 * run only once and makes later state changes be ignored. The shutdown runs as a spawned coroutine
 * that emits closed and may then exit the process.
 */
#include "ui/app_controller.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/termination_signals.h"
#include "shared/services/async.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

namespace orvanta {

AppController::AppController(AppLifecycle &app, QObject *parent) : QObject(parent), m_app(app)
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppController::onApplicationStateChanged);
}

AppController::~AppController() = default;

void AppController::attachWindow(QQuickWindow *window)
{
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool AppController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // The window does not close by itself; the close sequence ends the process.
        event->ignore();
        // Once closing has begun the interceptor is no longer asked, so a repeated close request
        // cannot send the window to the tray.
        if (!m_closing && m_closeInterceptor && m_closeInterceptor())
            return true;
        requestClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppController::scheduleDeferredStart()
{
    // The zero-delay timer starts the deferred start only after control returns to the event loop.
    QTimer::singleShot(0, this, [this] { spawn(m_app.deferredStart()); });
}

void AppController::watchTerminationSignals()
{
    if (!m_signals) {
        m_signals = new TerminationSignals(this);
        connect(m_signals, &TerminationSignals::received, this, [this] { requestClose(); });
    }
}

void AppController::onApplicationStateChanged(Qt::ApplicationState state)
{
    if (m_closing)
        return;
    switch (state) {
    case Qt::ApplicationActive:
        m_app.setForeground(true);
        break;
    case Qt::ApplicationInactive:
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        m_app.setForeground(false);
        break;
    }
}

void AppController::requestClose(bool exit)
{
    if (m_closing)
        return;
    m_closing = true;
    // The controller may be destroyed while shutdown is awaited, so the coroutine gets a QPointer
    // and plain values instead of this, and the exit flag is fixed now.
    spawn([](QPointer<AppController> self, AppLifecycle *app, bool exitProcess) -> QCoro::Task<void> {
        co_await app->shutdown();
        if (self)
            Q_EMIT self->closed();
        if (exitProcess)
            QCoreApplication::exit(0);
    }(this, &m_app, exit && m_exitWhenClosed));
}

} // namespace orvanta
