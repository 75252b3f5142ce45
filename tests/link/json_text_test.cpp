/*
 * Checks the hand-written JSON fast paths against Boost.JSON. json::appendTo must write exactly
 * what boost::json::serialize writes, and json::parseMessage must agree with json::parseObject on
 * every text, including texts built around a long "data" string. json::copyPlainAscii must refuse
 * every byte that needs an escape or lies outside ASCII. utf8::units and utf8::scan must count
 * UTF-16 units as QString::fromUtf8 does and report where an ASCII run ends. Inputs are sized to
 * cross 16-byte blocks and leave tails, so special bytes land at block edges as well as inside.
 */
#include "shared/services/json.h"
#include "shared/services/json_message.h"
#include "shared/services/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvanta;
namespace bj = boost::json;

// The sealed text of a message must be byte for byte what the Boost serializer writes.
TEST(JsonText, AppendToWritesExactlyWhatTheSerializerWrites)
{
    // 70000 bytes spans thousands of 16-byte blocks; the quoted variant puts its only escape at
    // the very last byte.
    std::string longPlain(70000, 'A');
    std::string longWithQuoteAtEnd = longPlain + "\"";
    // Seventeen x's place the control byte just past the first 16-byte block.
    std::string controlInMiddle = std::string(17, 'x') + '\x01' + std::string(9, 'y');
    // Rows include 1e300, the largest unsigned and the smallest signed 64-bit integers, and keys
    // holding quotes and a newline, so numbers and keys must be written exactly as Boost writes
    // them.
    const bj::value rows[] = {
        bj::parse(R"({"type":"FILE_CHUNK","payload":{"transferId":"t","offset":1048576,"data":"QUJD/+=="}})"),
        bj::parse(R"({"a":[1,-2,3.5,1e300,true,false,null,[],{}],"b":"","c":{"d":{"e":[{"f":"g"}]}}})"),
        bj::value(longPlain),
        bj::value(longWithQuoteAtEnd),
        bj::value(controlInMiddle),
        bj::value("tab\tnew\nline\rback\\slash/quote\"bell\x07\x1f del\x7f"),
        bj::value("日本語のテキスト 😀 mixed with ASCII for eight-byte words"),
        bj::value(bj::object{{"キー \"引用\"", "値"}, {"k\n", 18446744073709551615ull}, {"n", -9223372036854775807ll - 1}}),
    };
    for (const auto &row : rows) {
        // The prefix checks that appendTo appends to what out already holds rather than replacing
        // it.
        QByteArray out = "prefix:";
        json::appendTo(out, row);
        const std::string expected = "prefix:" + bj::serialize(row);
        EXPECT_EQ(out.toStdString(), expected);
    }
    // One character that needs escaping at every place of a 16-byte block and of the tail.
    for (const char special : {'"', '\\', '\x01', '\x1f', '\n'}) {
        // Fifty bytes is three 16-byte blocks and a 2-byte tail, so the special byte visits every
        // block position and both tail bytes.
        for (std::size_t at = 0; at < 50; ++at) {
            std::string text(50, 'b');
            text[at] = special;
            // Positions wrap modulo 50: for at 45 the pair lands at 2 and 3, but for at 42 it
            // splits into byte 49 and byte 0, and output must still match Boost.
            text[(at + 7) % 50] = '\xC3'; // a multi-byte character next to it must not count
            text[(at + 8) % 50] = '\xA9';
            QByteArray out;
            json::appendTo(out, bj::value(text));
            EXPECT_EQ(out.toStdString(), bj::serialize(bj::value(text))) << int(special) << " at " << at;
        }
    }
}

// A message read around its long "data" string is exactly what the parser makes of it, and
// whatever the parser refuses is refused.
TEST(JsonMessage, ReadsLikeTheParserWhateverTheText)
{
    // The long run of Q's forms a Base64-like body; the two halves let a single odd byte sit in
    // its middle.
    const std::string b64(100000, 'Q');
    const std::string half(50000, 'Q');
    // chunk ends at the opening quote of the data string, so each row appends a body and its
    // closing.
    const std::string chunk = R"({"type":"FILE_CHUNK","payload":{"transferId":"t","fileId":"f","offset":0,"data":")";
    // Several rows place a data-like string where a search of the text could be misled: an escaped
    // key spelling data, duplicate members, a key ending in an escaped quote, deeper nesting, or
    // another member last.
    const struct {
        const char *name;
        std::string text;
    } rows[] = {
        {"a chunk", chunk + b64 + "\"}}"},
        {"padding and every Base64 character", chunk + b64 + "+/09az==\"}}"},
        {"an escape inside the string", chunk + half + "\\n" + half + "\"}}"},
        {"a raw control character inside", chunk + half + "\x01" + half + "\"}}"},
        {"valid UTF-8 inside", chunk + half + "\xC3\xA9" + half + "\"}}"},
        {"malformed UTF-8 inside", chunk + half + "\xC3\x28" + half + "\"}}"},
        {"a quote that ends the string early", chunk + half + R"(","x":")" + half + "\"}}"},
        {"malformed text before the string", R"({"type":,"payload":{"data":")" + b64 + "\"}}"},
        {"an outer key twice", R"({"payload":{"data":""},"payload":{"data":")" + b64 + "\"}}"},
        {"the member spelled with an escape", R"({"payload":{"d\u0061ta":")" + b64 + "\"}}"},
        {"the member twice", R"({"payload":{"data":"x","data":")" + b64 + "\"}}"},
        {"a key that ends in data", R"({"payload":{"x\"data":")" + b64 + "\"}}"},
        {"another member last", R"({"a":{"data":"x"},"b":{"c":")" + b64 + "\"}}"},
        {"one level deeper", R"({"a":{"b":{"data":")" + b64 + "\"}}}"},
        {"white space after", chunk + b64 + "\"}} "},
        {"the top is an array", R"([{"data":")" + b64 + "\"}]"},
        {"short", chunk + "QUJD\"}}"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArrayView text(row.text.data(), qsizetype(row.text.size()));
        const auto expected = json::parseObject(text);
        const auto read = json::parseMessage(text);
        // A refusal from either reader must be a refusal from both, and the objects are compared
        // only when both read.
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*read, *expected);
        }
    }
}

