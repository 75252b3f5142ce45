#pragma once

#include <QtGlobal>

#include <memory>

namespace orvanta {

class BoxCodec;
class BoxReader;
class BoxWriter;

// Encodes and decodes the body of one registered record type (the bytes after the type
// byte 32 + typeId). Adapters are stateless; the codec that registers them owns them.
class RecordAdapter {
public:
    virtual ~RecordAdapter() = default;

    virtual quint8 typeId() const = 0;
    // `record` points to the adapter's model type.
    virtual void write(const void *record, BoxWriter &out, const BoxCodec &codec) const = 0;
    // Fails (Error) on a short body or a missing or wrongly typed required field.
    virtual std::shared_ptr<void> read(BoxReader &in, const BoxCodec &codec) const = 0;
};

} // namespace orvanta
