#include "shared/platform/system_clipboard.h"

// The adapter's meta-object is compiled here, beside its header, so that users of the
// clipboard link only what they use.
#include "moc_system_clipboard.cpp"
