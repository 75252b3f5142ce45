#pragma once

// Constants of the box file format, next to its reader and writer (box.cpp, box_codec.cpp).
//
// A box file is an append-only log of frames, all integers little-endian:
//   u32 L (whole frame) | u8 key kind | key | value | u32 CRC-32 of bytes 0..L-5,
//   continued from the box's key check value (0 for a plain box).
// Key kind 0: u32 key. Key kind 1: u8 n, n bytes of UTF-8. A frame without value bytes is a
// tombstone. In an encrypted box the value is a fresh 16-byte IV followed by the typed value
// under AES-256-CBC with PKCS#7 padding.

#include <QtGlobal>

namespace orvanta::box {

// Files of a box: <name><kLogExtension>, <name><kLogExtension>c while compacting, <name>.lock.
inline constexpr char kLogExtension[] = ".box";
inline constexpr char kCompactionSuffix[] = "c";
inline constexpr char kLockExtension[] = ".lock";

inline constexpr int kLengthSize = 4;
inline constexpr int kCheckSize = 4;
inline constexpr quint32 kMinFrameLength = 8;

inline constexpr quint8 kIntegerKey = 0;
inline constexpr quint8 kTextKey = 1;
inline constexpr int kMaxTextKeyBytes = 255;

inline constexpr int kIvSize = 16;
inline constexpr int kStoreKeySize = 32;
inline constexpr int kCipherBlock = 16;

// Type bytes of typed values.
enum TypeByte : quint8 {
    kNull = 0,
    kInteger = 1,
    kDouble = 2,
    kBoolean = 3,
    kText = 4,
    kByteList = 5,
    kIntegerList = 6,
    kDoubleList = 7,
    kBooleanList = 8,
    kTextList = 9,
    kAnyList = 10,
    kMap = 11,
    kReferenceList = 12,
    kLocalDateTime = 16, // date-time without time zone
    kBigInteger = 17,    // reserved; never written, not readable
    kDateTime = 18,
    kFirstRecord = 32, // record type n is written as 32 + n
};
inline constexpr int kMaxRecordTypeId = 223;

// Writing: one buffer per call, starting at this size.
inline constexpr int kInitialWriteBuffer = 4096;
// Compaction copies through read and write buffers of this size.
inline constexpr int kCompactionBuffer = 64000;
// Compact after a write when dead frames > kCompactMinDead and > kCompactDeadRatio x live keys.
inline constexpr int kCompactMinDead = 60;
inline constexpr double kCompactDeadRatio = 0.15;

// Replay looks past a frame that does not check out for the next one that does, offset by
// offset. A length read from damaged bytes cannot be trusted, so a candidate is checked only
// when its header is plausible and it either ends where another plausible header starts (or
// at the end of the log) or is no longer than max(kScanUnchainedLength, the longest frame seen
// so far). The checks of one replay's search read at most kScanBudgetPerLogByte x the log's
// size + kScanBudgetBase bytes; past that the rest of the log counts as damaged (kept aside).
inline constexpr quint32 kScanUnchainedLength = 1 << 20;
inline constexpr qint64 kScanBudgetPerLogByte = 4;
inline constexpr qint64 kScanBudgetBase = 1 << 20;

} // namespace orvanta::box
