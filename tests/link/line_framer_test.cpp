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
        // "て" is pending (3 bytes) once its last byte is in.
        EXPECT_EQ(framer.pendingBytes(), 3);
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

// The limit counts bytes of every line, whether it ends in the chunk or not: a wide character
// counts its three bytes, and so does a malformed byte (held as U+FFFD).
TEST(LineFramer, LimitCountsBytesOfEachLine)
{
    const struct {
        const char *name;
        QByteArray unit;
        int bytes;
    } rows[] = {{"ASCII", "a", 1}, {"あ", "\xE3\x81\x82", 3}, {"0xFF", "\xFF", 3}, {"emoji", "\xF0\x9F\x93\xB1", 4}};
    constexpr qsizetype limit = 24;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray full = row.unit.repeated(limit / row.bytes); // exactly the limit
        LineFramer open(limit);
        EXPECT_TRUE(open.append(full));
        EXPECT_EQ(open.pendingBytes(), limit);
        EXPECT_FALSE(open.append(row.unit));

        LineFramer ended(limit);
        EXPECT_EQ(frame({full + "\n" + full + "\n"}, ended).size(), 2);
        EXPECT_FALSE(ended.append(full + row.unit + "\n")) << "a line ended in the chunk counts too";
    }
}

// Lines of exactly the limit, back to back, pass however the stream is cut into chunks.
TEST(LineFramer, BackToBackLinesAtTheLimitNeverTrip)
{
    constexpr qsizetype limit = 1000;
    QByteArray stream;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        stream += QByteArray(limit, c) + "\n";
    for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(256), limit - 1, limit, limit + 1, 3 * limit,
                            stream.size()}) {
        SCOPED_TRACE(piece);
        LineFramer framer(limit);
        QList<QByteArray> chunks;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            chunks << stream.mid(at, piece);
        const QStringList lines = frame(chunks, framer);
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[4], QString(limit, QLatin1Char('e')));
        EXPECT_EQ(framer.pendingBytes(), 0);
    }
}

TEST(LineFramer, TrimsUnicodeWhiteSpaceLikeQString)
{
    LineFramer framer(1000);
    EXPECT_EQ(frame({"\xE3\x80\x80{\"a\":1}\xC2\xA0\r\n"}, framer), QStringList{QStringLiteral("{\"a\":1}")});
}
