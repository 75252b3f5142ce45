#pragma once

#include "shared/platform/dns_sd.h"
#include "shared/platform/mdns_options.h"

namespace orvanta {

class NetworkInterfaces;

// DnsSd on this project's own multicast DNS responder and browser (no system service needed).
// The interface list must outlive the adapter and everything it makes.
class MdnsDnsSd : public DnsSd {
public:
    MdnsDnsSd(NetworkInterfaces &interfaces, MdnsOptions options = {});

    std::unique_ptr<DnsSdAnnouncer> makeAnnouncer(DnsSdServiceDescription service) override;
    std::unique_ptr<DnsSdBrowser> makeBrowser(QString type) override;

private:
    NetworkInterfaces &m_interfaces;
    MdnsOptions m_options;
};

} // namespace orvanta
