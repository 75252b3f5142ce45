#pragma once

#include <QMetaType>
#include <QString>

#include <algorithm>

namespace orvanta {

// The key of a box entry: an unsigned 32-bit integer or a text of at most 255 UTF-8 bytes
// (the length is checked by the box when the key is written). Ordered as the box lists its
// entries: integer keys first in ascending order, then text keys by UTF-16 code units.
class BoxKey {
public:
    BoxKey() = default;
    BoxKey(quint32 key) : m_isInteger(true), m_integer(key) {}
    BoxKey(int key) : m_isInteger(true), m_integer(quint32(key)) {}
    BoxKey(QString key) : m_text(std::move(key)) {}
    BoxKey(const char *key) : m_text(QString::fromUtf8(key)) {}

    bool isInteger() const { return m_isInteger; }
    quint32 integer() const { return m_integer; }
    const QString &text() const { return m_text; }
    // The text key, or the integer in decimal.
    QString toString() const { return m_isInteger ? QString::number(m_integer) : m_text; }

    friend bool operator==(const BoxKey &a, const BoxKey &b)
    {
        return a.m_isInteger == b.m_isInteger && (a.m_isInteger ? a.m_integer == b.m_integer : a.m_text == b.m_text);
    }
    friend bool operator<(const BoxKey &a, const BoxKey &b)
    {
        if (a.m_isInteger != b.m_isInteger)
            return a.m_isInteger;
        if (a.m_isInteger)
            return a.m_integer < b.m_integer;
        const ushort *x = a.m_text.utf16();
        const ushort *y = b.m_text.utf16();
        return std::lexicographical_compare(x, x + a.m_text.size(), y, y + b.m_text.size());
    }

private:
    bool m_isInteger = false;
    quint32 m_integer = 0;
    QString m_text;
};

} // namespace orvanta

Q_DECLARE_METATYPE(orvanta::BoxKey)
