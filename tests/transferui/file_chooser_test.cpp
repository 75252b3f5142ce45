// Choosing files and folders through the file chooser: where its dialog opens, and what the
// transfer screen and the settings screen's folder choice do with the answer.
#include "features/transfer/presentation/transfer_screen_state.h"
#include "shared/models/format_size.h"
#include "shared/platform/file_chooser.h"
#include "transferui/ui_stack.h"
#include "ui/folder_choice.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Answers each request when the test says so, as a dialog the user closes later would.
class FakeFileChooser : public FileChooser {
public:
    // Logs 'files:' plus the title, then waits on a fresh one-shot until the test calls answer.
    QCoro::Task<QStringList> chooseFiles(QString title) override
    {
        requests.append(QStringLiteral("files:") + title);
        co_return co_await nextAnswer();
    }
    QCoro::Task<QStringList> chooseFolders(QString title, bool several) override
    {
        // The several flag is logged as 1 or 0, so 'folders::0' means an empty title asking for
        // one folder.
        requests.append(QStringLiteral("folders:%1:%2").arg(title).arg(several));
        co_return co_await nextAnswer();
    }

    // The open dialog's answer (empty: cancelled).
    void answer(const QStringList &chosen) { m_open.complete(chosen); }

    QStringList requests;

private:
    // Replaces the open one-shot before handing it out, so answer completes only the latest
    // request.
    OneShot<QStringList> nextAnswer()
    {
        m_open = OneShot<QStringList>();
        return m_open;
    }
    OneShot<QStringList> m_open;
};

TEST(ChooserStartFolder, RememberedElsePicturesElseHome)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString pictures = root.filePath(QStringLiteral("home/Pictures"));
    const QString remembered = root.filePath(QStringLiteral("home/Work/photos"));
    struct Row {
        const char *name;
        bool rememberedExists;
        QString rememberedSetting;
        bool picturesExists;
        QString expected;
    };
    // Each row rebuilds the tree: home/Work always holds a file named photos.txt, and the
    // remembered folder and Pictures are made only when the row asks. The remembered path wins
    // only when it names an existing folder. A deleted folder, or a path that is a file, falls
    // back to Pictures if it exists, else to home.
    const QList<Row> rows = {
        {"remembered folder exists", true, remembered, true, remembered},
        {"remembered folder was deleted", false, remembered, true, pictures},
        {"remembered is a file now", false, root.filePath(QStringLiteral("home/Work/photos.txt")), true, pictures},
        {"none remembered, Pictures exists", false, QString(), true, pictures},
        {"none remembered, no Pictures", false, QString(), false, home},
        {"deleted and no Pictures", false, remembered, false, home},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(root.path()).removeRecursively();
        QDir().mkpath(home + QStringLiteral("/Work"));
        QFile(root.filePath(QStringLiteral("home/Work/photos.txt"))).open(QIODevice::WriteOnly);
        if (row.rememberedExists)
            QDir().mkpath(remembered);
        if (row.picturesExists)
            QDir().mkpath(pictures);
        EXPECT_EQ(chooserStartFolder(row.rememberedSetting, pictures, home), row.expected);
    }
    // A relative remembered path would name the working folder: never used.
    QDir().mkpath(root.filePath(QStringLiteral("home/Pictures")));
    // '.' names an existing folder but is relative, so Pictures is chosen instead.
    EXPECT_EQ(chooserStartFolder(QStringLiteral("."), pictures, home), pictures);
}

TEST(ChooserStartFolder, RemembersTheFolderHoldingTheFirstChoice)
{
    // Only the first path counts and its parent folder is remembered. A trailing slash on a chosen
    // folder still yields its parent, and an empty choice gives an empty string.
    EXPECT_EQ(chooserFolderToRemember({QStringLiteral("/data/photos/a.jpg"), QStringLiteral("/other/b.jpg")}),
              QStringLiteral("/data/photos"));
    EXPECT_EQ(chooserFolderToRemember({QStringLiteral("/data/photos/2026/")}), QStringLiteral("/data/photos"));
    EXPECT_EQ(chooserFolderToRemember({}), QString());
}

class FileChooserScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Collects each notice's text so tests can check which warnings the screen raised.
        QObject::connect(&ui.navigator, &Navigator::noticeRequested,
                         [this](int, const QString &text, const QString &, bool) { notices.append(text); });
    }

    std::unique_ptr<TransferScreenState> makeState()
    {
        // Each state is built over the shared UI stack and wired to the fake chooser, so every
        // pick goes through it.
        auto state = std::make_unique<TransferScreenState>(ui.feeds->feeds(), *ui.transfers, ui.navigator,
                                                           ui.saveOpener.get(), ui.folders);
        state->useFileChooser(&chooser);
        return state;
    }

    QString writeFile(const QString &relative, const QByteArray &bytes)
    {
        // Creates any missing parent folders under src in the stack's root and returns the full
        // path.
        const QString path = ui.root.filePath(QStringLiteral("src/") + relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    static QStringList namesOf(const TransferScreenState &state)
    {
        QStringList names;
        for (const auto &file : state.fileList())
            names.append(file->fileName);
        return names;
    }

    test::UiStack ui;
    FakeFileChooser chooser;
    QStringList notices;
};

TEST_F(FileChooserScreenTest, SeveralPickedFilesAreAddedInTheDialogsOrder)
{
    const QString a = writeFile(QStringLiteral("a.png"), "12");
    const QString b = writeFile(QStringLiteral("b.pdf"), "3456");
    auto state = makeState();
    state->pickFiles();
    // Only one request is logged for the two calls.
    state->pickFiles(); // the dialog is still open: no second one
    EXPECT_EQ(chooser.requests, QStringList{QStringLiteral("files:ファイルを選択")});

    // The answer order b, a, b sets the list order. The total of 10 bytes is 4 + 2 + 4, and the
    // first entry, the .pdf file, reads as application/pdf.
    chooser.answer({b, a, b});
    // A file chosen twice is listed twice, as picking it twice always did.
    EXPECT_EQ(namesOf(*state), (QStringList{QStringLiteral("b.pdf"), QStringLiteral("a.png"), QStringLiteral("b.pdf")}));
    EXPECT_EQ(state->fileList().at(0)->mimeType, QStringLiteral("application/pdf"));
    EXPECT_EQ(state->fileList().at(1)->localPath, a);
    EXPECT_EQ(state->totalText(), QStringLiteral("合計: ") + formatSize(10));

    // A cancelled dialog adds nothing and the button works again.
    state->pickFiles();
    chooser.answer({});
    EXPECT_EQ(state->fileList().size(), 3);
    EXPECT_EQ(chooser.requests.size(), 2);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(FileChooserScreenTest, SeveralPickedFoldersArePackedOneAfterTheOther)
{
    writeFile(QStringLiteral("Trip/day1.jpg"), QByteArray(500, 'a'));
    writeFile(QStringLiteral("Trip/day2.jpg"), QByteArray(700, 'b'));
    writeFile(QStringLiteral("Notes/todo.txt"), "milk");
    QDir().mkpath(ui.root.filePath(QStringLiteral("src/Empty")));
    auto state = makeState();
    // Folders are asked for with several allowed, as the logged 1 shows.
    state->pickFolders();
    EXPECT_EQ(chooser.requests, QStringList{QStringLiteral("folders:フォルダを選択:1")});
    // Each non-empty folder becomes a zip named after it, in the order chosen. The empty folder
    // yields no zip, only a notice naming it.
    chooser.answer({ui.root.filePath(QStringLiteral("src/Trip")), ui.root.filePath(QStringLiteral("src/Empty")),
                    ui.root.filePath(QStringLiteral("src/Notes"))});
    EXPECT_TRUE(state->isZipping());
    state->pickFolders(); // not offered again while folders are being packed
    EXPECT_EQ(chooser.requests.size(), 1);
    // Packing finishes asynchronously, so the event loop runs until it ends.
    ASSERT_TRUE(test::runUntil([&] { return !state->isZipping(); }));
    EXPECT_EQ(namesOf(*state), (QStringList{QStringLiteral("Trip.zip"), QStringLiteral("Notes.zip")}));
    EXPECT_EQ(notices, QStringList{QStringLiteral("フォルダ内にファイルがありません: Empty")});

    // Choosing Notes again adds a third entry once packing ends. The cancelled dialog after it
    // starts no packing and adds nothing.
    state->pickFolders();
    chooser.answer({ui.root.filePath(QStringLiteral("src/Notes"))});
    ASSERT_TRUE(test::runUntil([&] { return !state->isZipping() && state->fileList().size() == 3; }));
    state->pickFolders();
    chooser.answer({}); // cancelled
    EXPECT_FALSE(state->isZipping());
    EXPECT_EQ(state->fileList().size(), 3);
}

TEST_F(FileChooserScreenTest, AChoiceAfterTheScreenClosedIsDropped)
{
    const QString a = writeFile(QStringLiteral("a.txt"), "1");
    auto state = makeState();
    state->pickFiles();
    // The state is destroyed while its dialog is open, so the late answer must add nothing and
    // raise no notice.
    state.reset();
    chooser.answer({a}); // nothing left to add it to
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(FileChooserScreenTest, FolderChoiceAsksForOneFolder)
{
    // FolderChoice asks for a single folder with an empty title and emits chosen with the path. A
    // second open while the dialog is up makes no new request.
    FolderChoice choice(&chooser);
    QSignalSpy chosen(&choice, &FolderChoice::chosen);
    choice.open(QString());
    choice.open(QString()); // already open
    EXPECT_EQ(chooser.requests, QStringList{QStringLiteral("folders::0")});
    chooser.answer({ui.root.filePath(QStringLiteral("save"))});
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), ui.root.filePath(QStringLiteral("save")));

    // A cancelled choice emits nothing.
    choice.open(QString());
    chooser.answer({}); // cancelled
    EXPECT_EQ(chosen.size(), 1);

    // Without a chooser, open makes no request and emits nothing.
    FolderChoice none(nullptr);
    none.open(QString()); // no chooser: nothing happens
}

} // namespace
