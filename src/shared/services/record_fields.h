#pragma once

#include "shared/services/box_codec.h"
#include "shared/services/box_format.h"
#include "shared/services/box_reader.h"
#include "shared/services/errors.h"

#include <array>
#include <optional>

namespace orvanta {

// The field table of a record body being read: field number -> value, for the numbers
// below N; other numbers are read and dropped. Used by the record adapters.
template<int N>
class RecordFields {
public:
    RecordFields(BoxReader &in, const BoxCodec &codec, const char *recordName)
        : RecordFields(in, codec, recordName, -1, 0, [](const RecordFields &) { return false; })
    {
    }
    // The same, but the text of field `held` is stepped over instead of decoded when it has at
    // least `minBytes` UTF-8 bytes and `mayHold(fields read so far)` agrees: the field then
    // reads as an empty text and heldBytes() gives its size. Its bytes are still bounded by
    // the record, so a short record fails as before.
    template<typename MayHold>
    RecordFields(BoxReader &in, const BoxCodec &codec, const char *recordName, int held, qsizetype minBytes,
                 MayHold mayHold)
        : m_recordName(recordName)
    {
        const quint8 count = in.u8();
        for (int i = 0; i < count; ++i) {
            const quint8 number = in.u8();
            if (number == held && holdText(in, minBytes, mayHold)) {
                m_fields[number] = BoxValue(QString());
                continue;
            }
            BoxValue value = codec.readValue(in);
            if (number < N)
                m_fields[number] = std::move(value);
        }
    }

    // The UTF-8 size of the text left undecoded (0 when none was).
    qsizetype heldBytes() const { return m_heldBytes; }
    // Its bytes, valid as long as the record's bytes are.
    const char *heldData() const { return m_heldData; }
    bool hasText(int number, QLatin1String text) const
    {
        const QString *s = m_fields[number] ? m_fields[number]->template as<QString>() : nullptr;
        return s && *s == text;
    }

    QString text(int number) const
    {
        if (const QString *s = field(number).template as<QString>())
            return *s;
        wrongField(number);
    }
    std::optional<QString> optionalText(int number) const
    {
        if (!m_fields[number] || m_fields[number]->isNull())
            return std::nullopt;
        return text(number);
    }
    qint64 integer(int number) const
    {
        if (const qint64 *v = field(number).template as<qint64>())
            return *v;
        wrongField(number);
    }
    QDateTime dateTime(int number) const
    {
        if (const QDateTime *v = field(number).template as<QDateTime>())
            return *v;
        wrongField(number);
    }
    // Moves a text out of the table (large contents are not copied).
    QString takeText(int number)
    {
        if (QString *s = m_fields[number] ? const_cast<QString *>(m_fields[number]->template as<QString>()) : nullptr)
            return std::move(*s);
        wrongField(number);
    }

private:
    template<typename MayHold>
    bool holdText(BoxReader &in, qsizetype minBytes, MayHold &mayHold)
    {
        BoxReader ahead = in;
        if (ahead.u8() != box::kText)
            return false;
        const quint32 size = ahead.u32();
        if (size < minBytes || !mayHold(*this))
            return false;
        m_heldData = ahead.take(size);
        in = ahead;
        m_heldBytes = size;
        return true;
    }

    const BoxValue &field(int number) const
    {
        if (!m_fields[number])
            wrongField(number);
        return *m_fields[number];
    }
    [[noreturn]] void wrongField(int number) const
    {
        throw Error(QStringLiteral("field %1 of %2 is missing or has the wrong type").arg(number).arg(QLatin1String(m_recordName)));
    }

    std::array<std::optional<BoxValue>, N> m_fields;
    const char *m_recordName;
    qsizetype m_heldBytes = 0;
    const char *m_heldData = nullptr;
};

} // namespace orvanta
