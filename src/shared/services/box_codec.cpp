/*
 * Turns typed values and frame keys into a type-tagged byte stream and back, through BoxWriter and
 * BoxReader. Each value starts with a type byte followed by its payload, and integers travel as
 * doubles. Record values go to the adapter registered for their type id, and their type byte is
 * kFirstRecord plus that id. On reading, every count and number taken from disk is checked before
 * it is used to allocate memory or is converted.
 */
#include "shared/services/box_codec.h"

#include "shared/services/box_format.h"
#include "shared/services/box_reader.h"
#include "shared/services/box_writer.h"
#include "shared/services/errors.h"

#include <cmath>

namespace orvanta {

namespace {

// A count read from disk never reserves more elements than bytes remain.
qsizetype boundedReserve(quint32 count, const BoxReader &in)
{
    // Every element takes at least one byte, so no more can follow than bytes remain. For example,
    // a count of 4,000,000,000 with 100 bytes left reserves 100.
    return std::min<qsizetype>(count, in.remaining());
}

qint64 integerFromDouble(double d)
{
    // NaN, infinities and magnitudes beyond 9.2e18 are refused, so the cast to qint64 stays within
    // range.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        throw Error(QStringLiteral("stored integer is out of range"));
    return qint64(d);
}

constexpr double kMaxDateTimeMsecs = 8.64e15;

QDateTime dateTimeFromMsecs(double msecs, bool utc)
{
    if (!std::isfinite(msecs))
        throw Error(QStringLiteral("stored date-time is not a number"));
    // The range a writer of this format can produce (100,000,000 days either side of the
    // epoch); anything beyond does not fit the conversion to whole milliseconds.
    if (std::abs(msecs) > kMaxDateTimeMsecs)
        throw Error(QStringLiteral("stored date-time is out of range"));
    // The floor rounds a fractional value down, so -1.5 becomes -2 ms. The flag picks UTC or local
    // time.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(msecs)), utc ? Qt::UTC : Qt::LocalTime);
}

} // namespace

// When the id is out of range or taken, the adapter is destroyed here on return.
bool BoxCodec::registerAdapter(std::unique_ptr<RecordAdapter> adapter)
{
    const quint8 id = adapter->typeId();
    if (id > box::kMaxRecordTypeId || m_adapters[id])
        return false;
    m_adapters[id] = std::move(adapter);
    return true;
}

bool BoxCodec::isRegistered(quint8 typeId) const
{
    // The range check comes first so the array is never indexed past its end.
    return typeId <= box::kMaxRecordTypeId && m_adapters[typeId];
}

void BoxCodec::checkKey(const BoxKey &key)
{
    // Integer keys always fit. Text is measured in UTF-8 bytes, so 100 characters that take 3
    // bytes each (300 bytes) are refused. The message shows at most the first 32 characters.
    if (!key.isInteger() && key.text().toUtf8().size() > box::kMaxTextKeyBytes)
        throw Error(QStringLiteral("key is longer than 255 UTF-8 bytes: %1...").arg(key.text().left(32)));
}

void BoxCodec::writeKey(BoxWriter &out, const BoxKey &key)
{
    if (key.isInteger()) {
        out.u8(box::kIntegerKey);
        out.u32(key.integer());
        return;
    }
    const QByteArray utf8 = key.text().toUtf8();
    // checkKey is called only to throw; the normal path converts to UTF-8 once.
    if (utf8.size() > box::kMaxTextKeyBytes)
        checkKey(key);
    out.u8(box::kTextKey);
    // The length fits the byte because anything over 255 was refused above.
    out.u8(quint8(utf8.size()));
    out.bytes(utf8.constData(), utf8.size());
}

BoxKey BoxCodec::readKey(BoxReader &in)
{
    const quint8 kind = in.u8();
    if (kind == box::kIntegerKey)
        return BoxKey(in.u32());
    if (kind == box::kTextKey) {
        const quint8 n = in.u8();
        return BoxKey(QString::fromUtf8(in.take(n), n));
    }
    throw Error(QStringLiteral("unknown key kind %1").arg(kind));
}

void BoxCodec::writeValue(BoxWriter &out, const BoxValue &value) const
{
    // Dispatches on the held alternative; every branch writes its type byte before its payload.
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                out.u8(box::kNull);
            } else if constexpr (std::is_same_v<V, qint64>) {
                out.u8(box::kInteger);
                // Stored as a double, so integers beyond 2^53 in magnitude are kept rounded to the
                // nearest double.
                out.f64(double(v));
            } else if constexpr (std::is_same_v<V, double>) {
                out.u8(box::kDouble);
                out.f64(v);
            } else if constexpr (std::is_same_v<V, bool>) {
                out.u8(box::kBoolean);
                out.u8(v ? 1 : 0);
            } else if constexpr (std::is_same_v<V, QString>) {
                out.u8(box::kText);
                out.text(v);
            } else if constexpr (std::is_same_v<V, QByteArray>) {
                out.u8(box::kByteList);
                out.u32(quint32(v.size()));
                out.bytes(v.constData(), v.size());
            } else if constexpr (std::is_same_v<V, std::vector<qint64>>) {
                out.u8(box::kIntegerList);
                out.u32(quint32(v.size()));
                for (qint64 x : v)
                    out.f64(double(x));
            } else if constexpr (std::is_same_v<V, std::vector<double>>) {
                out.u8(box::kDoubleList);
                out.u32(quint32(v.size()));
                for (double x : v)
                    out.f64(x);
            } else if constexpr (std::is_same_v<V, std::vector<bool>>) {
                out.u8(box::kBooleanList);
                out.u32(quint32(v.size()));
                // One byte per element, matching the reader's byte-per-flag loop.
                for (bool x : v)
                    out.u8(x ? 1 : 0);
            } else if constexpr (std::is_same_v<V, QStringList>) {
                out.u8(box::kTextList);
                out.u32(quint32(v.size()));
                for (const QString &x : v)
                    out.text(x);
            } else if constexpr (std::is_same_v<V, BoxValueList>) {
                out.u8(box::kAnyList);
                out.u32(quint32(v.size()));
                for (const BoxValue &x : v)
                    writeValue(out, x);
            } else if constexpr (std::is_same_v<V, BoxValueMap>) {
                out.u8(box::kMap);
                out.u32(quint32(v.size()));
                for (const auto &[k, x] : v) {
                    writeValue(out, k);
                    writeValue(out, x);
                }
            } else if constexpr (std::is_same_v<V, BoxReferenceList>) {
                const QByteArray name = v.boxName.toUtf8();
                // Refused before any byte of this value is written.
                if (name.size() > 255)
                    throw Error(QStringLiteral("box name is longer than 255 bytes"));
                out.u8(box::kReferenceList);
                // The count comes before the name; readValue reads them in the same order.
                out.u32(quint32(v.keys.size()));
                out.u8(quint8(name.size()));
                out.bytes(name.constData(), name.size());
                for (const BoxKey &k : v.keys)
                    writeKey(out, k);
            } else if constexpr (std::is_same_v<V, BoxLocalDateTime>) {
                out.u8(box::kLocalDateTime);
                out.f64(v.msecs);
            } else if constexpr (std::is_same_v<V, QDateTime>) {
                if (!v.isValid())
                    throw Error(QStringLiteral("an invalid date-time cannot be stored"));
                out.u8(box::kDateTime);
                out.f64(double(v.toMSecsSinceEpoch()));
                // Only Qt::UTC is flagged, so any other time spec is read back as local time.
                out.u8(v.timeSpec() == Qt::UTC ? 1 : 0);
            } else if constexpr (std::is_same_v<V, BoxRecord>) {
                if (!isRegistered(v.typeId))
                    throw Error(QStringLiteral("no adapter is registered for record type %1").arg(v.typeId));
                out.u8(quint8(box::kFirstRecord + v.typeId));
                m_adapters[v.typeId]->write(v.object.get(), out, *this);
            }
        },
        value.data());
}

