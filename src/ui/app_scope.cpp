#include "ui/app_scope.h"

#include <QQmlEngine>

namespace orvanta {
namespace {
// The engine property that carries the attached scope.
constexpr char kScopeProperty[] = "orvantaAppScope";
} // namespace

AppScope::AppScope(Navigator &navigator, ScreenStates &screens, QObject *parent)
    : QObject(parent), m_navigator(navigator), m_screens(screens)
{
}

AppScope::~AppScope() = default;

void AppScope::attach(QQmlEngine &engine)
{
    engine.setProperty(kScopeProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

AppScope *AppScope::create(QQmlEngine *engine, QJSEngine *)
{
    auto *scope = qobject_cast<AppScope *>(engine->property(kScopeProperty).value<QObject *>());
    // Owned by the front end, not by the engine.
    if (scope)
        QQmlEngine::setObjectOwnership(scope, QQmlEngine::CppOwnership);
    return scope;
}

} // namespace orvanta
