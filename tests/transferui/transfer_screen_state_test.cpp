// The transfer screen's behaviour over this device's services and peers on in-memory links.
#include "features/transfer/presentation/transfer_screen_state.h"
#include "transferui/ui_stack.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Fixed peer ids for the tests; they are added as paired peers in B, C, D order, and that order is
// what targetIds reports, whatever order the connected list gives.
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString C = QStringLiteral("cccccccc-0000-4000-8000-000000000003");
const QString D = QStringLiteral("dddddddd-0000-4000-8000-000000000004");

class TransferScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the text of each notice is kept; tests compare the whole list, so any extra notice,
        // even one raised late, makes them fail.
        QObject::connect(&ui.navigator, &Navigator::noticeRequested,
                         [this](int, const QString &text, const QString &, bool) { notices.append(text); });
    }

    // Targets reach the state through the feeds after it is built, so tests that need them wait
    // with runUntil instead of reading them at once.
    std::unique_ptr<TransferScreenState> makeState()
    {
        return std::make_unique<TransferScreenState>(ui.feeds->feeds(), *ui.transfers, ui.navigator, ui.saveOpener.get(),
                                                     ui.folders);
    }

    // Writes under the stack's root in a src folder, making parent folders first; the QFile closes
    // when it goes out of scope, so the bytes are on disk before the path is returned.
    QString writeFile(const QString &relative, const QByteArray &bytes)
    {
        const QString path = ui.root.filePath(QStringLiteral("src/") + relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Names in list order, so a whole list can be compared in one check.
    QStringList fileNames(const TransferScreenState &state) const
    {
        QStringList names;
        for (const auto &f : state.fileList())
            names.append(f->fileName);
        return names;
    }

    test::UiStack ui;
    QStringList notices;
};

TEST_F(TransferScreenStateTest, TargetsAreConnectedPairedDevicesAndDisconnectReducesSelection)
{
    ui.addPeer(B, QStringLiteral("Phone B"));
    ui.addPeer(C, QStringLiteral("Laptop C"));
    ui.addPeer(D, QStringLiteral("Tablet D"));
    ui.publishConnected({C, B}); // D is paired but not connected
    auto state = makeState();
    // Of the three paired peers only C and B are connected, so two targets are expected.
    ASSERT_TRUE(test::runUntil([&] { return state->targetIds().size() == 2; }));
    EXPECT_EQ(state->targetIds(), (QStringList{B, C})); // paired-list order
    EXPECT_TRUE(state->showAllChip());

    // Toggled C first, then B: the selection keeps toggle order, unlike targetIds.
    state->toggleTarget(C);
    state->toggleTarget(B);
    EXPECT_EQ(state->selectedTargets(), (QStringList{C, B}));
    // With every target selected the chip offers to clear all.
    EXPECT_EQ(state->allChipLabel(), QStringLiteral("全解除"));
    // D is paired but not a target, so toggling it leaves the selection unchanged.
    state->toggleTarget(D); // not a target
    EXPECT_EQ(state->selectedTargets(), (QStringList{C, B}));

    // C drops off the connected list and is removed from the selection too; one target left hides
    // the chip.
    ui.publishConnected({B});
    EXPECT_EQ(state->selectedTargets(), QStringList{B});
    EXPECT_FALSE(state->showAllChip());

    ui.publishConnected({});
    EXPECT_FALSE(state->hasTargets());
    EXPECT_TRUE(state->selectedTargets().isEmpty());
    // Paired, with the links down: waiting for them, not a call to pair.
    EXPECT_EQ(state->noTargetText(), QStringLiteral("ペアリング済みのデバイスは接続されていません（再接続を待っています）"));
}

TEST_F(TransferScreenStateTest, WithoutAPairedDeviceTheCardAsksToPair)
{
    // No peer was ever added, so the text asks to pair, not to wait for a reconnect.
    auto state = makeState();
    EXPECT_FALSE(state->hasTargets());
    EXPECT_EQ(state->noTargetText(), QStringLiteral("接続中のデバイスがありません。先にペアリングしてください。"));
}

TEST_F(TransferScreenStateTest, SelectAllAndClearAllWithThreeTargets)
{
    ui.addPeer(B, QStringLiteral("B"));
    ui.addPeer(C, QStringLiteral("C"));
    ui.addPeer(D, QStringLiteral("D"));
    ui.publishConnected({B, C, D});
    auto state = makeState();
    ASSERT_TRUE(test::runUntil([&] { return state->targetIds().size() == 3; }));
    state->toggleTarget(C);
    EXPECT_EQ(state->allChipLabel(), QStringLiteral("全選択"));
    // toggleAll keeps the selected C first and appends the rest in paired order, B then D; a
    // second toggleAll clears everything.
    state->toggleAll();
    EXPECT_EQ(state->selectedTargets(), (QStringList{C, B, D}));
    EXPECT_EQ(state->allChipLabel(), QStringLiteral("全解除"));
    state->toggleAll();
    EXPECT_TRUE(state->selectedTargets().isEmpty());
    EXPECT_EQ(state->allChipLabel(), QStringLiteral("全選択"));
}

TEST_F(TransferScreenStateTest, SendButtonLabelAndEnabledState)
{
    ui.addPeer(B, QStringLiteral("B"));
    ui.addPeer(C, QStringLiteral("C"));
    auto state = makeState();
    // A file is picked before any peer is connected.
    state->addPickedFiles({QUrl::fromLocalFile(writeFile(QStringLiteral("a.txt"), "abc"))});
    EXPECT_FALSE(state->hasTargets());
    EXPECT_FALSE(state->sendEnabled()) << "no target, files present";
    EXPECT_EQ(state->sendLabel(), QStringLiteral("送信"));

    ui.publishConnected({B, C});
    ASSERT_TRUE(test::runUntil([&] { return state->targetIds().size() == 2; }));
    // Targets exist but none is selected, so sending stays off.
    EXPECT_FALSE(state->sendEnabled());
    state->toggleTarget(B);
    EXPECT_TRUE(state->sendEnabled());
    EXPECT_EQ(state->sendLabel(), QStringLiteral("送信"));
    state->toggleTarget(C);
    // With two selected the label names the count of devices.
    EXPECT_EQ(state->sendLabel(), QStringLiteral("2 台へ一斉送信"));
    // Index 0 is the only file, so the list is now empty.
    state->removeFile(0);
    EXPECT_FALSE(state->sendEnabled()) << "targets, no file";
}

TEST_F(TransferScreenStateTest, NoticesForOneAndSeveralTargets)
{
    struct Row {
        const char *name;
        // value(1) of a one-entry list is false; those rows select only B, so C's flag does not
        // matter.
        QList<bool> accepts; // per target B, C
        QString notice;
        bool listEmptied;
    };
    const QList<Row> rows = {
        {"one accepts", {true}, QStringLiteral("送信が完了しました"), true},
        {"one refuses", {false}, QStringLiteral("送信できませんでした（相手が拒否、または切断）"), false},
        {"one of two refuses", {true, false}, QStringLiteral("2 台中 1 台へ送信完了"), true},
        {"both refuse", {false, false}, QStringLiteral("2 台中 0 台へ送信完了"), false},
    };
    // Peers are added once; each row changes only their accepts flags.
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    test::UiPeer &c = ui.addPeer(C, QStringLiteral("C"));
    ui.publishConnected({B, C});
    const QString path = writeFile(QStringLiteral("report.pdf"), QByteArray(3000, 'x'));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        notices.clear();
        b.accepts = row.accepts.value(0);
        c.accepts = row.accepts.value(1);
        // A new state for each row, so no file list or selection carries over.
        auto state = makeState();
        ASSERT_TRUE(test::runUntil([&] { return state->targetIds().size() == 2; }));
        // The same path is picked twice, giving two entries.
        state->addPickedFiles({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
        for (int i = 0; i < row.accepts.size(); ++i)
            state->toggleTarget(i == 0 ? B : C);
        state->send();
        // Right after send, before any peer answers, the state already shows sending and disables
        // the button.
        EXPECT_TRUE(state->isSending());
        EXPECT_EQ(state->sendLabel(), QStringLiteral("送信中..."));
        EXPECT_FALSE(state->sendEnabled());
        ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
        EXPECT_EQ(notices, QStringList{row.notice});
        EXPECT_FALSE(state->isSending());
        // The list is emptied when at least one target accepted: "one of two refuses" empties it,
        // "both refuse" keeps it.
        EXPECT_EQ(state->fileList().isEmpty(), row.listEmptied);
        // The list's own records never travel: they stay pending for the next press.
        for (const auto &file : state->fileList()) {
            EXPECT_EQ(file->status, TransferStatus::pending);
            EXPECT_EQ(file->progress, 0.0);
        }
    }
}

TEST_F(TransferScreenStateTest, SecondSendAfterFailureOffersEveryFileAgain)
{
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("B"));
    ui.publishConnected({B});
    b.accepts = false;
    auto state = makeState();
    ASSERT_TRUE(test::runUntil([&] { return state->hasTargets(); }));
    state->addPickedFiles({QUrl::fromLocalFile(writeFile(QStringLiteral("x.bin"), "12345")),
                           QUrl::fromLocalFile(writeFile(QStringLiteral("y.bin"), "678"))});
    state->toggleTarget(B);
    state->send();
    ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
    // Connected after the first, refused send, so only the second send's arrival is counted.
    QList<TransferSessionPtr> received;
    QObject::connect(b.service.get(), &FileTransferService::incomingCompleted,
                     [&](const TransferSessionPtr &s) { received.append(s); });
    b.accepts = true;
    state->send();
    ASSERT_TRUE(test::runUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices.last(), QStringLiteral("送信が完了しました"));
    // The receiver saves the last file after the sender has handed it to the link.
    ASSERT_TRUE(test::runUntil([&] { return received.size() == 1; }));
    // Both files arrive, so the failed first send left nothing out.
    EXPECT_EQ(received.first()->files.size(), 2);
}

TEST_F(TransferScreenStateTest, DroppedItemsFolderArchiveFirstInDropOrder)
{
    const QString folder = ui.root.filePath(QStringLiteral("src/Photos"));
    writeFile(QStringLiteral("Photos/a.jpg"), "aaaa");
    writeFile(QStringLiteral("Photos/sub/b.jpg"), "bb");
    const QString photo = writeFile(QStringLiteral("photo.JPG"), QByteArray(2048, 'p'));
    const QString readme = writeFile(QStringLiteral("README"), "read me");
    auto state = makeState();
    // The https URL is not a local file and is skipped without a notice.
    state->handleDropped({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(photo),
                          QUrl(QStringLiteral("https://example.invalid/x")), QUrl::fromLocalFile(readme)});
    // Packing the folder finishes later, so wait for all three entries.
    ASSERT_TRUE(test::runUntil([&] { return state->fileList().size() == 3; }));
    EXPECT_FALSE(state->isZipping());
    // The archive comes first because the folder was dropped first, though its packing ends last.
    EXPECT_EQ(fileNames(*state), (QStringList{QStringLiteral("Photos.zip"), QStringLiteral("photo.JPG"),
                                              QStringLiteral("README")}));
    const auto &files = state->fileList();
    EXPECT_EQ(files[0]->mimeType, QStringLiteral("application/zip"));
    EXPECT_EQ(files[1]->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(files[1]->fileSize, 2048);
    // README has no extension, so it falls back to the generic type.
    EXPECT_EQ(files[2]->mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(files[2]->localPath, readme);
    // 2048 bytes shows as 2 KB.
    EXPECT_EQ(state->files().at(1).toMap().value(QStringLiteral("sizeText")).toString(), QStringLiteral("2 KB"));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(TransferScreenStateTest, NothingUsableNotices)
{
    const QString empty = ui.root.filePath(QStringLiteral("src/Empty"));
    // A folder holding only an empty subfolder has no files.
    QDir().mkpath(empty + QStringLiteral("/inner"));
    auto state = makeState();

    // An empty folder and a path that does not exist give one notice together.
    state->handleDropped({QUrl::fromLocalFile(empty), QUrl::fromLocalFile(ui.root.filePath(QStringLiteral("missing")))});
    ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{QStringLiteral("ファイルが見つかりませんでした")});

    notices.clear();
    state->addPickedFolder(QUrl::fromLocalFile(empty));
    // The zipping flag is set before addPickedFolder returns.
    EXPECT_TRUE(state->isZipping());
    ASSERT_TRUE(test::runUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{QStringLiteral("フォルダ内にファイルがありません")});
    EXPECT_FALSE(state->isZipping());
    EXPECT_TRUE(state->fileList().isEmpty());
}

TEST_F(TransferScreenStateTest, PackingShowsFilesAndBytesDone)
{
    writeFile(QStringLiteral("Docs/a.txt"), QByteArray(3072, 'a'));
    writeFile(QStringLiteral("Docs/b/c.txt"), QByteArray(2048, 'c'));
    auto state = makeState();
    QStringList texts;
    QList<double> fractions;
    // Every packing change is recorded with its text and fraction at that moment.
    QObject::connect(state.get(), &TransferScreenState::packingChanged, [&] {
        texts.append(state->packingText());
        fractions.append(state->packingFraction());
    });
    state->addPickedFolder(QUrl::fromLocalFile(ui.root.filePath(QStringLiteral("src/Docs"))));
    ASSERT_TRUE(state->isZipping());
    // -1 marks the walk before totals are known.
    EXPECT_EQ(state->packingFraction(), -1.0); // walking: no figures yet
    EXPECT_TRUE(state->packingText().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return state->fileList().size() == 1; }));

    // The walk's totals first, every file at the end, then the indicator is cleared.
    ASSERT_GE(texts.size(), 3);
    // 3072 + 2048 = 5120 bytes, shown as 5 KB.
    EXPECT_EQ(texts.first(), QStringLiteral("0 / 2 ファイル・0 B / 5 KB"));
    EXPECT_EQ(fractions.first(), 0.0);
    // The second to last change shows the finished count; the last one clears the text.
    EXPECT_EQ(texts[texts.size() - 2], QStringLiteral("2 / 2 ファイル・5 KB / 5 KB"));
    EXPECT_EQ(fractions[fractions.size() - 2], 1.0);
    EXPECT_TRUE(texts.last().isEmpty());
    EXPECT_FALSE(state->isZipping());
}

TEST_F(TransferScreenStateTest, CancellingPackingShowsOnlyTheCancelNotice)
{
    // 40 files of 512 KiB, 20 MiB in all, so there is packing left to cancel.
    for (int i = 0; i < 40; ++i)
        writeFile(QStringLiteral("Big/f%1.bin").arg(i), QByteArray(512 * 1024, char('a' + i % 26)));
    auto state = makeState();
    state->addPickedFolder(QUrl::fromLocalFile(ui.root.filePath(QStringLiteral("src/Big"))));
    ASSERT_TRUE(state->isZipping());
    state->cancelZipping();
    ASSERT_TRUE(test::runUntil([&] { return !state->isZipping(); }));
    // Keeps the loop running briefly so a late notice from the stopped packing would be caught.
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(notices, QStringList{QStringLiteral("キャンセルしました")});
    EXPECT_TRUE(state->fileList().isEmpty());
}

TEST_F(TransferScreenStateTest, ClosingTheScreenDuringPackingStopsIt)
{
    writeFile(QStringLiteral("Docs/a.txt"), QByteArray(1024, 'a'));
    auto state = makeState();
    state->addPickedFolder(QUrl::fromLocalFile(ui.root.filePath(QStringLiteral("src/Docs"))));
    // The state is destroyed while its packing is still under way.
    state.reset();
    // Gives the stopped packing time to report; no notice must come.
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(TransferScreenStateTest, OpenSaveFolder)
{
    const QString opening = QStringLiteral("保存先を開いています…");
    auto state = makeState();
    state->openSaveFolder();
    // Said at once, before the file manager has answered.
    EXPECT_EQ(notices, QStringList{opening});
    // The stub opener records each folder it was asked to open.
    ASSERT_TRUE(test::runUntil([&] { return ui.folderOpener.opened.size() == 1; }));
    const QString dir = ui.folderOpener.opened.first();
    EXPECT_TRUE(dir.endsWith(QStringLiteral("me/save")));
    // A short wait to check that success adds no second notice.
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(notices, QStringList{opening});

    notices.clear();
    // The stub now reports failure.
    ui.folderOpener.works = false;
    state->openSaveFolder();
    ASSERT_TRUE(test::runUntil([&] { return notices.size() == 2; }));
    // The failure notice gives the save folder's path on a second line.
    EXPECT_EQ(notices, (QStringList{opening, QStringLiteral("フォルダを開けませんでした\n保存先: ") + dir}));
}

TEST(TransferScreenMime, ByExtensionInAnyCase)
{
    const QList<std::pair<const char *, const char *>> rows = {
        {"jpg", "image/jpeg"}, {"JPEG", "image/jpeg"}, {"Png", "image/png"}, {"pdf", "application/pdf"},
        {"MP4", "video/mp4"}, {"README", "application/octet-stream"}, {"", "application/octet-stream"}};
    // The table checks case-insensitive matching, a name without extension and an empty extension.
    for (const auto &[ext, mime] : rows) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(TransferScreenState::mimeFor(QString::fromUtf8(ext)), QString::fromUtf8(mime));
    }
}

} // namespace
