#include "shared/platform/dns_sd_browser.h"

// The interface's signals need meta-object code; it lives here rather than with every header.
#include "moc_dns_sd_browser.cpp"
