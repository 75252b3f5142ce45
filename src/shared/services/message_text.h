#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <memory>

namespace orvanta {

// One message already written as compact JSON text, in three pieces that follow each other:
// the middle one is shared, so a chunk's Base64 that goes to several links is sealed straight
// from the one buffer instead of being copied into every message first.
struct MessageText {
    QByteArray head;
    std::shared_ptr<const QByteArray> body; // may be null (no middle piece)
    QByteArray tail;

    std::array<QByteArrayView, 3> pieces() const
    {
        return {QByteArrayView(head), body ? QByteArrayView(*body) : QByteArrayView(), QByteArrayView(tail)};
    }
    // The whole text in one buffer.
    QByteArray joined() const
    {
        QByteArray text;
        text.reserve(head.size() + (body ? body->size() : 0) + tail.size());
        for (const QByteArrayView piece : pieces())
            text.append(piece);
        return text;
    }
};

} // namespace orvanta
