#pragma once

// What a decoder of received or stored data answers: the value, or the reason it was refused
// (a short English phrase the caller puts after its own log sentence).

#include <QString>

#include <optional>
#include <utility>

namespace orvanta {

// A refusal on its way into a Decoded<T> of any T: `return Refusal{QStringLiteral("...")};`.
struct Refusal {
    QString reason;
};

template<class T>
class Decoded {
public:
    Decoded(T value) : m_value(std::move(value)) {}
    Decoded(Refusal refusal) : m_reason(std::move(refusal.reason)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    T &value() & { return *m_value; }
    const T &value() const & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }
    T &operator*() & { return *m_value; }
    const T &operator*() const & { return *m_value; }

    // Empty when ok().
    const QString &reason() const { return m_reason; }
    // The same refusal for a decoder of another type that passes it on.
    Refusal refusal() const { return Refusal{m_reason}; }

private:
    std::optional<T> m_value;
    QString m_reason;
};

} // namespace orvanta
