#pragma once

#include "shared/services/box_codec.h"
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
    RecordFields(BoxReader &in, const BoxCodec &codec, const char *recordName) : m_recordName(recordName)
    {
        const quint8 count = in.u8();
        for (int i = 0; i < count; ++i) {
            const quint8 number = in.u8();
            BoxValue value = codec.readValue(in);
            if (number < N)
                m_fields[number] = std::move(value);
        }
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
};

} // namespace orvanta
