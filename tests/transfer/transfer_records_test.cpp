/*
 * Table tests for the transfer records and the name rules behind them. TransferFile reads and
 * writes its metadata object, and sanitizeFileName and sanitizeRelativePath clean names that come
 * from a peer. windowsSafeName and localSafeName make names a local file system accepts,
 * formatSize renders byte counts, and TransferSession sums sizes and weights progress. Each table
 * row runs under SCOPED_TRACE, so a failure names the row it came from.
 */
#include "shared/models/format_size.h"
#include "shared/models/transfer_names.h"
#include "shared/models/transfer_session.h"
#include "shared/services/json.h"

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Parses test JSON into an object. A malformed literal fails the current test through EXPECT_TRUE
// but still returns an empty object, so fromMeta sees no keys instead of the test stopping.
boost::json::object meta(const char *text)
{
    auto parsed = json::parseObject(QByteArray(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(boost::json::object{});
}

} // namespace

TEST(TransferFileMeta, ReadsOptionalKeysAndSanitises)
{
    const auto file = TransferFile::fromMeta(meta(
        R"({"fileId":"f1","fileName":"..\\..\\boot.ini","fileSize":12,"relativePath":"photos\\2024\\a.jpg"})"));
    EXPECT_EQ(file.fileId, "f1");
    EXPECT_EQ(file.fileName, "boot.ini");
    EXPECT_EQ(file.fileSize, 12);
    EXPECT_EQ(file.mimeType, "application/octet-stream");
    EXPECT_EQ(file.relativePath, QStringLiteral("photos/2024/a.jpg"));
    EXPECT_FALSE(file.localPath);
    EXPECT_EQ(file.status, TransferStatus::pending);
    EXPECT_EQ(file.progress, 0.0);

    // JSON null for an optional key counts as absent, not as a type error: the MIME type falls
    // back and no relative path is kept.
    const auto nulls = TransferFile::fromMeta(
        meta(R"({"fileId":"f2","fileName":"a.png","fileSize":0,"mimeType":null,"relativePath":null})"));
    EXPECT_EQ(nulls.mimeType, "application/octet-stream");
    EXPECT_FALSE(nulls.relativePath);

    // A relative path that climbs above its root is dropped on its own, while the rest of the
    // record is accepted, unlike the malformed rows in the next test.
    const auto escaping = TransferFile::fromMeta(
        meta(R"({"fileId":"f3","fileName":"x","fileSize":1,"mimeType":"text/plain","relativePath":"../x/y.txt"})"));
    EXPECT_EQ(escaping.mimeType, "text/plain");
    EXPECT_FALSE(escaping.relativePath); // received all the same, into the save folder itself
}

TEST(TransferFileMeta, RefusesMalformedRecordsAsAWhole)
{
    // Each row breaks one rule: a missing or non-string id, a missing or non-string name, or a
    // missing size. Others give the size as a string, a fraction, or a value beyond the signed
    // 64-bit range, or give an optional key the wrong JSON type. Every one must throw
    // TransferMetaError rather than yield a partial record.
    const char *rows[] = {
        R"({"fileName":"a","fileSize":1})",
        R"({"fileId":7,"fileName":"a","fileSize":1})",
        R"({"fileId":"f","fileSize":1})",
        R"({"fileId":"f","fileName":["a"],"fileSize":1})",
        R"({"fileId":"f","fileName":"a"})",
        R"({"fileId":"f","fileName":"a","fileSize":"12"})",
        R"({"fileId":"f","fileName":"a","fileSize":1.5})",
        R"({"fileId":"f","fileName":"a","fileSize":18446744073709551615})",
        R"({"fileId":"f","fileName":"a","fileSize":1,"mimeType":3})",
        R"({"fileId":"f","fileName":"a","fileSize":1,"relativePath":{}})",
    };
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        EXPECT_THROW(TransferFile::fromMeta(meta(row)), TransferMetaError);
    }
}

