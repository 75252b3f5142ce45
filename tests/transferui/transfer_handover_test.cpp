// Files handed to the transfer screen from outside the window: waiting ones are taken by the
// screen made next, later ones by the screen that is shown.
#include "features/transfer/presentation/transfer_screen_state.h"
#include "transferui/ui_stack.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

class TransferHandoverTest : public ::testing::Test {
protected:
    std::unique_ptr<TransferScreenState> makeState()
    {
        return std::make_unique<TransferScreenState>(ui.feeds->feeds(), *ui.transfers, ui.navigator, ui.saveOpener.get(),
                                                     ui.folders);
    }

    QString writeFile(const QString &relative)
    {
        const QString path = ui.root.filePath(QStringLiteral("given/") + relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("bytes");
        return path;
    }

    static QStringList fileNames(const TransferScreenState &state)
    {
        QStringList names;
        for (const auto &f : state.fileList())
            names.append(f->fileName);
        return names;
    }

    test::UiStack ui;
};

} // namespace

TEST_F(TransferHandoverTest, WaitingFilesGoToTheNextScreenAndLaterOnesToTheShownOne)
{
    auto *handover = new TransferHandover(ui.navigator);
    EXPECT_EQ(TransferHandover::of(&ui.navigator), handover);
    const QString report = writeFile(QStringLiteral("report.pdf"));
    writeFile(QStringLiteral("Photos/a.jpg"));
    const QString folder = ui.root.filePath(QStringLiteral("given/Photos"));

    // Offered before any transfer screen exists: kept, then taken in order, the folder packed.
    handover->offer({folder, report});
    auto state = makeState();
    EXPECT_FALSE(handover->hasPending());
    EXPECT_EQ(handover->screen(), state.get());
    ASSERT_TRUE(test::runUntil([&] { return state->fileList().size() == 2; }));
    EXPECT_EQ(fileNames(*state), (QStringList{QStringLiteral("Photos.zip"), QStringLiteral("report.pdf")}));
    EXPECT_EQ(state->fileList()[1]->localPath, report);

    // Offered while the screen is shown: added to what is chosen.
    const QString notes = writeFile(QStringLiteral("notes.txt"));
    handover->offer({notes});
    ASSERT_TRUE(test::runUntil([&] { return state->fileList().size() == 3; }));
    EXPECT_EQ(fileNames(*state).last(), QStringLiteral("notes.txt"));

    // The screen gone: offers wait again for the next one.
    state.reset();
    EXPECT_EQ(handover->screen(), nullptr);
    handover->offer({notes});
    EXPECT_TRUE(handover->hasPending());
}

TEST_F(TransferHandoverTest, AScreenWithoutAHandoverChoosesNothingByItself)
{
    auto state = makeState();
    EXPECT_EQ(TransferHandover::of(&ui.navigator), nullptr);
    EXPECT_TRUE(state->fileList().isEmpty());
}
