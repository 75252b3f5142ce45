/*
 * Checks the table of control commands against itself, the help texts and the commands AppControl
 * serves. Every row needs a unique command and a handler. Rows with a typed word also need a
 * parser, a printer and a usage that starts with that word, and the set of commands must equal
 * what AppControl answers. A second test matches the words the summary lists against the table's
 * order and checks that each word's --help names every usage of its rows. The last test feeds
 * sample results to each row's printer and compares the text the client prints.
 */
#include "app/control/app_control.h"
#include "app/control/control_command_line.h"
#include "app/control/control_commands.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

using namespace orvanta;

namespace {

// A command that lacks one of its parts would be unreachable, unhandled or print nothing.
TEST(ControlCommandsTest, EveryRowIsComplete)
{
    // cmds catches two rows with the same command and is compared at the end with the commands
    // AppControl serves; wordsWithSummary only gathers words.
    QSet<QString> cmds;
    QSet<QString> wordsWithSummary;
    for (const ControlCommand &row : controlCommands()) {
        SCOPED_TRACE(row.cmd.toStdString());
        EXPECT_FALSE(row.cmd.isEmpty());
        EXPECT_FALSE(cmds.contains(row.cmd)) << "two rows answer the same request";
        cmds.insert(row.cmd);
        EXPECT_NE(row.handle, nullptr);
        // Rows without a typed word, such as activate and cancel, are reached only as requests, so
        // they must have neither a parser nor help text.
        if (row.word.isEmpty()) {
            // Requests no command line makes: nothing to read or show in the help.
            EXPECT_EQ(row.parse, nullptr);
            EXPECT_TRUE(row.usage.isEmpty() && row.summary.isEmpty());
            continue;
        }
        EXPECT_NE(row.parse, nullptr);
        EXPECT_NE(row.print, nullptr);
        // The space after the word stops a usage that merely begins with the same letters as a
        // longer word from passing.
        EXPECT_TRUE(row.usage.startsWith(row.word + QLatin1Char(' ')) || row.usage == row.word) << qPrintable(row.usage);
        // The word's summary sits on its first row and only there.
        const QList<const ControlCommand *> siblings = controlCommandsOfWord(row.word);
        // siblings.first() is compared by address, so the row carrying the summary must be the
        // very element controlCommandsOfWord returns first, in table order.
        EXPECT_EQ(row.summary.isEmpty(), siblings.first() != &row);
        if (!row.summary.isEmpty())
            wordsWithSummary.insert(row.word);
        // A word is either all sub-words or none; rows sharing a word without sub-words are told
        // apart by an option of their own.
        EXPECT_EQ(row.subWord.isEmpty(), siblings.first()->subWord.isEmpty());
        // selectedBy names the option that picks this row among its siblings, so it is allowed
        // only without a sub-word and must be one of the names of this row's own options.
        if (!row.selectedBy.isEmpty()) {
            EXPECT_TRUE(row.subWord.isEmpty());
            EXPECT_TRUE(std::any_of(row.options.cbegin(), row.options.cend(), [&row](const QCommandLineOption &o) {
                return o.names().contains(row.selectedBy);
            }));
        }
    }
    // The set comparison ignores order; duplicates are already caught by the loop above.
    const QStringList served = AppControl::commands();
    EXPECT_EQ(cmds, QSet<QString>(served.cbegin(), served.cend()));
    // activate and cancel must be served even though HelpListsExactlyTheTypedWords requires that
    // they are not typed words.
    EXPECT_TRUE(cmds.contains(QStringLiteral("activate")));
    EXPECT_TRUE(cmds.contains(QStringLiteral("cancel")));
}

TEST(ControlCommandsTest, HelpListsExactlyTheTypedWords)
{
    // Distinct typed words in the order they first appear in the table, which is the order the
    // summary must list them in.
    QStringList words;
    for (const ControlCommand &row : controlCommands()) {
        if (!row.word.isEmpty() && !words.contains(row.word))
            words.append(row.word);
    }
    QStringList listed;
    // MultilineOption lets ^ match at each line start, so every line beginning with two spaces and
    // "orvanta " is an entry, and the capture takes the word up to the next blank.
    const QRegularExpression entry(QStringLiteral("^  orvanta (\\S+)"), QRegularExpression::MultilineOption);
    for (auto it = entry.globalMatch(controlCommandsSummary()); it.hasNext();)
        listed.append(it.next().captured(1));
    // Comparing lists, not sets, also catches a word listed twice, missing or out of order.
    EXPECT_EQ(listed, words);

    for (const QString &word : std::as_const(words)) {
        SCOPED_TRACE(word.toStdString());
        EXPECT_TRUE(isControlCommandWord(word));
        const ControlCommandLine help =
            parseControlCommandLine({QStringLiteral("orvanta"), word, QStringLiteral("--help")}, QString());
        ASSERT_EQ(help.kind, ControlCommandLine::Kind::help);
        // The help text must begin with the word's usage header and contain the usage of every row
        // sharing the word, for example each clipboard sub-command.
        EXPECT_TRUE(help.text.startsWith(QStringLiteral("Usage: orvanta ") + word));
        for (const ControlCommand *row : controlCommandsOfWord(word))
            EXPECT_TRUE(help.text.contains(row->usage)) << qPrintable(row->usage);
    }
    EXPECT_FALSE(isControlCommandWord(QStringLiteral("cancel")));
    EXPECT_FALSE(isControlCommandWord(QStringLiteral("activate")));
}

// The texts the client prints for an answer, as they were before the commands became rows.
TEST(ControlCommandsTest, PrintsEachAnswerAsText)
{
    struct Case {
        const char *cmd;
        const char *result; // the answer's result, JSON
        const char *text;
    };
    // The cases show the printing rules: fields are joined by two spaces, connected becomes
    // "connected" or "not connected", an empty list prints its own sentence, a send target with an
    // empty name falls back to its id (p2), a null clipboard source shows as "this device", "a\n
    // b" prints as "a b", and an image shows its MIME type in brackets.
    const Case cases[] = {
        {"devices",
         R"({"devices":[{"deviceId":"d1","deviceName":"Desk","address":"10.0.0.2","platform":"linux","connected":true},
                        {"deviceId":"p2","deviceName":"Phone","address":"10.0.0.3","platform":"android","connected":false}]})",
         "  d1  Desk  10.0.0.2  linux  connected\n  p2  Phone  10.0.0.3  android  not connected\n"},
        {"devices", R"({"devices":[]})", "No paired devices.\n"},
        {"nearby", R"({"devices":[{"deviceId":"n1","deviceName":"Lap","address":"10.0.0.9","platform":"macos"}]})",
         "  n1  Lap  10.0.0.9  macos\n"},
        {"nearby", R"({"devices":[]})", "No nearby devices found.\n"},
        {"pair-qr", R"({"deviceId":"d1","deviceName":"Desk"})", "Paired with Desk (d1).\n"},
        {"unpair", R"({"deviceId":"d1","deviceName":"Desk"})", "Unpaired Desk (d1).\n"},
        {"send", R"({"targets":[{"deviceId":"d1","deviceName":"Desk","outcome":"sent"},
                                {"deviceId":"p2","deviceName":"","outcome":"not connected"}]})",
         "Desk: sent\np2: not connected\n"},
        {"clipboard-send", R"({"sent":false})", "The clipboard holds no text or image: nothing was sent.\n"},
        {"clipboard-history",
         R"({"items":[{"timestamp":"T1","source":null,"type":"text","content":"a\n  b"},
                      {"timestamp":"T2","source":"Desk","type":"image","mimeType":"image/png"}]})",
         "T1  this device  text  a b\nT2  Desk  image  [image/png]\n"},
        {"clipboard-history", R"({"items":[]})", "The clipboard history is empty.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmd);
        // Rows are looked up by request name, not by typed word, so pair-qr and clipboard-history
        // are found directly.
        const ControlCommand *row = controlCommand(QString::fromLatin1(c.cmd));
        ASSERT_NE(row, nullptr);
        const QJsonObject result = QJsonDocument::fromJson(QByteArray(c.result)).object();
        // A malformed literal would parse to an empty object and silently test the empty-list
        // case, so it fails here instead.
        ASSERT_FALSE(result.isEmpty());
        EXPECT_EQ(row->print(result), QString::fromUtf8(c.text));
    }
}

} // namespace
