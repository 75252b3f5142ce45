/*
 * Builds the pieces storage tests need around a box without going through the service. makeCodec
 * gives a codec that knows both record types, the sample builders give records with fixed field
 * values, and readBytes and writeBytes let a test snapshot a file or damage it on disk. LogCapture
 * reroutes every Qt message into a list for as long as it lives. walkFrames reads a log on its own
 * terms: each frame starts with a little-endian 32-bit length that counts the whole frame and ends
 * with a 4-byte CRC-32 over everything before it.
 */
#pragma once

// Helpers shared by the storage tests: a codec with both record adapters, sample records,
// file bytes, a debug-log capture and an independent walk over a log's frames.

#include "shared/services/box.h"
#include "shared/services/box_codec.h"
#include "shared/services/clipboard_item_adapter.h"
#include "shared/services/device_adapter.h"
#include "support/event_loop.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <memory>
#include <vector>

namespace orvanta::test {

inline std::unique_ptr<BoxCodec> makeCodec()
{
    auto codec = std::make_unique<BoxCodec>();
    codec->registerAdapter(std::make_unique<DeviceAdapter>());
    codec->registerAdapter(std::make_unique<ClipboardItemAdapter>());
    return codec;
}

inline DevicePtr sampleDevice(const QString &id, const QString &name = QStringLiteral("居間の iPad"))
{
    auto d = std::make_shared<Device>();
    d->deviceId = id;
    d->deviceName = name;
    d->platform = QStringLiteral("ios");
    d->address = QStringLiteral("192.168.1.23");
    d->port = 41235;
    d->sessionKey = QStringLiteral("q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=");
    d->pairedAt = QDateTime::fromMSecsSinceEpoch(1765800000123, Qt::LocalTime);
    return d;
}

inline ClipboardItemPtr sampleItem(const QString &id, const QString &content = QStringLiteral("こんにちは"))
{
    auto c = std::make_shared<ClipboardItem>();
    c->id = id;
    c->contentType = QStringLiteral("text");
    c->content = content;
    c->timestamp = QDateTime::fromMSecsSinceEpoch(1765800000456, Qt::LocalTime);
    return c;
}

// An unopenable or missing file gives an empty array, so it compares equal to an empty file.
inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes the file exactly `bytes`, so writing shorter data leaves no old tail behind.
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Collects the debug log while alive.
class LogCapture {
public:
    LogCapture()
    {
        s_lines = &lines;
        // The handler must be a capture-less lambda to convert to a QtMessageHandler function
        // pointer, so it reaches the list through the static pointer.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            if (s_lines)
                s_lines->append(msg);
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    bool contains(const QString &part) const
    {
        for (const QString &l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
    QStringList lines;

private:
    // Only one capture collects at a time: a nested one takes over the pointer, and its destructor
    // nulls it, so the outer one stops collecting.
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

struct FrameInfo {
    qint64 offset;
    quint32 length;
    bool checkPasses;
};

// Walks the frames of a log without the box code; `start` is the box's key check value.
inline std::vector<FrameInfo> walkFrames(const QByteArray &log, quint32 start)
{
    std::vector<FrameInfo> frames;
    qint64 pos = 0;
    // Fewer than 4 bytes left cannot hold a length, so the walk ends.
    while (log.size() - pos >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(log.constData() + pos);
        // Below 8 there is no room for both the length and the checksum, and a length past the end
        // marks a cut frame. For example, 10 bytes left with a length of 20 stops the walk there,
        // and nothing after it is listed.
        if (length < 8 || length > log.size() - pos)
            break;
        const quint32 stored = qFromLittleEndian<quint32>(log.constData() + pos + length - 4);
        // The CRC is seeded with the key check value, so the same bytes written under another key
        // do not pass.
        const quint32 crc = quint32(crc32(start, reinterpret_cast<const Bytef *>(log.constData() + pos), length - 4));
        frames.push_back({pos, length, crc == stored});
        // A frame that fails its check is still listed, and the walk carries on past it.
        pos += length;
    }
    return frames;
}

} // namespace orvanta::test
