#pragma once

#include "ui/navigator.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace orvanta {

class ServiceProviders;

// The registry's scope as QML sees it: `App.navigator` and the services and observable values
// that screens read. Start-up fills it before the first screen is loaded.
class AppScope : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(orvanta::Navigator *navigator READ navigator CONSTANT)
public:
    AppScope(ServiceProviders *providers, Navigator *navigator, QObject *parent = nullptr);
    ~AppScope() override;

    static AppScope *create(QQmlEngine *, QJSEngine *);
    static AppScope *instance();

    Navigator *navigator() const { return m_navigator; }
    ServiceProviders *providers() const { return m_providers; }

private:
    ServiceProviders *m_providers;
    Navigator *m_navigator;
};

} // namespace orvanta