TEST(TransferFileMeta, ToMetaKeepsKeyOrderAndLeavesOutAMissingPath)
{
    // The expected text fixes the key order fileId, fileName, fileSize, mimeType and shows the
    // local path is not written. The non-ASCII name appears as raw characters in the serialized
    // output.
    TransferFile plain(QStringLiteral("id"), QStringLiteral("写真.jpg"), 5, QStringLiteral("image/jpeg"),
                       QStringLiteral("/tmp/x.jpg"));
    EXPECT_EQ(json::serialize(plain.toMeta()),
              QByteArray(R"({"fileId":"id","fileName":"写真.jpg","fileSize":5,"mimeType":"image/jpeg"})"));
    // relativePath is the sixth constructor argument; when it is set it is written as the last
    // key.
    TransferFile nested(QStringLiteral("id"), QStringLiteral("a.txt"), 5, QStringLiteral("text/plain"), std::nullopt,
                        QStringLiteral("d/a.txt"));
    EXPECT_EQ(json::serialize(nested.toMeta()),
              QByteArray(R"({"fileId":"id","fileName":"a.txt","fileSize":5,"mimeType":"text/plain","relativePath":"d/a.txt"})"));
    // Round trip through the reader gives the same record.
    const auto back = TransferFile::fromMeta(nested.toMeta());
    EXPECT_EQ(back.relativePath, nested.relativePath);
    EXPECT_EQ(back.fileSize, 5);
}

TEST(TransferFileMeta, CloneKeepsTheSourceAndResetsState)
{
    // The original is completed at full progress, so the checks below show that clone takes the
    // new id, keeps the source path and name, and resets status and progress.
    TransferFile original(QStringLiteral("a"), QStringLiteral("n.bin"), 9, QStringLiteral("application/x"),
                          QStringLiteral("/src/n.bin"), std::nullopt, TransferStatus::completed, 1.0);
    const auto copy = original.clone(QStringLiteral("b"));
    EXPECT_EQ(copy.fileId, "b");
    EXPECT_EQ(copy.localPath, original.localPath);
    EXPECT_EQ(copy.fileName, original.fileName);
    EXPECT_EQ(copy.status, TransferStatus::pending);
    EXPECT_EQ(copy.progress, 0.0);
}

TEST(TransferNames, SanitizeFileName)
{
    // Each pair is input and expected output. Either separator cuts the name to its last part,
    // after trailing separators are dropped, so 'dir/' gives 'dir'. A name left empty, '.' or '..'
    // becomes 'file', while three dots is kept. Control characters and bidirectional marks are
    // removed, and a device name gets a leading underscore even after a directory part, as
    // 'dir/com1.log' shows.
    const std::pair<const char *, const char *> rows[] = {
        {"..\\..\\boot.ini", "boot.ini"},
        {"a/b/c.txt", "c.txt"},
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"dir/", "dir"},
        {"dir\\\\", "dir"},
        {"/", "file"},
        {"a/..", "file"},
        {"../..", "file"},
        {"C:\\Windows\\system32\\x.dll", "x.dll"},
        {"\\\\server\\share\\y.doc", "y.doc"},
        {"...", "..."},
        {"写真 1.jpg", "写真 1.jpg"},
        {".profile", ".profile"},
        // What a hostile peer may send: terminal escapes, a right-to-left override that shows
        // "gnp.exe" as "exe.png", device names.
        {"ctl\u0001\u0007\u001b[31mred\u007f\u0085.txt", "ctl[31mred.txt"},
        {"\u202Egnp.exe", "gnp.exe"},
        {"a\u2066b\u2069\u200F.txt", "ab.txt"},
        {"CON", "_CON"},
        {"NUL.txt", "_NUL.txt"},
        {"dir/com1.log", "_com1.log"},
        {"\u0001", "file"},
    };
    for (const auto &[in, out] : rows) {
        SCOPED_TRACE(in);
        EXPECT_EQ(sanitizeFileName(QString::fromUtf8(in)), QString::fromUtf8(out));
    }
}

