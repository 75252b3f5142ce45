/*
 * Defines the per-subsystem logging categories declared in the header; their dotted names are what
 * QT_LOGGING_RULES matches to switch each one on or off.
 */
#include "shared/services/log.h"

namespace orvanta {

// Each macro defines the function that returns its category object.
Q_LOGGING_CATEGORY(lcGeneral, "orvanta")
Q_LOGGING_CATEGORY(lcApp, "orvanta.app")
Q_LOGGING_CATEGORY(lcControl, "orvanta.control")
Q_LOGGING_CATEGORY(lcUi, "orvanta.ui")
Q_LOGGING_CATEGORY(lcLink, "orvanta.link")
Q_LOGGING_CATEGORY(lcConnection, "orvanta.connection")
Q_LOGGING_CATEGORY(lcPairing, "orvanta.pairing")
Q_LOGGING_CATEGORY(lcDiscovery, "orvanta.discovery")
Q_LOGGING_CATEGORY(lcClipboard, "orvanta.clipboard")
Q_LOGGING_CATEGORY(lcTransfer, "orvanta.transfer")
Q_LOGGING_CATEGORY(lcStore, "orvanta.store")
Q_LOGGING_CATEGORY(lcPlatform, "orvanta.platform")

} // namespace orvanta
