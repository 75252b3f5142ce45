#pragma once

#include "shared/platform/dns_sd_announcer.h"
#include "shared/platform/dns_sd_browser.h"
#include "shared/platform/dns_sd_service.h"

#include <memory>

namespace orvanta {

// mDNS/DNS-SD service discovery (platform adapter): makes announcers and browsers.
// The adapter outlives everything it makes.
class DnsSd {
public:
    virtual ~DnsSd() = default;

    virtual std::unique_ptr<DnsSdAnnouncer> makeAnnouncer(DnsSdServiceDescription service) = 0;
    virtual std::unique_ptr<DnsSdBrowser> makeBrowser(QString type) = 0;
};

} // namespace orvanta
