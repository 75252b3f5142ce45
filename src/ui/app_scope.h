#pragma once

#include "ui/navigator.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace orvanta {

class ServiceProviders;
class AppProviders;
class SaveFolderOpener;
class UrlOpener;

// The registry's scope as QML sees it: `App.navigator` and the services and observable values
// that screens read. Start-up fills it before the first screen is loaded.
class AppScope : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(orvanta::Navigator *navigator READ navigator CONSTANT)
public:
    AppScope(ServiceProviders *services, AppProviders *feeds, Navigator *navigator, QObject *parent = nullptr);
    ~AppScope() override;

    static AppScope *create(QQmlEngine *, QJSEngine *);
    static AppScope *instance();

    Navigator *navigator() const { return m_navigator; }
    ServiceProviders *services() const { return m_services; }
    AppProviders *feeds() const { return m_feeds; }

    // Desktop helpers that screens use (set by start-up; tests give fakes).
    SaveFolderOpener *saveFolderOpener() const { return m_saveFolderOpener; }
    UrlOpener *urlOpener() const { return m_urlOpener; }
    void setDesktop(SaveFolderOpener *folders, UrlOpener *urls)
    {
        m_saveFolderOpener = folders;
        m_urlOpener = urls;
    }

private:
    ServiceProviders *m_services;
    AppProviders *m_feeds;
    SaveFolderOpener *m_saveFolderOpener = nullptr;
    UrlOpener *m_urlOpener = nullptr;
    Navigator *m_navigator;
};

} // namespace orvanta
