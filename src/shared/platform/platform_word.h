#pragma once

#include "shared/services/wire_protocol.h"

#include <QString>

namespace orvanta {

// The platform word this build announces to its peers (HELLO, DISCOVER, TXT "pl", QR payload).
#if defined(Q_OS_WIN)
inline constexpr char kPlatformWord[] = "windows";
#elif defined(Q_OS_MACOS)
inline constexpr char kPlatformWord[] = "macos";
#else
inline constexpr char kPlatformWord[] = "linux";
#endif

inline QString platformWord()
{
    return QString::fromLatin1(kPlatformWord);
}

inline QString appVersion()
{
    return QString::fromLatin1(wire::kProtocolVersion);
}

} // namespace orvanta