TEST(TransferNames, SanitizeRelativePath)
{
    // A null expected value means the path must be refused. Backslashes become slashes, '.' and
    // empty segments vanish, and '..' cancels the segment before it. A path that climbs above its
    // root, is absolute, starts with a drive letter and colon, or starts with two separators is
    // refused, as is an empty one. A later colon or 'C:x/y' is kept, a path that resolves to
    // nothing becomes '.', and control and bidirectional characters are removed.
    const std::pair<const char *, const char *> rows[] = {
        {"photos\\2024\\a.jpg", "photos/2024/a.jpg"},
        {"a/./b//c.txt", "a/b/c.txt"},
        {"a/../b.txt", "b.txt"},
        {"../x/y.txt", nullptr},
        {"a/../../y.txt", nullptr},
        {"..", nullptr},
        {"/etc/x", nullptr},
        {"C:/x/y", nullptr},
        {"", nullptr},
        {"C:\\x\\y", nullptr},
        {"c:/x", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"//x", nullptr},
        {"/../../x", nullptr},
        {"./../x", nullptr},
        {"a/b/../../../etc/passwd", nullptr},
        {"a\\..\\..\\..\\win.ini", nullptr},
        {"a/b/", "a/b"},
        {".", "."},
        {"a/..", "."},
        {"x/C:/y", "x/C:/y"},
        {"C:x/y", "C:x/y"},
        {"..../x", "..../x"},
        {"写真/2024/a.jpg", "写真/2024/a.jpg"},
        {"a\u202E/b\u0007c", "a/bc"},
    };
    for (const auto &[in, out] : rows) {
        SCOPED_TRACE(in);
        const auto result = sanitizeRelativePath(QString::fromUtf8(in));
        // On a refused row the streamed message dereferences result only if the expectation fails,
        // which happens only when a value came back.
        if (out)
            EXPECT_EQ(result, QString::fromUtf8(out));
        else
            EXPECT_FALSE(result) << result->toStdString();
    }
    // A missing path stays missing.
    EXPECT_FALSE(sanitizeRelativePath(std::nullopt));
    // Text that is not valid UTF-16 after the drive prefix, and controls inside the prefix.
    EXPECT_FALSE(sanitizeRelativePath(QStringLiteral("c:/x/") + QChar(0xD9D9)));
    // The literal spans five UTF-16 units including the embedded NUL, so the prefix reads c, NUL,
    // colon, and the string ends on a lone low surrogate.
    EXPECT_FALSE(sanitizeRelativePath(QString::fromUtf16(u"c\0:/x", 5) + QChar(0xDC00)));
}

