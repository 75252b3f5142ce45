#pragma once

#include "core/routing/navigator.h"
#include "ui/screen_states.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace orvanta {

// What QML sees as the singleton `App`: the root navigator and the factory of the screens'
// states. The window front end makes it and attaches it to its engine before loading any QML;
// it holds no services of its own.
class AppScope : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(orvanta::Navigator *navigator READ navigator CONSTANT)
    Q_PROPERTY(orvanta::ScreenStates *screens READ screens CONSTANT)
public:
    AppScope(Navigator &navigator, ScreenStates &screens, QObject *parent = nullptr);
    ~AppScope() override;

    // Makes this the `App` of every QML loaded by `engine` from now on.
    void attach(QQmlEngine &engine);
    // The instance attached to `engine` (the QML singleton's factory).
    static AppScope *create(QQmlEngine *engine, QJSEngine *);

    Navigator *navigator() const { return &m_navigator; }
    ScreenStates *screens() const { return &m_screens; }

private:
    Navigator &m_navigator;
    ScreenStates &m_screens;
};

} // namespace orvanta
