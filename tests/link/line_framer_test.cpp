#include "shared/services/line_framer.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Feeds `stream` in the given chunks and collects every non-empty line as text.
QStringList frame(const QList<QByteArray> &chunks, LineFramer &framer)
{
    QStringList lines;
    for (const QByteArray &chunk : chunks) {
        EXPECT_TRUE(framer.append(chunk));
        while (auto line = framer.takeLine()) {
            if (!line->isEmpty())
                lines << QString::fromUtf8(*line);
        }
    }
    return lines;
}

} // namespace

TEST(LineFramer, SplitAtEveryByteGivesTheSameLines)
{
    const QByteArray stream = "{\"name\":\"テスト📱é\"}\r\n  \r\n\t{\"b\":2} \n\xC3\x28 x\n\xE3\x81\xA6";
    const QStringList expected = {QStringLiteral("{\"name\":\"テスト📱é\"}"), QStringLiteral("{\"b\":2}"),
                                  QString::fromUtf8("\xC3\x28 x")};
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineFramer framer(1000);
        EXPECT_EQ(frame({stream.left(cut), stream.mid(cut)}, framer), expected);
        // "て" is pending (1 unit) once its last byte is in.
        EXPECT_EQ(framer.pendingChars(), 1);
    }
    LineFramer bytewise(1000);
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes << QByteArray(1, c);
    EXPECT_EQ(frame(bytes, bytewise), expected);
}

TEST(LineFramer, MalformedBytesBecomeReplacementCharactersLikeQt)
{
    const QByteArray rows[] = {"a\xFF" "b", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE3\x81", "\x80\x80x",
                               "\xF0\x9F\x93" "z", "ok\xC3"};
    for (const QByteArray &row : rows) {
        SCOPED_TRACE(row.toHex().toStdString());
        LineFramer framer(1000);
        EXPECT_EQ(frame({row + "\n"}, framer), QStringList{QString::fromUtf8(row).trimmed()});
    }
}

TEST(LineFramer, LimitCountsCharactersNotBytes)
{
    LineFramer framer(4);
    EXPECT_TRUE(framer.append("\xC3\xA9\xC3\xA9\xC3\xA9")); // 3 characters, 6 bytes
    EXPECT_TRUE(framer.append("\xC3\xA9"));                 // 4: at the limit
    EXPECT_EQ(framer.pendingChars(), 4);
    EXPECT_FALSE(framer.append("x")); // 5: over

    LineFramer lines(8);
    EXPECT_TRUE(lines.append("abc\nabcd")); // 8 with the line still inside
    while (lines.takeLine()) {
    }
    EXPECT_EQ(lines.pendingChars(), 4);
    EXPECT_FALSE(lines.append("efgh\n")); // 9: the chunk counts in full before its lines are taken out

    LineFramer surrogates(3);
    EXPECT_TRUE(surrogates.append("\xF0\x9F\x93\xB1")); // two UTF-16 units, like QString
    EXPECT_EQ(surrogates.pendingChars(), 2);
    EXPECT_FALSE(surrogates.append("\xF0\x9F\x93\xB1"));
}

TEST(LineFramer, TrimsUnicodeWhiteSpaceLikeQString)
{
    LineFramer framer(1000);
    EXPECT_EQ(frame({"\xE3\x80\x80{\"a\":1}\xC2\xA0\r\n"}, framer), QStringList{QStringLiteral("{\"a\":1}")});
}