BoxValue BoxCodec::readValue(BoxReader &in, const RecordOrigin *origin) const
{
    const quint8 type = in.u8();
    switch (type) {
    case box::kNull:
        return {};
    case box::kInteger:
        // Integers are read back through the same range check as stored doubles.
        return integerFromDouble(in.f64());
    case box::kDouble:
        return in.f64();
    case box::kBoolean:
        return in.u8() != 0;
    case box::kText:
        return in.text();
    case box::kByteList: {
        const quint32 n = in.u32();
        return QByteArray(in.take(n), n);
    }
    case box::kIntegerList: {
        const quint32 n = in.u32();
        std::vector<qint64> v;
        v.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i)
            v.push_back(integerFromDouble(in.f64()));
        return v;
    }
    case box::kDoubleList: {
        const quint32 n = in.u32();
        std::vector<double> v;
        v.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i)
            v.push_back(in.f64());
        return v;
    }
    case box::kBooleanList: {
        const quint32 n = in.u32();
        const char *p = in.take(n);
        // take(n) fails on short data before the n flags are allocated.
        std::vector<bool> v(n);
        for (quint32 i = 0; i < n; ++i)
            v[i] = p[i] != 0;
        return v;
    }
    case box::kTextList: {
        const quint32 n = in.u32();
        QStringList v;
        v.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i)
            v.append(in.text());
        return v;
    }
    case box::kAnyList: {
        const quint32 n = in.u32();
        BoxValueList v;
        v.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i)
            v.push_back(readValue(in));
        return v;
    }
    case box::kMap: {
        const quint32 n = in.u32();
        BoxValueMap v;
        v.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i) {
            BoxValue k = readValue(in);
            // The key is read in its own statement first, because the order in which function
            // arguments are evaluated is unspecified.
            v.emplace_back(std::move(k), readValue(in));
        }
        return v;
    }
    case box::kReferenceList: {
        const quint32 n = in.u32();
        BoxReferenceList v;
        const quint8 len = in.u8();
        v.boxName = QString::fromUtf8(in.take(len), len);
        v.keys.reserve(boundedReserve(n, in));
        for (quint32 i = 0; i < n; ++i)
            v.keys.push_back(readKey(in));
        return v;
    }
    case box::kLocalDateTime:
        return BoxLocalDateTime{in.f64()};
    case box::kDateTime: {
        const double msecs = in.f64();
        const bool utc = in.u8() == 1;
        return dateTimeFromMsecs(msecs, utc);
    }
    default:
        break;
    }
    // An unregistered record type falls through to the error. With an origin the adapter may leave
    // large parts in the file; without one it reads the whole record.
    if (type >= box::kFirstRecord && isRegistered(quint8(type - box::kFirstRecord))) {
        const quint8 id = quint8(type - box::kFirstRecord);
        const RecordAdapter &adapter = *m_adapters[id];
        return BoxRecord{id, origin ? adapter.readStored(in, *this, *origin) : adapter.read(in, *this)};
    }
    throw Error(QStringLiteral("no reader for value type %1").arg(type));
}

} // namespace orvanta
