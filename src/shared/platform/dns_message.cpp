/*
 * Converts DNS messages between bytes and the Message model. Parsing goes through Reader, whose
 * bounds checks set one sticky failure flag, so callers read several fields and test ok() once.
 * readRecord decodes each record header and the rdata of A, PTR, SRV and TXT records, and keeps
 * any other type as raw bytes. Encoding goes through Writer, which compresses each name against
 * suffixes already written in the same message. canonicalRdata runs Writer over a stripped copy of
 * a record to get comparable bytes, and sameData falls back on those bytes.
 */
#include "shared/platform/dns_message.h"

#include <QHash>
#include <QtEndian>

namespace orvanta::dns {

namespace {

// Lower-cases only ASCII A–Z. Other bytes of a UTF-8 label stay as they are, so non-ASCII letters
// still differ by case.
QByteArray lower(const QByteArray &label)
{
    QByteArray l = label;
    for (char &c : l) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return l;
}

// Reads the message strictly; every read checks the bounds and fails the whole parse.
class Reader {
public:
    // Keeps a raw pointer into the caller's QByteArray, so that array must outlive the reader
    // unchanged.
    explicit Reader(const QByteArray &bytes) : m_data(reinterpret_cast<const uchar *>(bytes.constData())), m_size(bytes.size()) {}

    bool ok() const { return m_ok; }
    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_size - m_pos; }

    quint8 u8()
    {
        // Once m_ok is false, every read returns zero or empty and leaves m_pos where it was.
        if (!need(1))
            return 0;
        return m_data[m_pos++];
    }
    quint16 u16()
    {
        if (!need(2))
            return 0;
        const quint16 v = qFromBigEndian<quint16>(m_data + m_pos);
        m_pos += 2;
        return v;
    }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(m_data + m_pos);
        m_pos += 4;
        return v;
    }
    QByteArray bytes(qsizetype n)
    {
        if (!need(n))
            return {};
        QByteArray b(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n;
        return b;
    }

    // A possibly compressed name. Pointers must point strictly before the label that holds
    // them, which rules out loops; `limit` is where the uncompressed part must end.
    Name name(qsizetype limit)
    {
        Name result;
        // Starts at 1 for the root's zero byte, so the limit covers the whole wire size; "ab.c"
        // counts 1+3+2=6.
        int length = 1;
        qsizetype p = m_pos;
        // Holds where reading resumes after the first pointer, and later pointers leave it alone.
        // After a pointer, bounds switch from limit to the whole message, because targets lie
        // elsewhere in it.
        qsizetype resumeAt = -1;
        // Each pointer must aim below every position visited so far, so targets strictly decrease
        // and cannot loop. hops and the message-wide step count cap the work further.
        qsizetype lowestStart = p;
        int hops = 0;
        for (;;) {
            if (p >= (resumeAt < 0 ? limit : m_size) || ++m_nameSteps > kMaxNameStepsPerMessage)
                return fail<Name>();
            const quint8 len = m_data[p];
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= (resumeAt < 0 ? limit : m_size))
                    return fail<Name>();
                // The offset is the low 14 bits of the two bytes; for example C0 0C points to
                // offset 12, just past the header.
                const qsizetype target = ((len & 0x3F) << 8) | m_data[p + 1];
                if (target >= lowestStart || ++hops > kMaxPointerHops)
                    return fail<Name>();
                if (resumeAt < 0)
                    resumeAt = p + 2;
                lowestStart = target;
                p = target;
                continue;
            }
            // Top bits 01 and 10 are label kinds this parser rejects.
            if (len & 0xC0)
                return fail<Name>();
            if (len == 0) {
                ++p;
                break;
            }
            if (p + 1 + len > (resumeAt < 0 ? limit : m_size))
                return fail<Name>();
            length += len + 1;
            if (length > kMaxNameLength)
                return fail<Name>();
            result.append(QByteArray(reinterpret_cast<const char *>(m_data + p + 1), len));
            p += 1 + len;
        }
        // After a pointer, reading continues two bytes past that pointer, not at the end of the
        // name it led to.
        m_pos = resumeAt < 0 ? p : resumeAt;
        return result;
    }

    template<typename T>
    T fail()
    {
        m_ok = false;
        return T{};
    }

private:
    bool need(qsizetype n)
    {
        if (!m_ok || n < 0 || m_pos + n > m_size) {
            m_ok = false;
            return false;
        }
        return true;
    }

    const uchar *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    int m_nameSteps = 0; // labels and pointers followed in the whole message
    bool m_ok = true;
};

