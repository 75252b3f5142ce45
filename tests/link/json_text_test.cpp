#include "shared/services/json.h"
#include "shared/services/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvanta;
namespace bj = boost::json;

// The sealed text of a message must be byte for byte what the Boost serializer writes.
TEST(JsonText, AppendToWritesExactlyWhatTheSerializerWrites)
{
    std::string longPlain(70000, 'A');
    std::string longWithQuoteAtEnd = longPlain + "\"";
    std::string controlInMiddle = std::string(17, 'x') + '\x01' + std::string(9, 'y');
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
        QByteArray out = "prefix:";
        json::appendTo(out, row);
        const std::string expected = "prefix:" + bj::serialize(row);
        EXPECT_EQ(out.toStdString(), expected);
    }
    // One character that needs escaping at every place of a 16-byte block and of the tail.
    for (const char special : {'"', '\\', '\x01', '\x1f', '\n'}) {
        for (std::size_t at = 0; at < 50; ++at) {
            std::string text(50, 'b');
            text[at] = special;
            text[(at + 7) % 50] = '\xC3'; // a multi-byte character next to it must not count
            text[(at + 8) % 50] = '\xA9';
            QByteArray out;
            json::appendTo(out, bj::value(text));
            EXPECT_EQ(out.toStdString(), bj::serialize(bj::value(text))) << int(special) << " at " << at;
        }
    }
}

TEST(Utf8Units, CountsUtf16UnitsAcrossAsciiRunsAndWideCharacters)
{
    const struct {
        QByteArray text;
    } rows[] = {{""}, {"abc"}, {"0123456789abcdefXYZ"}, {"01234567é89abcdef"}, {"abcdefgh日本語abcdefgh😀abcdefghi"}, {"😀😀😀😀"}};
    for (const auto &row : rows)
        EXPECT_EQ(utf8::units(row.text), QString::fromUtf8(row.text).size()) << row.text.constData();
}
