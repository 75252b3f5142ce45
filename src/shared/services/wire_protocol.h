#pragma once

// The wire vocabulary of the peer protocol in one place: ports, message type names, chunk
// sizes, the announced version and the timings both ends agree on. Options structs take
// their defaults from here; tests shrink the timings through those structs, never here.

#include "shared/services/peer_limits.h"

#include <QtGlobal>

#include <chrono>

namespace orvanta::wire {

// Ports.
inline constexpr quint16 kLinkPort = 41235;      // TCP listener of every device
inline constexpr quint16 kDiscoveryPort = 41234; // UDP DISCOVER / DISCOVER_RESPONSE
inline constexpr char kServiceType[] = "_orvanta._udp";

// The version text every edition announces (DISCOVER, TXT, QR payload).
inline constexpr char kProtocolVersion[] = "1.0.0";

// Message types. The two plain handshake lines are flat objects; every other message travels
// sealed as {"type", "payload"}.
namespace type {
inline constexpr char kHello[] = "HELLO";
inline constexpr char kPairPubkey[] = "PAIR_PUBKEY";
inline constexpr char kPairAccept[] = "PAIR_ACCEPT";
inline constexpr char kPairConfirm[] = "PAIR_CONFIRM";
inline constexpr char kReconnectChallenge[] = "RECONNECT_CHALLENGE";
inline constexpr char kReconnectAck[] = "RECONNECT_ACK";
inline constexpr char kHeartbeat[] = "HEARTBEAT";
inline constexpr char kHeartbeatAck[] = "HEARTBEAT_ACK";
inline constexpr char kDisconnect[] = "DISCONNECT";
inline constexpr char kClipboardSync[] = "CLIPBOARD_SYNC";
inline constexpr char kFileTransferRequest[] = "FILE_TRANSFER_REQUEST";
inline constexpr char kFileTransferAccept[] = "FILE_TRANSFER_ACCEPT";
inline constexpr char kFileTransferReject[] = "FILE_TRANSFER_REJECT";
inline constexpr char kFileChunk[] = "FILE_CHUNK";
inline constexpr char kFileTransferComplete[] = "FILE_TRANSFER_COMPLETE";
inline constexpr char kFileTransferError[] = "FILE_TRANSFER_ERROR";
inline constexpr char kFileResumeRequest[] = "FILE_RESUME_REQUEST";
inline constexpr char kFileResumeInfo[] = "FILE_RESUME_INFO";
inline constexpr char kDiscover[] = "DISCOVER";
inline constexpr char kDiscoverResponse[] = "DISCOVER_RESPONSE";
} // namespace type

// Sizes (the limits of what a peer sends are in peer_limits.h).
// Bytes of a file carried by one FILE_CHUNK, before Base64.
inline constexpr qint64 kChunkSize = 1048576;
// A sealed message is nonce (12) ‖ ciphertext ‖ tag (16).
inline constexpr qint64 kSealOverhead = 12 + 16;

constexpr qint64 base64Chars(qint64 bytes) { return (bytes + 2) / 3 * 4; }

// Length of the sealed line {"enc":"<Base64>"} (without its line feed) that carries a message
// whose JSON text is `plainBytes` long.
constexpr qint64 sealedLineChars(qint64 plainBytes)
{
    return qint64(sizeof(R"({"enc":")") - 1) + base64Chars(kSealOverhead + plainBytes) + qint64(sizeof(R"("})") - 1);
}

// The longest FILE_CHUNK JSON text: a full chunk in Base64 plus its envelope, two UUIDs and an
// offset of at most 19 digits (the rest is generous room for the key names).
inline constexpr qint64 kMaxChunkMessageBytes = base64Chars(kChunkSize) + 2 * 36 + 19 + 128;
inline constexpr qint64 kMaxChunkLineChars = sealedLineChars(kMaxChunkMessageBytes);
static_assert(kMaxChunkLineChars < kMaxLineBytes, "a chunk's sealed line must fit a peer's line limit");

// Timings.
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{15000};
inline constexpr std::chrono::milliseconds kDeadAfter{3 * kHeartbeatPeriod};
inline constexpr std::chrono::milliseconds kGoodbyeWriteLimit{2000};
inline constexpr std::chrono::milliseconds kFlushLimit{2000};
// Reconnection: the n-th retry after kRetryBase * 2^n, at most kMaxRetries of them.
inline constexpr std::chrono::milliseconds kRetryBase{2000};
// Accepting side: the whole handshake of a link (the local user's PIN approval apart).
inline constexpr std::chrono::milliseconds kHandshakeLimit{30000};
inline constexpr int kMaxRetries = 5;

} // namespace orvanta::wire
