#pragma once

// Names and paths that arrive from a peer decide where bytes are written here; these pure
// functions make them safe before anything else sees them.

#include <QString>

#include <optional>

namespace orvanta {

// The last path segment of a peer's file name ("\" counts as "/") without control characters
// or bidirectional formatting marks (so "\u202Egnp.exe" cannot pose as "exe.png"), a reserved
// Windows device name with a leading "_" on every platform; "file" when that segment is empty,
// "." or "..".
QString sanitizeFileName(const QString &name);

// The text without control characters (C0, DEL, C1) and bidirectional formatting marks.
QString withoutControls(const QString &text);

// A peer's relative path normalised with "/" ("." and empty segments dropped, ".." cancelling
// the segment before it, control characters and bidirectional marks dropped); none when empty,
// absolute (leading "/" or "X:/") or escaping ("..", "../...").
std::optional<QString> sanitizeRelativePath(const std::optional<QString> &path);

// One path segment made storable on Windows: the characters <>:"|?*, "/", "\" and control
// characters become "_", trailing dots and spaces are dropped, a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without extension) gets a leading
// "_", and a segment that ends up empty becomes "file".
QString windowsSafeName(const QString &segment);

// The segment as this build stores it: windowsSafeName on Windows (or when `windowsRules` is
// forced for tests); elsewhere NUL characters replaced and a reserved Windows device name
// prefixed with "_", so that a file saved here stays usable when copied to Windows.
QString localSafeName(const QString &segment, bool windowsRules);

} // namespace orvanta
