#include "ui/app_scope.h"

#include "ui/navigator.h"

#include <QQmlEngine>

namespace orvanta {
namespace {
QPointer<AppScope> g_scope;
}

AppScope::AppScope(ServiceProviders *services, AppProviders *feeds, Navigator *navigator, QObject *parent)
    : QObject(parent), m_services(services), m_feeds(feeds), m_navigator(navigator)
{
    g_scope = this;
}

AppScope::~AppScope() = default;

AppScope *AppScope::instance()
{
    return g_scope.data();
}

AppScope *AppScope::create(QQmlEngine *, QJSEngine *)
{
    // Owned by start-up, not by the engine.
    QQmlEngine::setObjectOwnership(g_scope.data(), QQmlEngine::CppOwnership);
    return g_scope.data();
}

} // namespace orvanta
