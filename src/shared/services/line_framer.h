#pragma once

// Turns a UTF-8 byte stream into lines ended by a line feed, on bytes rather than QString.
// The pending text behaves as if the stream were decoded with a stateful UTF-8 decoder: a
// character split between chunks is joined, and malformed sequences become U+FFFD (stored as
// its UTF-8 bytes). Lengths are counted in bytes of that text, so a malformed byte counts as
// the three bytes of its replacement. Not thread-safe; one framer per link.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <optional>

namespace orvanta {

class LineFramer {
public:
    explicit LineFramer(qsizetype maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // Appends a chunk (or at most `maxBytes` of what `device` has available). Returns false
    // when a line ended in this chunk, or the text after the last line feed, is longer than
    // the limit (line feed not counted). The memory held is therefore about one line plus one
    // chunk, however many lines of the limit's size arrive back to back. Take every line out
    // before appending again.
    bool append(QByteArrayView chunk);
    bool appendFrom(QIODevice &device, qint64 maxBytes);

    // The next line without its line feed, trimmed of surrounding white space (possibly empty);
    // nullopt when no whole line is pending. The view stays valid until the next call.
    std::optional<QByteArrayView> takeLine();

    // Gives back the buffer's memory when no text is pending (an idle link).
    void squeeze();

    qsizetype maxLineBytes() const { return m_maxLineBytes; }
    // Applies from the next append on.
    void setMaxLineBytes(qsizetype bytes) { m_maxLineBytes = bytes; }
    // Bytes received after the last line feed.
    qsizetype pendingBytes() const { return m_end - m_lineStart; }

private:
    bool commit();
    char *reserve(qsizetype bytes);

    qsizetype m_maxLineBytes;
    // [m_start, m_committed): decoded text (valid UTF-8); [m_committed, m_end): an unfinished
    // character waiting for its next byte. The buffer keeps its size as capacity and is
    // compacted by hand, so a long stream of large lines reuses the same memory.
    QByteArray m_buffer;
    qsizetype m_end = 0;
    qsizetype m_start = 0;
    qsizetype m_scan = 0; // no line feed in [m_start, m_scan)
    qsizetype m_committed = 0;
    qsizetype m_lineStart = 0; // just after the last line feed
    QByteArray m_trimmed;      // holds a line trimmed of non-ASCII white space
};

} // namespace orvanta
