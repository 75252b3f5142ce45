// The record bodies of Device and ClipboardItem, and the plain values of the settings box.

#include "storage_support.h"

#include "shared/services/box_reader.h"
#include "shared/services/box_writer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvanta;
using namespace orvanta::test;

namespace {

class RecordTest : public ::testing::Test {
protected:
    // encode writes one value with the codec into a fresh byte array. decode reads one value back
    // from the start of the given bytes.
    QByteArray encode(const BoxValue &value) const
    {
        QByteArray out;
        BoxWriter w(out);
        codec->writeValue(w, value);
        return out;
    }
    BoxValue decode(const QByteArray &bytes) const
    {
        BoxReader r(bytes.constData(), bytes.size());
        return codec->readValue(r);
    }
    // Returns the codec's error message, or "(no error)" when decoding succeeds, so an unexpected
    // success shows up as a string mismatch.
    QString failure(const QByteArray &bytes) const
    {
        try {
            decode(bytes);
        } catch (const Error &e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }

    std::unique_ptr<BoxCodec> codec = makeCodec();
};

TEST_F(RecordTest, RoundTripsKeepEveryFieldToTheMillisecond)
{
    const QDateTime moonLanding = QDateTime::fromMSecsSinceEpoch(-14182939877, Qt::LocalTime); // 1969, .123 s
    auto device = sampleDevice(QStringLiteral("5b1f2c3d-0000-4000-8000-000000000001"), QStringLiteral("山田のノートPC 💻"));
    device->pairedAt = moonLanding;
    auto item = sampleItem(QStringLiteral("id-1"), QStringLiteral("日本語のテキストと emoji 🎉"));
    item->mimeType = QStringLiteral("image/png");
    item->sourceDeviceName = QStringLiteral("居間の iPad");
    item->timestamp = QDateTime::fromMSecsSinceEpoch(1765800000999, Qt::UTC); // read back as local time
    auto plainItem = sampleItem(QStringLiteral("id-2"));

    // The value is encoded and then decoded. ASSERT_TRUE stops the test before an empty result
    // would be dereferenced.
    const auto d = decode(encode(device)).record<Device>();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, *device);
    // The negative millisecond count before 1970 comes back exactly, and the date-time reads back
    // in local time.
    EXPECT_EQ(d->pairedAt.toMSecsSinceEpoch(), -14182939877);
    EXPECT_EQ(d->pairedAt.timeSpec(), Qt::LocalTime);
    // The round trip is checked for an item with its optional fields set and for a plain sample
    // item.
    for (const auto &source : {item, plainItem}) {
        const auto c = decode(encode(source)).record<ClipboardItem>();
        ASSERT_TRUE(c);
        EXPECT_EQ(*c, *source);
        EXPECT_EQ(c->timestamp.timeSpec(), Qt::LocalTime);
    }
}

TEST_F(RecordTest, ClipboardItemBodyIsByteExact)
{
    auto item = sampleItem(QStringLiteral("i"), QStringLiteral("あ")); // 3 UTF-8 bytes, 1 character
    item->contentType = QStringLiteral("url");
    item->timestamp = QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC);
    // Each field is its number, then a type byte, then the value. Absent optional fields keep
    // their number with type 00 and no value.
    const QByteArray expected = QByteArray::fromHex(
        "21" "06"                            // type 33, 6 fields
        "00" "04" "01000000" "69"            // 0 id "i"
        "01" "04" "03000000" "75726c"        // 1 contentType "url"
        "02" "04" "03000000" "e38182"        // 2 content "あ": its UTF-8 byte count
        "03" "00"                            // 3 mimeType none
        "04" "00"                            // 4 sourceDeviceName none
        "05" "12" "000000000000f0bf" "00");  // 5 timestamp: -1.0 ms, local-time flag 0
    EXPECT_EQ(encode(item).toHex(), expected.toHex());
}

TEST_F(RecordTest, SettingsValuesAreByteExact)
{
    // Text is type 04 followed by a four-byte little-endian length and the UTF-8 bytes. So an
    // empty string still takes five bytes, "é" takes two bytes of text, and a null value is the
    // single byte 00.
    const std::vector<std::pair<BoxValue, QByteArray>> rows = {
        {BoxValue(true), QByteArray::fromHex("0301")},
        {BoxValue(false), QByteArray::fromHex("0300")},
        {BoxValue(QString()), QByteArray::fromHex("0400000000")},
        {BoxValue(QStringLiteral("é")), QByteArray::fromHex("0402000000c3a9")},
        {BoxValue(qint64(41235)), QByteArray::fromHex("01" "000000006022e440")},
        {BoxValue(), QByteArray::fromHex("00")},
    };
    for (const auto &[value, bytes] : rows)
        EXPECT_EQ(encode(value).toHex(), bytes.toHex());
}

