// The local store's files: a box log replayed at open, and typed values and records decoded
// from raw bytes. The input is a list of frame bodies (u16 length, key + value bytes) that the
// target wraps in valid frames (length, check; in an encrypted box the value sealed under a
// fixed key), so that the fuzzer reaches the record decoding behind the frame check, followed
// by a raw tail (a torn or damaged end of the log); a flag damages one byte of the log at a
// place the first byte chooses. Whatever the open found, the log it leaves opens clean again
// with the same entries.

#include "fuzz_check.h"
#include "shared/services/box.h"
#include "shared/services/box_cipher.h"
#include "shared/services/box_codec.h"
#include "shared/services/box_format.h"
#include "shared/services/box_reader.h"
#include "shared/services/box_writer.h"
#include "shared/services/clipboard_item_adapter.h"
#include "shared/services/device_adapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <zlib.h>

namespace {

using namespace orvanta;

struct Store {
    BoxCodec codec;
    BoxCipher cipher{QByteArray(box::kStoreKeySize, 'k')};
    QString folder = QDir::tempPath() + QStringLiteral("/orvanta-fuzz-box-%1").arg(QCoreApplication::applicationPid());

    Store()
    {
        codec.registerAdapter(std::make_unique<DeviceAdapter>());
        codec.registerAdapter(std::make_unique<ClipboardItemAdapter>());
    }
};

void appendFrame(QByteArray &log, QByteArrayView body, quint32 check)
{
    const qsizetype start = log.size();
    BoxWriter out(log);
    out.u32(quint32(box::kLengthSize + body.size() + box::kCheckSize));
    out.bytes(body.data(), body.size());
    out.u32(quint32(crc32_z(check, reinterpret_cast<const Bytef *>(log.constData() + start),
                            z_size_t(log.size() - start))));
}

// A value's bytes, read and written again, must write the same bytes the second time.
void checkValue(const BoxCodec &codec, QByteArrayView bytes)
{
    try {
        BoxReader in(bytes.data(), bytes.size());
        const BoxValue value = codec.readValue(in);
        QByteArray once;
        BoxWriter w1(once);
        codec.writeValue(w1, value);
        BoxReader again(once.constData(), once.size());
        const BoxValue reread = codec.readValue(again);
        FUZZ_CHECK(again.remaining() == 0);
        QByteArray twice;
        BoxWriter w2(twice);
        codec.writeValue(w2, reread);
        FUZZ_CHECK(once == twice);
    } catch (const Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Store store;
    if (size < 1)
        return 0;
    const bool encrypted = data[0] & 1;
    const quint32 check = encrypted ? store.cipher.keyCheck() : 0;
    const QByteArrayView input(data + 1, qsizetype(size - 1));
    checkValue(store.codec, input);

    QByteArray log;
    qsizetype pos = 0;
    while (input.size() - pos >= 2) {
        const qsizetype n = qMin<qsizetype>((uchar(input[pos]) << 8 | uchar(input[pos + 1])) & 0x3FFF,
                                            input.size() - pos - 2);
        const QByteArrayView body = input.sliced(pos + 2, n);
        pos += 2 + n;
        checkValue(store.codec, body);
        if (!encrypted) {
            appendFrame(log, body, check);
            continue;
        }
        try {
            BoxReader in(body.data(), body.size());
            BoxCodec::readKey(in);
            const qsizetype keySize = body.size() - in.remaining();
            QByteArray sealed = body.first(keySize).toByteArray();
            if (in.remaining() > 0)
                store.cipher.encrypt(body.data() + keySize, in.remaining(), sealed);
            appendFrame(log, sealed, check);
        } catch (const Error &) {
            appendFrame(log, body, check);
        }
    }
    if (data[0] & 2)
        log.append(input.sliced(pos));
    if ((data[0] & 4) && !log.isEmpty()) {
        const qsizetype at = qsizetype(data[0] >> 3) * log.size() / 32;
        log[at] = char(log[at] ^ 0x24);
    }

    QDir(store.folder).removeRecursively();
    QDir().mkpath(store.folder);
    QFile file(Box::logPath(store.folder, QStringLiteral("fuzz")));
    if (!file.open(QIODevice::WriteOnly) || file.write(log) != log.size())
        std::abort();
    file.close();
    const BoxCipher *cipher = encrypted ? &store.cipher : nullptr;
    qsizetype entries = -1;
    try {
        auto box = Box::open(store.folder, QStringLiteral("fuzz"), store.codec, cipher);
        for (const BoxValue &value : box->values()) {
            QByteArray bytes;
            BoxWriter out(bytes);
            store.codec.writeValue(out, value);
        }
        const Box::Recovery &r = box->recovery();
        FUZZ_CHECK(r.damagedRegions == 0 || QFile(r.damagedCopy).size() == r.damagedBytes);
        entries = box->size();
        box->close();
    } catch (const Error &) {
    }
    if (entries >= 0) {
        auto again = Box::open(store.folder, QStringLiteral("fuzz"), store.codec, cipher);
        FUZZ_CHECK(again->recovery().clean());
        FUZZ_CHECK(again->size() == entries);
    }
    return 0;
}
