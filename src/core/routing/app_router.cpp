/*
 * Answers lookups into one fixed route table. build only chooses the first location, so every
 * router reads the same static table.
 */
#include "core/routing/app_router.h"

namespace orvanta {

const QList<AppRouter::Route> &AppRouter::routes()
{
    // Built on first call and shared by every router for the rest of the run.
    static const QList<Route> table = {
        {QStringLiteral("/onboarding"), QStringLiteral("OnboardingScreen")},
        {QStringLiteral("/"), QStringLiteral("HomeScreen")},
        {QStringLiteral("/pairing"), QStringLiteral("QrDisplayScreen")},
        {QStringLiteral("/pairing/scan"), QStringLiteral("QrScanScreen")},
        {QStringLiteral("/pairing/nearby"), QStringLiteral("NearbyDevicesScreen")},
        {QStringLiteral("/devices"), QStringLiteral("DeviceListScreen")},
        {QStringLiteral("/clipboard"), QStringLiteral("ClipboardScreen")},
        {QStringLiteral("/transfer"), QStringLiteral("TransferScreen")},
        {QStringLiteral("/settings"), QStringLiteral("SettingsScreen")},
    };
    return table;
}

AppRouter AppRouter::build(bool onboardingSeen)
{
    AppRouter router;
    // Example: with the onboarding flag false, the run starts at /onboarding, which shows
    // OnboardingScreen.
    router.m_initialLocation = onboardingSeen ? QStringLiteral("/") : QStringLiteral("/onboarding");
    return router;
}

QString AppRouter::screenFor(const QString &location) const
{
    for (const Route &route : routes()) {
        if (route.location == location)
            return route.screen;
    }
    // An empty text marks an unknown location; push and go in Navigator drop such a location.
    return QString();
}

} // namespace orvanta
