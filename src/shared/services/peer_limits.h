#pragma once

// Every size, count and rate that something on the network controls, in one place: what a peer
// on a link, a discovery datagram, or an mDNS packet from anyone on the LAN can make this program
// hold or do. Beyond each limit the input is refused (or the oldest entry makes room), with a log
// line, never at the cost of memory or a crash. Options structs take their defaults from here;
// tests shrink them through those structs.

#include <QtGlobal>

namespace orvanta::wire {

// Links. The longest line (in bytes, without its line feed) a link accepts once its peer has
// proven the session key; a longer line drops the link.
inline constexpr qsizetype kMaxLineBytes = 4 * 1024 * 1024;
// The same before that: the plain handshake lines and the first sealed ones are far smaller.
inline constexpr qsizetype kMaxHandshakeLineBytes = 64 * 1024;
// Accepted links in handshake at once; further ones are closed at accept.
inline constexpr int kMaxHandshakes = 32;
// Refused handshakes are logged at most once per this many milliseconds (with the count of those
// left out), since anyone on the LAN can make them as fast as they like.
inline constexpr qint64 kRefusalLogIntervalMs = 1000;

// Discovery: a DISCOVER datagram (or a TXT record) longer than these is refused, a longer name
// or platform word is cut; the table of discovered devices keeps at most kMaxDiscoveredDevices.
inline constexpr qsizetype kMaxDatagramBytes = 8 * 1024;
inline constexpr qsizetype kMaxDeviceIdChars = 128;
inline constexpr qsizetype kMaxDeviceNameChars = 256;
inline constexpr qsizetype kMaxPlatformChars = 32;
inline constexpr int kMaxDiscoveredDevices = 256;

// Transfers: files in one request (and entries of a resume table), the longest id, file name
// and relative path (UTF-8 bytes) a request may carry, and the requests of one peer waiting
// for the user's answer; beyond any of them the request is refused.
inline constexpr qsizetype kMaxFilesPerRequest = 20000;
inline constexpr qsizetype kMaxIdBytes = 128;
inline constexpr qsizetype kMaxFileNameBytes = 1024;
inline constexpr qsizetype kMaxRelativePathBytes = 4096;
inline constexpr int kMaxPendingRequestsPerPeer = 4;

} // namespace orvanta::wire

namespace orvanta::dns {

// The DNS parser: a message whose counts exceed these is refused as a whole.
constexpr int kMaxRecordsPerMessage = 512;
constexpr int kMaxNameLength = 255;
constexpr int kMaxLabelLength = 63;
constexpr int kMaxCharacterString = 255;
// Compression pointers followed within one name, and labels plus pointers followed in one
// message: pointers let a small packet make a reader walk the same bytes again and again.
constexpr int kMaxPointerHops = 64;
constexpr int kMaxNameStepsPerMessage = 8192;

} // namespace orvanta::dns

namespace orvanta::mdns {

// Larger than any Ethernet packet; mDNS messages beyond it are not expected.
inline constexpr qint64 kMaxPacket = 9000;
// Datagrams handled in one turn of the event loop: under a flood the rest wait for the next
// turn, so that timers and the other sockets (the peer links) are served in between.
inline constexpr int kMaxPacketsPerTurn = 32;
// Known answers per query, so that a query stays within one packet.
inline constexpr qsizetype kMaxKnownAnswers = 40;
// Records of one name and type (several SRV targets, several addresses of a host): the oldest
// makes room for a new one beyond this.
inline constexpr qsizetype kMaxRecordsPerSet = 8;
// Resolves asked for and not answered: the one that would give up first makes room.
inline constexpr qsizetype kMaxPendingResolves = 16;
// Services found and waiting to be resolved (one at a time); the oldest go first.
inline constexpr qsizetype kMaxResolveQueue = 64;
// One key=value attribute of our TXT record, in bytes.
inline constexpr qsizetype kMaxTxtAttributeBytes = 511;

} // namespace orvanta::mdns
