// Bytes from a link as they come off the socket, in pieces of varying size: the line framer,
// the sealed-line shortcut ({"enc":"<Base64>"}), the JSON line decode and the message router
// with the handlers of the clipboard and transfer messages. The lines must not depend on how
// the stream was cut: they equal the whole stream decoded at once and split at line feeds.

#include "features/clipboard/data/clipboard_sync_message.h"
#include "features/transfer/data/transfer_codec.h"
#include "fuzz_check.h"
#include "shared/services/base64.h"
#include "shared/services/json.h"
#include "shared/services/line_framer.h"
#include "shared/services/message_router.h"
#include "shared/services/wire_protocol.h"
#include "transfer_decode.h"

#include <QObject>

#include <vector>

namespace {

using namespace orvanta;

constexpr char kSealedPrefix[] = "{\"enc\":\"";
constexpr qsizetype kSealedPrefixSize = sizeof(kSealedPrefix) - 1;

// The line as the link reads it before opening: the Base64 bytes of its "enc" member.
void readSealed(QByteArrayView line)
{
    QByteArray box;
    if (line.size() >= kSealedPrefixSize + 2 && line.startsWith(kSealedPrefix) && line.endsWith("\"}")
        && base64::decodeInto(line.sliced(kSealedPrefixSize, line.size() - kSealedPrefixSize - 2), box))
        return;
    const auto object = json::parseObject(line);
    if (!object)
        return;
    const auto it = object->find("enc");
    if (it != object->end() && it->value().is_string()) {
        const boost::json::string &enc = it->value().get_string();
        base64::decodeInto(QByteArrayView(enc.data(), qsizetype(enc.size())), box);
    }
}

struct Dispatch {
    QObject context;
    MessageRouter router;

    Dispatch()
    {
        router.subscribe({wire::type::kClipboardSync}, &context,
                         [](const QString &, boost::json::object &message) { decodeClipboardSync(message); });
        router.subscribe(transfer_codec::fileTransferTypes(), &context,
                         [](const QString &, boost::json::object &message) { fuzz::decodeTransferMessage(message); });
    }
};

QList<QByteArray> framed(QByteArrayView stream, qsizetype limit, quint32 seed, bool &overflow)
{
    LineFramer framer(limit);
    QList<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = qMin<qsizetype>(stream.size() - pos, 1 + (seed >> 16) % 97);
        if (!framer.append(stream.sliced(pos, piece))) {
            overflow = true;
            return lines;
        }
        pos += piece;
        while (auto line = framer.takeLine())
            lines.append(line->toByteArray());
        if (seed & 0x100)
            framer.squeeze();
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Dispatch dispatch;
    if (size < 1)
        return 0;
    const quint32 seed = data[0];
    const QByteArrayView stream(data + 1, qsizetype(size - 1));

    // Cut at random, with a limit far above the input: the same lines as a whole decode.
    bool overflow = false;
    const QList<QByteArray> lines = framed(stream, 1 << 24, seed, overflow);
    FUZZ_CHECK(!overflow);
    QList<QByteArray> expected;
    const QStringList pieces = QString::fromUtf8(stream).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        expected.append(pieces[i].trimmed().toUtf8());
    FUZZ_CHECK(lines == expected);

    // A small limit: lines before the overflow are the same ones.
    bool smallOverflow = false;
    const QList<QByteArray> limited = framed(stream, 64, seed, smallOverflow);
    FUZZ_CHECK(limited.size() <= lines.size());
    for (qsizetype i = 0; i < limited.size(); ++i)
        FUZZ_CHECK(limited[i] == lines[i]);

    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        readSealed(line);
        if (auto message = json::parseObject(line))
            dispatch.router.route(QStringLiteral("peer"), *message);
    }
    return 0;
}
