#pragma once

#include <QString>
#include <QStringList>

namespace orvanta {

// The flat table of locations and the screen each one shows. Built once per run from the
// onboarding flag; no location carries parameters.
class AppRouter {
public:
    struct Route {
        QString location;
        QString screen; // QML type of the screen
    };

    static AppRouter build(bool onboardingSeen);

    const QString &initialLocation() const { return m_initialLocation; }
    // The screen of a location, or an empty text for an unknown one.
    QString screenFor(const QString &location) const;
    static const QList<Route> &routes();

private:
    QString m_initialLocation;
};

} // namespace orvanta
