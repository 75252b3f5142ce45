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

bool LineFramer::append(QByteArrayView chunk)
{
    m_buffer.append(chunk);
    return commit();
}

bool LineFramer::appendFrom(QIODevice &device, qint64 maxBytes)
{
    const qint64 available = qMin(device.bytesAvailable(), maxBytes);
    const qsizetype from = m_buffer.size();
    if (available > 0) {
        m_buffer.resize(from + qsizetype(available));
        const qint64 got = device.read(m_buffer.data() + from, available);
        m_buffer.resize(from + qsizetype(qMax<qint64>(got, 0)));
    }
    return commit();
}

bool LineFramer::commit()
{
    const qsizetype decodedFrom = m_committed;
    const QByteArrayView raw = QByteArrayView(m_buffer).sliced(m_committed);
    const utf8::Scan s = utf8::scan(raw);
    qsizetype units = s.units;
    if (s.status == utf8::Scan::Malformed) {
        // Rare: let Qt's decoder place the replacement characters, keeping an unfinished tail.
        const qsizetype cut = unfinishedTail(raw);
        const QString text = QString::fromUtf8(raw.first(cut));
        const QByteArray tail = raw.sliced(cut).toByteArray();
        const QByteArray replaced = text.toUtf8();
        units = text.size();
        m_buffer.resize(m_committed);
        m_buffer.append(replaced);
        m_committed = m_buffer.size();
        m_buffer.append(tail);
    } else {
        m_committed += s.end;
    }
    if (m_tailChars + units > m_maxPendingChars)
        return false;
    const QByteArrayView added = QByteArrayView(m_buffer).sliced(decodedFrom, m_committed - decodedFrom);
    const void *lastFeed = memrchr(added.data(), '\n', size_t(added.size()));
    if (lastFeed) {
        const qsizetype after = static_cast<const char *>(lastFeed) - added.data() + 1;
        m_tailChars = utf8::units(added.sliced(after));
    } else {
        m_tailChars += units;
    }
    return true;
}

std::optional<QByteArrayView> LineFramer::takeLine()
{
    const char *base = m_buffer.constData();
    const qsizetype searchFrom = qMax(m_start, m_scan);
    const void *feed = std::memchr(base + searchFrom, '\n', size_t(m_committed - searchFrom));
    if (!feed) {
        m_scan = m_committed;
        if (m_start > 0) {
            // Every line is out: move the unfinished one to the front.
            m_buffer.remove(0, m_start);
            m_committed -= m_start;
            m_scan -= m_start;
            m_start = 0;
        }
        return std::nullopt;
    }
    const qsizetype end = static_cast<const char *>(feed) - base;
    qsizetype b = m_start;
    qsizetype e = end;
    m_start = end + 1;
    m_scan = m_start;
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
