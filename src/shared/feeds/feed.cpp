#include "shared/feeds/feed.h"

// The feed's meta-object is compiled here, beside its header, so that users of a feed do not
// link the meta-objects of every other header.
#include "moc_feed.cpp"
