/*
 * Splits an incoming byte stream into trimmed lines, enforcing a maximum line length and replacing
 * invalid UTF-8. Offsets into one buffer track the first untaken byte (m_start), how far takeLine
 * searched (m_scan), the line being measured (m_lineStart), the end of checked UTF-8 (m_committed)
 * and the end of data (m_end). append or appendFrom add and commit bytes, takeLine hands out
 * committed lines, squeeze frees an emptied buffer.
 */
#include "shared/services/line_framer.h"

#include "shared/services/utf8.h"

#include <QString>

#include <cstring>

namespace orvanta {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Start of a valid but unfinished sequence at the end of `bytes`, or bytes.size().
qsizetype unfinishedTail(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    // At most three bytes back: an ASCII byte, or a lead byte starting a complete or malformed
    // sequence, ends the search.
    for (qsizetype p = n - 1; p >= 0 && p >= n - 3; --p) {
        const auto c = uchar(bytes[p]);
        if (c < 0x80)
            break;
        if (c >= 0xC0) {
            if (utf8::scan(bytes.sliced(p)).status == utf8::Scan::Incomplete)
                return p;
            break;
        }
    }
    return n;
}

} // namespace

char *LineFramer::reserve(qsizetype bytes)
{
    // Growing to at least double keeps repeated appends amortised linear; the pointer is valid
    // only until the next reserve.
    if (m_end + bytes > m_buffer.size())
        m_buffer.resize(qMax(m_end + bytes, m_buffer.size() * 2));
    return m_buffer.data() + m_end;
}

bool LineFramer::append(QByteArrayView chunk)
{
    std::memcpy(reserve(chunk.size()), chunk.data(), size_t(chunk.size()));
    m_end += chunk.size();
    return commit();
}

bool LineFramer::appendFrom(QIODevice &device, qint64 maxBytes)
{
    const qint64 available = qMin(device.bytesAvailable(), maxBytes);
    if (available > 0) {
        const qint64 got = device.read(reserve(qsizetype(available)), available);
        m_end += qsizetype(qMax<qint64>(got, 0));
    }
    return commit();
}

bool LineFramer::commit()
{
    const qsizetype decodedFrom = m_committed;
    const QByteArrayView raw = QByteArrayView(m_buffer).sliced(m_committed, m_end - m_committed);
    const utf8::Scan s = utf8::scan(raw);
    if (s.status == utf8::Scan::Malformed) {
        // Rare: let Qt's decoder place the replacement characters, keeping an unfinished tail.
        const qsizetype cut = unfinishedTail(raw);
        // Example: 61 FF 62 E3 81 becomes 61 EF BF BD 62, with E3 81 kept uncommitted for the next
        // chunk.
        const QByteArray replaced = QString::fromUtf8(raw.first(cut)).toUtf8();
        const QByteArray tail = raw.sliced(cut).toByteArray();
        // raw points into m_buffer, which the copies below overwrite or reallocate, so replaced
        // and tail were copied out first.
        m_end = m_committed;
        std::memcpy(reserve(replaced.size()), replaced.constData(), size_t(replaced.size()));
        m_end += replaced.size();
        m_committed = m_end;
        std::memcpy(reserve(tail.size()), tail.constData(), size_t(tail.size()));
        m_end += tail.size();
    } else {
        // s.end stops before an unfinished sequence at the end, which waits for more bytes.
        m_committed += s.end;
    }
    // Every line ended in this chunk, then the unfinished one, must fit the limit.
    const char *base = m_buffer.constData();
    const char *from = base + decodedFrom;
    const char *const to = base + m_committed;
    qsizetype firstFeed = -1;
    while (const void *feed = std::memchr(from, '\n', size_t(to - from))) {
        const qsizetype at = static_cast<const char *>(feed) - base;
        if (firstFeed < 0)
            firstFeed = at;
        // Example with limit 4: m_lineStart 0 and a feed at 5 make a five-byte line, so false.
        if (at - m_lineStart > m_maxLineBytes)
            return false;
        m_lineStart = at + 1;
        from = base + m_lineStart;
    }
    // When takeLine had searched up to here, it need not search these bytes again.
    if (m_scan == decodedFrom)
        m_scan = firstFeed >= 0 ? firstFeed : m_committed;
    // The unfinished line counts too, including uncommitted bytes.
    return m_end - m_lineStart <= m_maxLineBytes;
}

void LineFramer::squeeze()
{
    if (m_start == m_end) {
        // Only a fully drained buffer is released, so no untaken byte or unfinished sequence is
        // lost.
        m_buffer = QByteArray();
        m_start = m_scan = m_committed = m_end = m_lineStart = 0;
    }
}

std::optional<QByteArrayView> LineFramer::takeLine()
{
    const char *base = m_buffer.constData();
    const qsizetype searchFrom = qMax(m_start, m_scan);
    const void *feed = std::memchr(base + searchFrom, '\n', size_t(m_committed - searchFrom));
    if (!feed) {
        m_scan = m_committed;
        // Views returned earlier point into the buffer and are invalidated by this move and by any
        // append.
        if (m_start > 0) {
            // Every line is out: move the unfinished one to the front.
            std::memmove(m_buffer.data(), m_buffer.constData() + m_start, size_t(m_end - m_start));
            m_end -= m_start;
            m_committed -= m_start;
            m_scan -= m_start;
            m_lineStart -= m_start;
            m_start = 0;
        }
        return std::nullopt;
    }
    const qsizetype end = static_cast<const char *>(feed) - base;
    qsizetype b = m_start;
    qsizetype e = end;
    m_start = end + 1;
    m_scan = m_start;
    // ASCII white space, including a CR before the feed, is trimmed from both ends.
    while (b < e && isAsciiSpace(base[b]))
        ++b;
    while (e > b && isAsciiSpace(base[e - 1]))
        --e;
    const QByteArrayView line(base + b, e - b);
    if (!line.isEmpty() && (uchar(line.front()) >= 0x80 || uchar(line.back()) >= 0x80)) {
        // Non-ASCII white space (U+00A0, U+3000, ...) at either end: trim as QString does.
        m_trimmed = QString::fromUtf8(line).trimmed().toUtf8();
        return QByteArrayView(m_trimmed);
    }
    return line;
}

} // namespace orvanta
