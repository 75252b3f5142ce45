#pragma once

#include "shared/models/device.h"
#include "shared/services/record_adapter.h"

namespace orvanta {

// `Device` records (type id 0, type byte 32): a field count of 7, then per field its number
// and typed value: 0 deviceId, 1 deviceName, 2 platform, 3 address, 4 port, 5 sessionKey,
// 6 pairedAt. Reading ignores unknown field numbers; every known field is required.
class DeviceAdapter : public RecordAdapter {
public:
    static constexpr quint8 kTypeId = 0;

    quint8 typeId() const override { return kTypeId; }
    void write(const void *record, BoxWriter &out, const BoxCodec &codec) const override;
    std::shared_ptr<void> read(BoxReader &in, const BoxCodec &codec) const override;
};

} // namespace orvanta
