#pragma once

#include <QtGlobal>

#include <memory>

namespace orvanta {

class Box;
class BoxCodec;
class BoxKey;
class BoxReader;
class BoxWriter;

// Where a record being replayed from a box's log is stored: an adapter may leave a large part
// of it in the file and read it again later through Box::readStored(key).
struct RecordOrigin {
    Box *box = nullptr;
    const BoxKey *key = nullptr;
};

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
    // The same, for a record a box replays from its log (stored under `origin`). By default
    // the record is read whole.
    virtual std::shared_ptr<void> readStored(BoxReader &in, const BoxCodec &codec, const RecordOrigin &origin) const
    {
        Q_UNUSED(origin);
        return read(in, codec);
    }
};

} // namespace orvanta
