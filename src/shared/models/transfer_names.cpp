/*
 * Pure string functions that turn names and paths from a peer into ones that are safe to write
 * under. withoutControls filters each UTF-16 unit through isControlOrBidi. sanitizeFileName and
 * sanitizeRelativePath build on it for incoming meta, and windowsSafeName and localSafeName adapt
 * one segment to the local file system. isReservedDeviceName is shared by every name function.
 * There is no state: each result depends only on the arguments.
 */
#include "shared/models/transfer_names.h"

#include <QStringList>

namespace orvanta {

namespace {

// Declared ahead so the public functions above its definition can call it; it is defined further
// down in the same file's unnamed namespace.
bool isReservedDeviceName(const QString &name);

// Tests single UTF-16 units: C0, DEL and C1 controls, the Arabic letter mark, LRM and RLM, the
// embeddings and overrides U+202A to U+202E, and the isolates U+2066 to U+2069. Surrogate halves
// are never matched, so they pass through.
bool isControlOrBidi(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString withoutControls(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isControlOrBidi(c.unicode()))
            kept.append(c);
    return kept;
}

QString sanitizeFileName(const QString &name)
{
    QString text = withoutControls(name);
    // Backslashes are unified before the last segment is taken, so "..\\..\\evil.txt" yields
    // "evil.txt".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Trailing slashes are chopped so that "a/b/" yields "b" rather than an empty segment.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // With no slash, lastIndexOf gives -1 and mid(0) keeps the whole text.
    QString last = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QStringLiteral("file");
    // For example "CON.txt" becomes "_CON.txt".
    if (isReservedDeviceName(last))
        last.prepend(QLatin1Char('_'));
    return last;
}

std::optional<QString> sanitizeRelativePath(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    QString text = withoutControls(*path);
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Recorded before splitting, because the leading empty segment from the split is dropped
    // below.
    const bool absolute = text.startsWith(QLatin1Char('/'));
    QStringList kept;
    for (const QString &segment : text.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        // A ".." removes the segment before it. With nothing to remove, a relative path keeps the
        // ".." so the check below refuses it, and an absolute path drops it. Trace: "a/../../b"
        // goes to [a], then [], then [".."], then ["..", "b"], giving "../b", which is refused.
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (!absolute)
                kept.append(segment);
            continue;
        }
        kept.append(segment);
    }
    // A relative path that cancels out, such as "a/..", becomes "." and is returned as ".", not as
    // none.
    QString normal = kept.join(QLatin1Char('/'));
    if (absolute)
        normal.prepend(QLatin1Char('/'));
    else if (normal.isEmpty())
        normal = QStringLiteral(".");

    // A drive prefix ("C:/") is compared character by character: a pattern match gives up on
    // text that is not valid UTF-16 (a lone surrogate anywhere) and would let it through.
    const bool drive = normal.size() >= 3 && normal.at(0).unicode() < 0x80 && normal.at(0).isLetter()
        && normal.at(1) == QLatin1Char(':') && normal.at(2) == QLatin1Char('/');
    // Any absolute input starts with "/" here because of the prepend above, so it is always
    // refused.
    if (normal.startsWith(QLatin1Char('/')) || drive || normal == QLatin1String("..")
        || normal.startsWith(QLatin1String("../")))
        return std::nullopt;
    return normal;
}

namespace {

// The check uses the part before the first dot, without trailing spaces and upper-cased: "con
// .txt" gives "CON".
bool isReservedDeviceName(const QString &name)
{
    // Windows matches the part before the first dot, ignoring trailing spaces.
    QString base = name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(base))
        return true;
    // Exactly four characters: COM or LPT followed by one digit 0 to 9 or a superscript ¹, ² or ³.
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar digit = base.at(3);
        // 0-9 and the superscript digits ¹ ² ³, which Windows also maps to devices.
        return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
            || digit == QChar(0x00B2) || digit == QChar(0x00B3);
    }
    return false;
}

} // namespace

QString windowsSafeName(const QString &segment)
{
    static const QString forbidden = QStringLiteral("<>:\"|?*/\\");
    QString name;
    name.reserve(segment.size());
    for (const QChar c : segment)
        name.append(c.unicode() < 0x20 || forbidden.contains(c) ? QLatin1Char('_') : c);
    // Trimming runs after replacement, so "..." or "  " becomes empty and then "file".
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty())
        return QStringLiteral("file");
    // Checked after trimming, so "CON." becomes "CON" and then "_CON".
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString localSafeName(const QString &segment, bool windowsRules)
{
    if (windowsRules)
        return windowsSafeName(segment);
    // Outside Windows rules only NUL is replaced; every other character, including "/", is kept as
    // is.
    QString name = segment;
    name.replace(QChar(0), QLatin1Char('_'));
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

} // namespace orvanta