// Quote, backslash, NUL, 0x1f, newline and any byte from 0x80 up must be refused at each of 300
// positions, while printable ASCII through 0x7f is copied unchanged.
TEST(JsonMessage, PlainAsciiCopyRefusesEveryByteThatIsNotItself)
{
    // 300 bytes: two whole vector blocks and a tail.
    for (const char special : {'"', '\\', '\x00', '\x1f', '\n', '\x80', '\xff'}) {
        for (std::size_t at = 0; at < 300; ++at) {
            std::string text(300, 'b');
            text[at] = special;
            // out matches the input length because copyPlainAscii writes through a raw pointer.
            std::string out(300, '\0');
            EXPECT_FALSE(json::copyPlainAscii(QByteArrayView(text.data(), qsizetype(text.size())), out.data()))
                << int(special) << " at " << at;
        }
    }
    // The set is repeated until at least 300 bytes, so the string may run past 300; out is sized
    // from its actual length.
    std::string printable;
    while (printable.size() < 300)
        printable += " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~\x7f";
    std::string out(printable.size(), '\0');
    EXPECT_TRUE(json::copyPlainAscii(QByteArrayView(printable.data(), qsizetype(printable.size())), out.data()));
    EXPECT_EQ(out, printable);
}

TEST(Utf8Units, CountsUtf16UnitsAcrossAsciiRunsAndWideCharacters)
{
    // Each emoji is four bytes but two UTF-16 units, so the last row is 16 bytes and 8 units; é at
    // byte 8 breaks the first 16-byte block.
    const struct {
        QByteArray text;
    } rows[] = {{""}, {"abc"}, {"0123456789abcdefXYZ"}, {"01234567é89abcdef"}, {"abcdefgh日本語abcdefgh😀abcdefghi"}, {"😀😀😀😀"}};
    for (const auto &row : rows)
        EXPECT_EQ(utf8::units(row.text), QString::fromUtf8(row.text).size()) << row.text.constData();
}

// A character or a bad byte anywhere in a long ASCII run (within a vector block, at its edges,
// in the tail) is found where it is.
TEST(Utf8Scan, FindsWhatFollowsAsciiRunsAtEveryPlace)
{
    const struct {
        const char *name;
        QByteArray inserted;
        utf8::Scan::Status status;
    } rows[] = {
        {"two bytes", "\xC3\xA9", utf8::Scan::Valid},
        {"three bytes", "\xE6\x97\xA5", utf8::Scan::Valid},
        {"four bytes", "\xF0\x9F\x98\x80", utf8::Scan::Valid},
        {"malformed", "\xC3\x28", utf8::Scan::Malformed},
        {"stray continuation", "\x80", utf8::Scan::Malformed},
    };
    for (const auto &row : rows) {
        // The insertion point runs from 0 to 150 inclusive, so it lands before, inside and exactly
        // at the end of the run.
        for (qsizetype at = 0; at <= 150; ++at) {
            QByteArray text(150, 'A');
            text.insert(at, row.inserted);
            const utf8::Scan s = utf8::scan(text);
            EXPECT_EQ(s.status, row.status) << row.name << " at " << at;
            if (row.status == utf8::Scan::Valid) {
                EXPECT_EQ(s.end, text.size()) << row.name << " at " << at;
                EXPECT_EQ(s.units, QString::fromUtf8(text).size()) << row.name << " at " << at;
            } else {
                // The A's before the insertion are all valid, so the first bad byte, and thus end,
                // sits at at.
                EXPECT_EQ(s.end, at) << row.name << " at " << at;
            }
        }
    }
    // A sequence cut by the end of the bytes, after a run of whole blocks.
    const utf8::Scan cut = utf8::scan(QByteArray(128, 'A') + "\xE6\x97");
    EXPECT_EQ(cut.status, utf8::Scan::Incomplete);
    EXPECT_EQ(cut.end, 128);
}