bool readRecord(Reader &r, Record &rec)
{
    // An owner name may run up to the end of the message.
    rec.name = r.name(r.pos() + r.remaining());
    rec.type = r.u16();
    const quint16 cls = r.u16();
    rec.cls = cls & 0x7FFF;
    // The class's top bit is the mDNS cache-flush flag; the remaining 15 bits are the class.
    rec.cacheFlush = cls & 0x8000;
    rec.ttl = r.u32();
    const quint16 rdlength = r.u16();
    // rdlength is checked against the remaining bytes before any rdata is read, so end never lies
    // past the message.
    if (!r.ok() || rdlength > r.remaining())
        return false;
    const qsizetype end = r.pos() + rdlength;
    switch (rec.type) {
    case kTypeA:
        if (rdlength != 4)
            return false;
        rec.ipv4 = r.u32();
        break;
    case kTypePtr:
        // Bounding by end keeps the uncompressed part of the target inside the rdata. Pointers may
        // still lead to earlier parts of the message.
        rec.target = r.name(end);
        break;
    case kTypeSrv:
        rec.priority = r.u16();
        rec.weight = r.u16();
        rec.port = r.u16();
        // The three fixed SRV fields take 6 bytes. With a smaller rdlength the reads overshoot
        // end, so the record fails here.
        if (r.pos() > end)
            return false;
        rec.target = r.name(end);
        break;
    case kTypeTxt:
        while (r.ok() && r.pos() < end) {
            const quint8 len = r.u8();
            // Each character-string is a length byte followed by that many bytes; one that would
            // cross end fails the record.
            if (r.pos() + len > end)
                return false;
            rec.texts.append(r.bytes(len));
        }
        break;
    default:
        rec.rdata = r.bytes(rdlength);
        break;
    }
    // Also rejects rdata left partly unread, such as a PTR target that ends before rdlength does.
    return r.ok() && r.pos() == end;
}

// Writes names with compression against every name suffix written so far.
class Writer {
public:
    void u8(quint8 v) { m_out.append(char(v)); }
    void u16(quint16 v)
    {
        u8(quint8(v >> 8));
        u8(quint8(v));
    }
    void u32(quint32 v)
    {
        u16(quint16(v >> 16));
        u16(quint16(v));
    }
    void name(const Name &name)
    {
        for (qsizetype i = 0; i < name.size(); ++i) {
            // Suffixes are keyed lower-cased, so names differing only in case still compress. The
            // first suffix already written becomes a pointer and ends the name without a zero
            // byte.
            const QByteArray key = nameKey(name.mid(i));
            const auto it = m_offsets.constFind(key);
            if (it != m_offsets.constEnd()) {
                u16(quint16(0xC000 | *it));
                return;
            }
            // Only offsets below 0x3FFF are remembered, so every pointer fits the 14-bit field.
            if (m_out.size() < 0x3FFF)
                m_offsets.insert(key, int(m_out.size()));
            const QByteArray label = name[i].left(kMaxLabelLength);
            u8(quint8(label.size()));
            m_out.append(label);
        }
        u8(0);
    }
    void record(const Record &rec)
    {
        name(rec.name);
        u16(rec.type);
        u16(quint16(rec.cls | (rec.cacheFlush ? 0x8000 : 0)));
        u32(rec.ttl);
        // A zero length is written first and patched once the rdata is out, because compression
        // makes its size unknown in advance.
        const qsizetype lengthAt = m_out.size();
        u16(0);
        switch (rec.type) {
        case kTypeA:
            u32(rec.ipv4);
            break;
        case kTypePtr:
            name(rec.target);
            break;
        case kTypeSrv:
            u16(rec.priority);
            u16(rec.weight);
            u16(rec.port);
            name(rec.target);
            break;
        case kTypeTxt:
            if (rec.texts.isEmpty()) {
                u8(0); // an empty TXT record still holds one empty string
            }
            for (const QByteArray &t : rec.texts) {
                const QByteArray s = t.left(kMaxCharacterString);
                u8(quint8(s.size()));
                m_out.append(s);
            }
            break;
        default:
            m_out.append(rec.rdata);
            break;
        }
        const qsizetype length = m_out.size() - lengthAt - 2;
        m_out[lengthAt] = char(length >> 8);
        m_out[lengthAt + 1] = char(length);
    }
    QByteArray result() const { return m_out; }

private:
    QByteArray m_out;
    QHash<QByteArray, int> m_offsets;
};

} // namespace

Name nameFromText(const QString &dotted)
{
    Name n;
    for (const QString &label : dotted.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        n.append(label.toUtf8());
    return n;
}

QString nameText(const Name &name)
{
    QStringList parts;
    for (const QByteArray &l : name)
        parts.append(QString::fromUtf8(l));
    return parts.join(QLatin1Char('.'));
}

bool sameName(const Name &a, const Name &b)
{
    // Compared in place: this runs for every record a cache lookup looks at.
    const auto lowerChar = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QByteArray &x = a[i];
        const QByteArray &y = b[i];
        if (x.size() != y.size())
            return false;
        for (qsizetype j = 0; j < x.size(); ++j) {
            if (lowerChar(x[j]) != lowerChar(y[j]))
                return false;
        }
    }
    return true;
}

QByteArray nameKey(const Name &name)
{
    QByteArray key;
    for (const QByteArray &l : name) {
        // Each label keeps its length byte, as in the wire form, so {"ab","c"} and {"a","bc"} give
        // different keys.
        key.append(char(l.size()));
        key.append(lower(l));
    }
    return key;
}

