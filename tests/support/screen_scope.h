#pragma once

// What the window front end gives QML, for tests: a navigator (past onboarding), the factory
// of the screens' states and the `App` scope. provide() the services, then attach it to an engine
// before loading QML.

#include "core/routing/app_router.h"
#include "core/routing/navigator.h"
#include "ui/app_scope.h"
#include "ui/screen_states.h"

#include <QQmlEngine>

#include <memory>

namespace orvanta::test {

struct ScreenScope {
    // The screens' states are built from `services`, whose navigator is normally this one.
    void provide(const ScreenServices &services)
    {
        screens = std::make_unique<ScreenStates>(services);
        scope = std::make_unique<AppScope>(navigator, *screens);
    }
    void attach(QQmlEngine &engine) { scope->attach(engine); }

    Navigator navigator{AppRouter::build(true)};
    std::unique_ptr<ScreenStates> screens;
    std::unique_ptr<AppScope> scope;
};

} // namespace orvanta::test