TEST_F(RecordTest, UnknownFieldsAreIgnored)
{
    QByteArray body = encode(sampleItem(QStringLiteral("x")));
    // Byte 1 is the field count. Raising it makes the reader take the appended field 9, which it
    // must skip.
    body[1] = 7;                                      // one field more
    body += QByteArray::fromHex("09" "0301");         // field 9: a boolean
    const auto c = decode(body).record<ClipboardItem>();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, *sampleItem(QStringLiteral("x")));
}

TEST_F(RecordTest, ShortBodiesFailWithNotEnoughBytes)
{
    const QByteArray full = encode(sampleDevice(QStringLiteral("d")));
    // Every shorter prefix of a device body, from 1 byte up, fails with the reader's message.
    for (qsizetype cut = 1; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(failure(full.left(cut)), QStringLiteral("Not enough bytes available."));
    }
    QByteArray announcesMore = full;
    // Announcing 8 fields makes the reader run past the end of the body.
    announcesMore[1] = 8;
    EXPECT_EQ(failure(announcesMore), QStringLiteral("Not enough bytes available."));
}

TEST_F(RecordTest, MissingOrWronglyTypedRequiredFieldsFailTheRead)
{
    // Device with port (field 4) as text, with deviceId missing, and a ClipboardItem whose
    // timestamp is an integer.
    const QByteArray device = encode(sampleDevice(QStringLiteral("d")));
    QByteArray portAsText = device;
    // This is the port field as stored: field number 4, type 01, then the integer value without
    // its own type byte. It is swapped for a one-character text value.
    const QByteArray port = QByteArray::fromHex("04" "01") + encode(qint64(41235)).mid(1);
    portAsText.replace(port, QByteArray::fromHex("04" "04" "0100000034"));
    ASSERT_NE(portAsText, device);
    QByteArray noId = device;
    // Field 0 (deviceId) is cut out and the field count is lowered, so only the missing field can
    // fail the read.
    noId[1] = 6;
    noId.remove(2, 1 + 5 + 1); // field 0: number, type, length, "d"
    QByteArray badTime = encode(sampleItem(QStringLiteral("i")));
    // The last 10 bytes are the timestamp value: type byte, 8-byte double and local-time flag.
    // They are replaced with an integer-typed value.
    badTime.chop(10);
    badTime += QByteArray::fromHex("01" "0000000000000000");
    for (const QByteArray &body : {portAsText, noId, badTime})
        EXPECT_TRUE(failure(body).contains(QStringLiteral("missing or has the wrong type"))) << failure(body).toStdString();
    // Type 42 is unknown, and the error must name it.
    EXPECT_TRUE(failure(QByteArray::fromHex("2a00")).contains(QStringLiteral("42")));
}

// A date-time's milliseconds come from the file as a double: values that do not fit fail the
// read as the other malformed values do.
TEST_F(RecordTest, DateTimesBeyondTheirRangeFailTheRead)
{
    // Builds a bare date-time value: type 12, the millisecond count as a double, and a flag byte
    // of 1.
    const auto dateTime = [](double msecs) {
        QByteArray bytes = QByteArray::fromHex("12");
        BoxWriter w(bytes);
        w.f64(msecs);
        w.u8(1);
        return bytes;
    };
    // Values too large for the date range or for a 64-bit integer fail. 8.64e15 + 1 is below 2^53,
    // so it is exactly representable as a double and lies just past the accepted limit.
    for (const double msecs : {3.8e212, -3.8e212, 9.3e18, 8.64e15 + 1})
        EXPECT_EQ(failure(dateTime(msecs)), QStringLiteral("stored date-time is out of range")) << msecs;
    EXPECT_EQ(failure(dateTime(std::nan(""))), QStringLiteral("stored date-time is not a number"));
    // -8.64e15 still reads, so the accepted range ends exactly there on the negative side, and an
    // ordinary millisecond count round-trips exactly.
    EXPECT_EQ(decode(dateTime(-8.64e15)).as<QDateTime>()->toMSecsSinceEpoch(), qint64(-8.64e15));
    EXPECT_EQ(decode(dateTime(1765800000999)).as<QDateTime>()->toMSecsSinceEpoch(), 1765800000999);
}

} // namespace