bool Record::sameData(const Record &o) const
{
    if (type != o.type || cls != o.cls)
        return false;
    // The parsed types compare field by field; the rest (and TXT lists that differ only in
    // how they would be written) through the canonical bytes.
    switch (type) {
    case kTypeA:
        return ipv4 == o.ipv4;
    case kTypePtr:
        return sameName(target, o.target);
    case kTypeSrv:
        return priority == o.priority && weight == o.weight && port == o.port && sameName(target, o.target);
    case kTypeTxt:
        // Equal lists settle it at once; otherwise TXT lists that encode to the same bytes still
        // match below.
        if (texts == o.texts)
            return true;
        break;
    default:
        break;
    }
    return canonicalRdata() == o.canonicalRdata();
}

QByteArray Record::canonicalRdata() const
{
    // Clearing the name makes it a single root byte, so the fixed offset below holds. Clearing the
    // target keeps compression against other names out of the rdata.
    Record plain = *this;
    plain.name = {};
    plain.target = {};
    Writer w;
    w.record(plain);
    // One byte for the root name plus ten for type, class, TTL and rdlength leaves exactly the
    // rdata.
    QByteArray out = w.result().mid(1 + 10); // root name, type, class, ttl, length
    if (type == kTypePtr || type == kTypeSrv) {
        // The cleared target was written as one zero byte. It is replaced by the lower-cased,
        // uncompressed target and its terminating zero.
        out.chop(1); // the empty target written above
        out.append(nameKey(target));
        out.append(char(0));
    }
    return out;
}

Record Record::a(const Name &name, const QHostAddress &address, quint32 ttl, bool cacheFlush)
{
    Record r;
    r.name = name;
    r.type = kTypeA;
    r.ttl = ttl;
    r.cacheFlush = cacheFlush;
    r.ipv4 = address.toIPv4Address();
    return r;
}

Record Record::ptr(const Name &name, const Name &target, quint32 ttl)
{
    Record r;
    r.name = name;
    r.type = kTypePtr;
    r.ttl = ttl;
    r.target = target;
    return r;
}

Record Record::srv(const Name &name, const Name &target, quint16 port, quint32 ttl, bool cacheFlush)
{
    Record r;
    r.name = name;
    r.type = kTypeSrv;
    r.ttl = ttl;
    r.cacheFlush = cacheFlush;
    r.target = target;
    r.port = port;
    return r;
}

Record Record::txt(const Name &name, const QList<QByteArray> &texts, quint32 ttl, bool cacheFlush)
{
    Record r;
    r.name = name;
    r.type = kTypeTxt;
    r.ttl = ttl;
    r.cacheFlush = cacheFlush;
    r.texts = texts;
    return r;
}

std::optional<Message> Message::parse(const QByteArray &bytes)
{
    Reader r(bytes);
    Message m;
    m.id = r.u16();
    m.flags = r.u16();
    // The counts are held as ints, so the sums and products below cannot wrap at 16 bits.
    const int qd = r.u16();
    const int an = r.u16();
    const int ns = r.u16();
    const int ar = r.u16();
    if (!r.ok())
        return std::nullopt;
    // Each question takes at least 5 bytes and each record at least 11.
    if (qd + an + ns + ar > kMaxRecordsPerMessage || qd * 5 + (an + ns + ar) * 11 > r.remaining())
        return std::nullopt;
    for (int i = 0; i < qd; ++i) {
        Question q;
        q.name = r.name(bytes.size());
        q.type = r.u16();
        const quint16 cls = r.u16();
        q.cls = cls & 0x7FFF;
        q.unicastResponse = cls & 0x8000;
        if (!r.ok())
            return std::nullopt;
        m.questions.append(q);
    }
    // The three record sections are read in wire order by one loop, and a single bad record
    // discards the whole message.
    for (auto [count, list] : {std::pair{an, &m.answers}, std::pair{ns, &m.authorities}, std::pair{ar, &m.additionals}}) {
        for (int i = 0; i < count; ++i) {
            Record rec;
            if (!readRecord(r, rec))
                return std::nullopt;
            list->append(rec);
        }
    }
    return m;
}

QByteArray Message::encode() const
{
    Writer w;
    w.u16(id);
    w.u16(flags);
    w.u16(quint16(questions.size()));
    w.u16(quint16(answers.size()));
    w.u16(quint16(authorities.size()));
    w.u16(quint16(additionals.size()));
    for (const Question &q : questions) {
        w.name(q.name);
        w.u16(q.type);
        w.u16(quint16(q.cls | (q.unicastResponse ? 0x8000 : 0)));
    }
    // All sections go through one Writer in wire order, so later names compress against names in
    // earlier sections.
    for (const QList<Record> *list : {&answers, &authorities, &additionals}) {
        for (const Record &rec : *list)
            w.record(rec);
    }
    return w.result();
}

} // namespace orvanta::dns
