#pragma once

// UTF-8 checks on raw bytes, so large lines need not pass through QString.

#include <QByteArrayView>

namespace orvanta::utf8 {

struct Scan {
    enum Status { Valid, Incomplete, Malformed } status = Valid;
    qsizetype end = 0;   // bytes checked: all (Valid), up to the cut sequence (Incomplete), up to the bad one
    qsizetype units = 0; // UTF-16 code units (QString length) of bytes [0, end)
};

// Scans well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF). A valid but
// unfinished sequence at the very end yields Incomplete.
Scan scan(QByteArrayView bytes);

inline bool isValid(QByteArrayView bytes) { return scan(bytes).status == Scan::Valid; }

// UTF-16 code units of bytes already known to be valid UTF-8.
qsizetype units(QByteArrayView validBytes);

} // namespace orvanta::utf8
