/*
 * Checks parseControlCommandLine against a table of typed command lines. Each row gives the words
 * after the program's name and the kind expected, and for runnable lines also the request's
 * command, its arguments as compact JSON and whether JSON output was asked for. SetUp gives every
 * test a temporary folder holding an empty a.txt and an album folder, so that send can resolve
 * relative paths against it and refuse a file that is not there. A second test checks that the
 * socket options are taken after a command word, and that isControlCommandWord tells command words
 * from program options.
 */
#include "app/control/control_command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace orvanta;

namespace {

// One case of the table; cmd and args are checked only when kind is run, and an empty args stands
// for the empty object {}.
struct Row {
    const char *name;
    QStringList arguments; // after the program's name
    ControlCommandLine::Kind kind;
    const char *cmd = "";  // the request's command when it runs
    const char *args = ""; // its arguments as compact JSON ("" for {})
    // Whether the parsed line asks for JSON output, which rows expect only where --json was typed.
    bool json = false;
};

class ControlCommandLineTest : public ::testing::Test {
protected:
    // The file is opened for writing only to create it empty, and the folder is the base that
    // relative names such as a.txt resolve against.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("album"));
        QFile file(m_dir.filePath(QStringLiteral("a.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QTemporaryDir m_dir;
};

TEST_F(ControlCommandLineTest, ReadsEachCommandAndRefusesBadArguments)
{
    using K = ControlCommandLine::Kind;
    const QString base = m_dir.path();
    // The expected paths are absolute: a.txt typed bare resolves against base, and base/album
    // stays as typed; with base /tmp/x this reads "paths":["/tmp/x/a.txt","/tmp/x/album"].
    const QString pathsJson = QStringLiteral("\"paths\":[\"%1/a.txt\",\"%1/album\"]").arg(base);
    // Targets keep the order typed, names and addresses alike; they are the words before the
    // dashes that start the file list.
    const QByteArray sendArgs =
        (QStringLiteral("{") + pathsJson + QStringLiteral(",\"targets\":[\"desk\",\"192.168.1.4\"]}")).toUtf8();
    // Besides one good line per command, the rows cover the refusals: stray words, unknown
    // options, missing or doubled devices, a negative or non-numeric limit, options a sub-command
    // does not take, and help options that win over missing arguments.
    const std::vector<Row> rows = {
        {"status", {"status"}, K::run, "status"},
        {"status json", {"status", "--json"}, K::run, "status", "", true},
        {"devices json", {"devices", "--json"}, K::run, "devices", "", true},
        {"nearby", {"nearby"}, K::run, "nearby"},
        {"nearby with a stray word", {"nearby", "extra"}, K::error},
        {"status with an unknown option", {"status", "--bogus"}, K::error},
        {"pair by name", {"pair", "My Phone"}, K::run, "pair", R"({"device":"My Phone"})"},
        {"pair without a device", {"pair"}, K::error},
        {"pair with two devices", {"pair", "a", "b"}, K::error},
        {"pair from a QR code", {"pair", "--qr", R"({"deviceId":"x"})"}, K::run, "pair-qr",
         R"({"payload":"{\"deviceId\":\"x\"}"})"},
        {"pair with both a device and a QR code", {"pair", "desk", "--qr", "{}"}, K::error},
        {"pair takes no --json", {"pair", "desk", "--json"}, K::error},
        {"unpair", {"unpair", "ab12"}, K::run, "unpair", R"({"device":"ab12"})"},
        {"unpair without a device", {"unpair"}, K::error},
        {"send", {"send", "desk", "192.168.1.4", "--", "a.txt", base + "/album"}, K::run, "send", sendArgs.constData()},
        {"send without the dashes", {"send", "desk", "a.txt"}, K::error},
        {"send without a device", {"send", "--", "a.txt"}, K::error},
        {"send without files", {"send", "desk", "--"}, K::error},
        {"send of a missing file", {"send", "desk", "--", "missing.bin"}, K::error},
        {"clipboard send", {"clipboard", "send"}, K::run, "clipboard-send"},
        {"clipboard history", {"clipboard", "history", "--limit", "5", "--json"}, K::run, "clipboard-history",
         R"({"limit":5})", true},
        {"clipboard history with a bad limit", {"clipboard", "history", "--limit", "-1"}, K::error},
        {"clipboard history with a word for a limit", {"clipboard", "history", "--limit", "ten"}, K::error},
        {"clipboard without a sub-command", {"clipboard"}, K::error},
        {"clipboard with an unknown sub-command", {"clipboard", "paste"}, K::error},
        {"clipboard send with a limit", {"clipboard", "send", "--limit", "3"}, K::error},
        {"help of a command", {"send", "--help"}, K::help},
        {"help wins over missing arguments", {"pair", "-h"}, K::help},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The program's name is put in front because the parser reads the whole argument list,
        // first word included.
        const ControlCommandLine line =
            parseControlCommandLine(QStringList{QStringLiteral("orvanta")} + row.arguments, base);
        // Kinds are compared as ints so gtest can print them, and the parser's text is shown on
        // failure to explain an unexpected error.
        ASSERT_EQ(int(line.kind), int(row.kind)) << qPrintable(line.text);
        if (row.kind == K::error) {
            EXPECT_FALSE(line.text.isEmpty());
        }
        if (row.kind != K::run)
            continue;
        EXPECT_EQ(line.request.cmd, QString::fromUtf8(row.cmd));
        // Both sides go through QJsonDocument and compact output, so spacing and key order in the
        // literal do not affect the comparison.
        const QByteArray expected = *row.args ? QByteArray(row.args) : QByteArray("{}");
        EXPECT_EQ(QJsonDocument(line.request.args).toJson(QJsonDocument::Compact),
                  QJsonDocument::fromJson(expected).toJson(QJsonDocument::Compact));
        EXPECT_EQ(line.json, row.json);
    }
}

TEST_F(ControlCommandLineTest, TakesTheSocketOptionsOnEveryCommand)
{
    // The socket options follow the devices word, and they land in dataFolder and socketPath
    // rather than in the request's args.
    const ControlCommandLine line = parseControlCommandLine(
        {QStringLiteral("orvanta"), QStringLiteral("devices"), QStringLiteral("--data-dir"), QStringLiteral("/d"),
         QStringLiteral("--control-socket"), QStringLiteral("/run/x.sock")},
        m_dir.path());
    ASSERT_EQ(line.kind, ControlCommandLine::Kind::run);
    EXPECT_EQ(line.dataFolder, QStringLiteral("/d"));
    EXPECT_EQ(line.socketPath, QStringLiteral("/run/x.sock"));
    // Command words are accepted, while program options such as --headless are not.
    EXPECT_TRUE(isControlCommandWord(QStringLiteral("send")));
    EXPECT_FALSE(isControlCommandWord(QStringLiteral("--headless")));
}

} // namespace