TEST(TransferNames, WindowsSafeName)
{
    // Device names are matched in any case, bare or before an extension, a space or a trailing
    // dot, and get an underscore prefix; COM10, CONSOLE, LPT and xCON do not match. Reserved
    // punctuation, slashes, control characters and NUL become underscores. Trailing dots and
    // spaces are stripped, so 'NUL.' gives '_NUL', and a name left empty becomes 'file'. Leading
    // spaces stay.
    const std::pair<QString, const char *> rows[] = {
        {QStringLiteral("report.pdf"), "report.pdf"},
        {QStringLiteral("CON"), "_CON"},
        {QStringLiteral("con"), "_con"},
        {QStringLiteral("Con.txt"), "_Con.txt"},
        {QStringLiteral("nul.tar.gz"), "_nul.tar.gz"},
        {QStringLiteral("PRN"), "_PRN"},
        {QStringLiteral("aux.c"), "_aux.c"},
        {QStringLiteral("COM1"), "_COM1"},
        {QStringLiteral("com9.log"), "_com9.log"},
        {QStringLiteral("LPT1"), "_LPT1"},
        {QStringLiteral("lpt5.txt"), "_lpt5.txt"},
        {QStringLiteral("COM\u00B9"), "_COM\u00B9"},
        {QStringLiteral("CON .txt"), "_CON .txt"},
        {QStringLiteral("NUL."), "_NUL"},
        {QStringLiteral("conin$"), "_conin$"},
        {QStringLiteral("COM10"), "COM10"},
        {QStringLiteral("CONSOLE.txt"), "CONSOLE.txt"},
        {QStringLiteral("LPT"), "LPT"},
        {QStringLiteral("xCON"), "xCON"},
        {QStringLiteral("a<b>c:d\"e|f?g*h.txt"), "a_b_c_d_e_f_g_h.txt"},
        {QStringLiteral("a/b\\c"), "a_b_c"},
        {QStringLiteral("tab\there\x01.txt"), "tab_here_.txt"},
        {QString::fromUtf8("nul\0byte", 8), "nul_byte"},
        {QStringLiteral("trailing. . ."), "trailing"},
        {QStringLiteral("name.txt   "), "name.txt"},
        {QStringLiteral("..."), "file"},
        {QStringLiteral(" "), "file"},
        {QStringLiteral(""), "file"},
        {QStringLiteral("C:"), "C_"},
        {QStringLiteral("写真.jpg"), "写真.jpg"},
        {QStringLiteral(" leading space"), " leading space"},
    };
    for (const auto &[in, out] : rows) {
        SCOPED_TRACE(in.toStdString());
        EXPECT_EQ(windowsSafeName(in), QString::fromUtf8(out));
        // Applying the rules twice changes nothing more.
        EXPECT_EQ(windowsSafeName(windowsSafeName(in)), windowsSafeName(in));
    }
    // With either value of the second argument, a device name is still prefixed and an embedded
    // NUL still becomes an underscore.
    EXPECT_EQ(localSafeName(QStringLiteral("CON"), true), "_CON");
    EXPECT_EQ(localSafeName(QStringLiteral("CON"), false), "_CON");
    EXPECT_EQ(localSafeName(QStringLiteral("nul.txt"), false), "_nul.txt");
    EXPECT_EQ(localSafeName(QString::fromUtf8("a\0b", 3), false), "a_b");
}

TEST(TransferRecords, FormatSize)
{
    // Units step by 1000, not 1024: bytes and kilobytes show as whole numbers, megabytes and
    // gigabytes with one decimal. The rows show the unit is picked after rounding. 999500 bytes
    // would round to 1000 KB and so shows as 1.0 MB; likewise 999950000 shows as 1.0 GB, while
    // 999949999 stays 999.9 MB.
    const std::pair<qint64, const char *> rows[] = {
        {0, "0 B"},
        {512, "512 B"},
        {999, "999 B"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999500, "1.0 MB"},
        {1048576, "1.0 MB"},
        {1050000, "1.1 MB"},
        {200000000, "200.0 MB"},
        {999949999, "999.9 MB"},
        {999950000, "1.0 GB"},
        {5368709120LL, "5.4 GB"},
    };
    for (const auto &[bytes, text] : rows) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(formatSize(bytes), QString::fromUtf8(text));
    }
}

TEST(TransferRecords, OverallProgress)
{
    // Builds a record where only size and progress vary; id, name, MIME type and status are fixed.
    auto file = [](qint64 size, double progress) {
        return std::make_shared<TransferFile>(QStringLiteral("id"), QStringLiteral("n"), size, QStringLiteral("m"),
                                              std::nullopt, std::nullopt, TransferStatus::pending, progress);
    };
    struct Row {
        const char *name;
        QList<TransferFilePtr> files;
        qint64 total;
        double progress;
    };
    // Progress is weighted by bytes: 100 done of 400 gives 0.25. When every file is empty the
    // plain average is used, so 1.0 and 0.0 give 0.5, and with no files it is 0. An empty file
    // beside a non-empty one counts for nothing, so only the 10-byte file's 0.5 remains.
    const Row rows[] = {
        {"weighted by size", {file(100, 1.0), file(300, 0.0)}, 400, 0.25},
        {"empty files average", {file(0, 1.0), file(0, 0.0)}, 0, 0.5},
        {"no files", {}, 0, 0.0},
        {"empty file among others weighs nothing", {file(0, 1.0), file(10, 0.5)}, 10, 0.5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TransferSession session(QStringLiteral("t"), TransferDirection::send, row.files, QStringLiteral("p"));
        EXPECT_EQ(session.totalSize(), row.total);
        EXPECT_DOUBLE_EQ(session.overallProgress(), row.progress);
    }
}
