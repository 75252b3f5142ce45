#pragma once

// Names and paths that arrive from a peer decide where bytes are written here; these pure
// functions make them safe before anything else sees them.

#include <QString>

#include <optional>

namespace orvanta {

// The last path segment of a peer's file name ("\" counts as "/"); "file" when that segment
// is empty, "." or "..".
QString sanitizeFileName(const QString &name);

// A peer's relative path normalised with "/" ("." and empty segments dropped, ".." cancelling
// the segment before it); none when empty, absolute (leading "/" or "X:/") or escaping ("..",
// "../...").
std::optional<QString> sanitizeRelativePath(const std::optional<QString> &path);

// One path segment made storable on Windows: the characters <>:"|?*, "/", "\" and control
// characters become "_", trailing dots and spaces are dropped, a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without extension) gets a leading
// "_", and a segment that ends up empty becomes "file".
QString windowsSafeName(const QString &segment);

// The segment as this build stores it: windowsSafeName on Windows (or when `windowsRules` is
// forced for tests), elsewhere only NUL characters replaced.
QString localSafeName(const QString &segment, bool windowsRules);

} // namespace orvanta
