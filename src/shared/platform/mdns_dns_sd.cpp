/*
 * Builds announcers and browsers that all share the one interface list, held by reference, and the
 * options given at construction, so each product must be destroyed before that list.
 */
#include "shared/platform/mdns_dns_sd.h"

#include "shared/platform/mdns_announcer.h"
#include "shared/platform/mdns_browser.h"

namespace orvanta {

MdnsDnsSd::MdnsDnsSd(NetworkInterfaces &interfaces, MdnsOptions options)
    : m_interfaces(interfaces), m_options(std::move(options))
{
}

std::unique_ptr<DnsSdAnnouncer> MdnsDnsSd::makeAnnouncer(DnsSdServiceDescription service)
{
    return std::make_unique<MdnsAnnouncer>(m_interfaces, m_options, std::move(service));
}

std::unique_ptr<DnsSdBrowser> MdnsDnsSd::makeBrowser(QString type)
{
    // Each call makes a separate browser for one service type, owned by the caller.
    return std::make_unique<MdnsBrowser>(m_interfaces, m_options, std::move(type));
}

} // namespace orvanta
