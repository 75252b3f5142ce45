/*
 * Converts a Device to and from its box form: write emits a field count, then each field's number
 * and typed value through the codec; read lets RecordFields gather fields 0 to 6 by number and
 * builds a shared Device from them.
 */
#include "shared/services/device_adapter.h"

#include "shared/services/box_writer.h"
#include "shared/services/record_fields.h"

namespace orvanta {

void DeviceAdapter::write(const void *record, BoxWriter &out, const BoxCodec &codec) const
{
    const auto &d = *static_cast<const Device *>(record);
    // Array position becomes the stored field number, so reordering this list renumbers fields in
    // stored records.
    const BoxValue fields[] = {d.deviceId, d.deviceName, d.platform, d.address, qint64(d.port), d.sessionKey, d.pairedAt.toLocalTime()};
    out.u8(std::size(fields));
    for (quint8 i = 0; i < std::size(fields); ++i) {
        out.u8(i);
        codec.writeValue(out, fields[i]);
    }
}

std::shared_ptr<void> DeviceAdapter::read(BoxReader &in, const BoxCodec &codec) const
{
    RecordFields<7> f(in, codec, "Device");
    auto d = std::make_shared<Device>();
    d->deviceId = f.text(0);
    d->deviceName = f.text(1);
    d->platform = f.text(2);
    d->address = f.text(3);
    d->port = int(f.integer(4));
    d->sessionKey = f.text(5);
    d->pairedAt = f.dateTime(6);
    return d;
}

} // namespace orvanta
