#pragma once

#include "shared/services/box_value.h"
#include "shared/services/record_adapter.h"

#include <array>
#include <memory>

namespace orvanta {

class BoxReader;
class BoxWriter;

// Encodes and decodes typed values (type byte + data) and keys, with the record adapters
// registered on it. Owned by whoever opens boxes (the local store, a test, a benchmark);
// boxes keep a reference, so it must outlive them. Event-loop thread only.
class BoxCodec {
public:
    BoxCodec() = default;
    BoxCodec(const BoxCodec &) = delete;
    BoxCodec &operator=(const BoxCodec &) = delete;

    // Registers `adapter` under its type id unless one is already registered there.
    // Returns false when the id was taken.
    bool registerAdapter(std::unique_ptr<RecordAdapter> adapter);
    bool isRegistered(quint8 typeId) const;

    // Fails (Error naming the type) for a record type without adapter or a value that
    // cannot be stored (an invalid date-time).
    void writeValue(BoxWriter &out, const BoxValue &value) const;
    // Fails (Error) on an unknown type byte (naming it) or data shorter than announced.
    // `origin` is given for the value of a frame a box replays: a record read there may leave
    // large parts in the file (RecordAdapter::readStored).
    BoxValue readValue(BoxReader &in, const RecordOrigin *origin = nullptr) const;

    // The key encoding of frames: kind byte, then u32 or (u8 n, n bytes of UTF-8).
    // Writing a text key of more than 255 UTF-8 bytes fails.
    static void writeKey(BoxWriter &out, const BoxKey &key);
    static BoxKey readKey(BoxReader &in);
    // Fails (Error) when `key` cannot be written (a text of more than 255 UTF-8 bytes).
    static void checkKey(const BoxKey &key);

private:
    std::array<std::unique_ptr<RecordAdapter>, 224> m_adapters;
};

} // namespace orvanta
