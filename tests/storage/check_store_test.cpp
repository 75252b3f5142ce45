// `orvanta --check-store` on copies of one data folder with damage of several kinds: one line
// per box telling what opening it found, and a failing status when anything stored was
// skipped as damaged or moved aside. Runs the program itself when it has been built.

#include "storage_support.h"

#include "shared/services/local_db_service.h"
#include "support/fake_secret_store.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace orvanta;
using namespace orvanta::test;

namespace {

// ORVANTA_BINARY is a path fixed at build time. Without that file the test is skipped rather than
// failed, because it can only check the store by running the program as a separate process.
TEST(CheckStore, ReportsEachBoxAndFailsWhenRecordsWereLost)
{
    if (!QFileInfo::exists(QStringLiteral(ORVANTA_BINARY)))
        GTEST_SKIP() << "the program is not built";

    // A store whose key is in the key file (the secure storage fails), which the program reads too.
    QTemporaryDir made;
    {
        FakeSecretStore failing(FakeSecretStore::Mode::Failing);
        LogCapture quiet;
        // The service exists only inside this block, so it is destroyed before the folder is
        // copied. It stores 20 clipboard items, 3 devices and 1 setting, which are the record
        // counts the expected lines below look for.
        LocalDbService db({made.path(), &failing});
        runTask(db.init());
        for (int i = 0; i < 20; ++i)
            runTask(db.clipboardBox().put(QStringLiteral("item%1").arg(i), sampleItem(QStringLiteral("item%1").arg(i))));
        for (int i = 0; i < 3; ++i)
            runTask(db.deviceBox().put(QStringLiteral("dev%1").arg(i), sampleDevice(QStringLiteral("dev%1").arg(i))));
        runTask(db.setSetting(QStringLiteral("auto_sync"), false));
    }
    // flipIn(box, frame) builds one row's damage step. It inverts the lowest bit of the byte
    // halfway into the chosen frame of that box's log, so a frame at offset 100 with length 40 has
    // byte 120 changed and only that frame stops checking out.
    const auto flipIn = [](const char *box, int frame) {
        return [=](const QString &folder) {
            const QString path = Box::logPath(folder, QString::fromLatin1(box));
            QByteArray bytes = readBytes(path);
            const FrameInfo f = walkFrames(bytes, 0).at(frame);
            bytes[f.offset + f.length / 2] = char(bytes[f.offset + f.length / 2] ^ 0x01);
            writeBytes(path, bytes);
        };
    };
    const QString clean = QStringLiteral("clean");
    // These are regular expressions, so literal parentheses are escaped. Byte counts and the names
    // of the kept-aside files vary from run to run and are matched loosely.
    const QString damaged = QStringLiteral("1 damaged region\\(s\\) of frames \\(\\d+ bytes\\) skipped, kept in .*\\.damaged");
    const QString moved = QStringLiteral("no frame checks out under this store key, moved aside to .*\\.unreadable");
    struct Row {
        const char *name;
        std::function<void(const QString &)> damage;
        QStringList lines; // patterns of devices, clipboard_history, settings
        // The exit code the program must return for this copy.
        int status;
    };
    // Flipping a byte in a frame costs one record and gives status 1. Cutting 10 bytes off the end
    // tears only the last history frame: it costs a record yet keeps status 0. A key file holding
    // another 32-byte key moves both encrypted boxes aside, while the plain settings box still
    // reads.
    const std::vector<Row> rows = {
        {"clean", [](const QString &) {},
         {clean + " \\(3 records\\)", clean + " \\(20 records\\)", clean + " \\(1 records\\)"}, 0},
        {"3rd history frame", flipIn("clipboard_history", 2),
         {clean + " \\(3 records\\)", damaged + " \\(19 records\\)", clean + " \\(1 records\\)"}, 1},
        {"first device frame", flipIn("devices", 0),
         {damaged + " \\(2 records\\)", clean + " \\(20 records\\)", clean + " \\(1 records\\)"}, 1},
        {"torn last history frame",
         [](const QString &folder) {
             const QString path = Box::logPath(folder, QStringLiteral("clipboard_history"));
             QByteArray bytes = readBytes(path);
             bytes.chop(10);
             writeBytes(path, bytes);
         },
         {clean + " \\(3 records\\)", "torn last frame cut \\(\\d+ bytes\\) \\(19 records\\)", clean + " \\(1 records\\)"}, 0},
        {"another store key",
         [](const QString &folder) { writeBytes(QDir(folder).filePath(QStringLiteral(".orvanta_store_key")), QByteArray(32, 'z').toBase64()); },
         {moved + " \\(0 records\\)", moved + " \\(0 records\\)", clean + " \\(1 records\\)"}, 1},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages its own fresh copy, so damage from one row never reaches the next.
        QTemporaryDir copy;
        // QDir::Hidden is needed, or the dot-named key file the program reads would be left out of
        // the copy. Only files are listed, so subfolders are not copied.
        for (const QString &file : QDir(made.path()).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::copy(QDir(made.path()).filePath(file), QDir(copy.path()).filePath(file)));
        row.damage(copy.path());

        QProcess program;
        program.start(QStringLiteral(ORVANTA_BINARY), {QStringLiteral("--check-store"), QStringLiteral("--data-dir"), copy.path()});
        // If the program runs past 30 seconds, this ASSERT ends the whole test, not just this row.
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // Standard error is attached to a failed exit-code check to show why the program stopped.
        EXPECT_EQ(program.exitCode(), row.status) << err.toStdString();
        // SkipEmptyParts drops the empty piece after the final newline, so a complete report is
        // exactly three lines.
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << out.toStdString();
        const QStringList boxes = {QStringLiteral("devices"), QStringLiteral("clipboard_history"), QStringLiteral("settings")};
        for (int i = 0; i < 3; ++i) {
            // anchoredPattern forces the whole line to match, box name and ": " included, so any
            // extra text after the pattern fails the row.
            const QRegularExpression expected(QRegularExpression::anchoredPattern(boxes[i] + QStringLiteral(": ") + row.lines[i]));
            EXPECT_TRUE(expected.match(lines[i]).hasMatch()) << lines[i].toStdString();
        }
    }
}

} // namespace
