#pragma once

// Named log categories, one per subsystem, so that a user can turn one on or off alone, e.g.
// QT_LOGGING_RULES="orvanta.*=false;orvanta.transfer=true". Every category is on by default.

#include <QLoggingCategory>

namespace orvanta {

Q_DECLARE_LOGGING_CATEGORY(lcGeneral)    // orvanta: what belongs to no one subsystem
Q_DECLARE_LOGGING_CATEGORY(lcApp)        // orvanta.app: start-up, window, tray, notifications
Q_DECLARE_LOGGING_CATEGORY(lcControl)    // orvanta.control: the control socket and its commands
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // orvanta.ui: screens and their states
Q_DECLARE_LOGGING_CATEGORY(lcLink)       // orvanta.link: one peer link (framing, sealing, lanes)
Q_DECLARE_LOGGING_CATEGORY(lcConnection) // orvanta.connection: listener, registry, reconnection
Q_DECLARE_LOGGING_CATEGORY(lcPairing)    // orvanta.pairing: pairing handshakes, paired devices
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)  // orvanta.discovery: UDP discovery, mDNS
Q_DECLARE_LOGGING_CATEGORY(lcClipboard)  // orvanta.clipboard: watcher, sync, history
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)   // orvanta.transfer: sending, receiving, packing, journal
Q_DECLARE_LOGGING_CATEGORY(lcStore)      // orvanta.store: the local store, its key, settings
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)   // orvanta.platform: desktop adapters

} // namespace orvanta
