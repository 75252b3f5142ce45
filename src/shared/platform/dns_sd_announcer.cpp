#include "shared/platform/dns_sd_announcer.h"

// The interface's meta-object code lives here rather than with every header.
#include "moc_dns_sd_announcer.cpp"
