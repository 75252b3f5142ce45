// Loads the window with the transfer screen and the receive dialog over an in-process stack and
// looks for their key texts. With ORVANTA_SHOTS set to a folder, saves what the window shows.
#include "features/transfer/presentation/transfer_screen_state.h"
#include "transferui/ui_stack.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Imports the static QML plugin so the module in qrc:/Orvanta/Ui can be loaded.
Q_IMPORT_QML_PLUGIN(Orvanta_UiPlugin)

using namespace orvanta;

namespace {

// Peer ids used for paired devices in these tests.
const QString B = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString C = QStringLiteral("cccccccc-0000-4000-8000-000000000003");

// Depth first from the given item; an invisible item stops the walk, so nothing under a hidden
// item is collected, and only non-empty text properties are kept.
void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        texts.append(text.toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

class TransferUiSmokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The style is set once per process, before the first engine loads QML.
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            return true;
        }();
        Q_UNUSED(styled);
        // A new engine and window for each test; the stack is attached before Main.qml loads.
        engine = std::make_unique<QQmlApplicationEngine>();
        ui.attach(*engine);
        engine->load(QUrl(QStringLiteral("qrc:/Orvanta/Ui/Main.qml")));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        // Tests push routes, so wait until the navigator is mounted.
        ASSERT_TRUE(test::runUntil([&] { return ui.navigator.isMounted(); }));
    }
    void TearDown() override
    {
        // The engine goes first, then the loop runs 20 ms so events posted during teardown are
        // handled while the stack still exists.
        engine.reset();
        test::runFor(std::chrono::milliseconds(20));
    }

    QStringList texts() const
    {
        QStringList found;
        // Starts from the content item's parent when there is one, so items beside the content
        // item are searched too.
        collectTexts(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(),
                     found);
        // Titles of open dialogs (popups are not items).
        for (QObject *object : window->findChildren<QObject *>()) {
            // Popups are not in the item tree, so open ones are found among the window's children
            // by their opened and title properties.
            if (object->property("opened").toBool() && !object->property("title").toString().isEmpty())
                found.append(object->property("title").toString());
        }
        return found;
    }
    // Exact match only; a text containing the wanted one does not count.
    bool shows(const QString &text) const { return texts().contains(text); }

    void shot(const QString &name)
    {
        // Without ORVANTA_SHOTS no image is saved and no time is spent waiting.
        const QString folder = qEnvironmentVariable("ORVANTA_SHOTS");
        if (folder.isEmpty())
            return;
        test::runFor(std::chrono::milliseconds(400)); // animations settle
        window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    QString writeFile(const QString &name, qint64 size)
    {
        const QString path = ui.root.filePath(QStringLiteral("src/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The file holds `size` bytes, all 'q'.
        f.write(QByteArray(size, 'q'));
        return path;
    }

    test::UiStack ui;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

TEST_F(TransferUiSmokeTest, TransferScreenWithoutAndWithTargets)
{
    ui.navigator.push(QStringLiteral("/transfer"));
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("ファイル転送")); }));
    // No peer yet, so the card asks to pair.
    EXPECT_TRUE(shows(QStringLiteral("接続中のデバイスがありません。先にペアリングしてください。")));
    EXPECT_TRUE(shows(QStringLiteral("ファイル・フォルダをここにドロップ")));
    EXPECT_TRUE(shows(QStringLiteral("転送はありません")));
    EXPECT_TRUE(shows(QStringLiteral("保存先を開く")));
    EXPECT_TRUE(shows(QStringLiteral("送信")));
    shot(QStringLiteral("transfer_empty"));

    ui.addPeer(B, QStringLiteral("Pixel 8"));
    test::UiPeer &c = ui.addPeer(C, QStringLiteral("Office PC"));
    ui.publishConnected({B, C});
    // The header shows once the two connected peers have become targets.
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("送信先（複数選択可）")); }));
    EXPECT_TRUE(shows(QStringLiteral("Pixel 8")));
    EXPECT_TRUE(shows(QStringLiteral("全選択")));

    // The state is made by the QML, so it is found under the root object.
    auto *state = engine->rootObjects().first()->findChild<TransferScreenState *>();
    ASSERT_NE(state, nullptr);
    // 1536 + 1500000 = 1501536 bytes, shown as 1.5 MB for the total as for the movie alone.
    state->addPickedFiles({QUrl::fromLocalFile(writeFile(QStringLiteral("report.pdf"), 1536)),
                           QUrl::fromLocalFile(writeFile(QStringLiteral("movie.mp4"), 1500000))});
    state->toggleAll();
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("2 台へ一斉送信")); }));
    EXPECT_TRUE(shows(QStringLiteral("全解除")));
    // The list makes its rows when it is laid out.
    EXPECT_TRUE(test::runUntil([&] { return shows(QStringLiteral("report.pdf")) && shows(QStringLiteral("1.5 MB")); }));
    EXPECT_TRUE(shows(QStringLiteral("合計: 1.5 MB")));
    // The dragging flag switches the drop area's hint text.
    state->setDragging(true);
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("ここで離してください")); }));
    shot(QStringLiteral("transfer_files_dragging"));
    state->setDragging(false);

    // A sent transfer that waits for its answer gives a card.
    c.accepts = false;
    QList<TransferFilePtr> files{std::make_shared<TransferFile>(
        QStringLiteral("f1"), QStringLiteral("holiday.jpg"), 2048, QStringLiteral("image/jpeg"),
        writeFile(QStringLiteral("holiday.jpg"), 2048))};
    // spawn starts the send and returns; the test does not wait for its result.
    spawn([](FileTransferService *s, QList<TransferFilePtr> f) -> QCoro::Task<void> {
        co_await s->sendFiles(QStringLiteral("dddddddd-0000-4000-8000-000000000009"), f);
    }(ui.transfers.get(), files));
    shot(QStringLiteral("transfer_targets"));
}

TEST_F(TransferUiSmokeTest, ReceiveDialogAndCompletionNotice)
{
    // The sender waits long enough for a window to open the prompt.
    FileTransferOptions patient = test::quickTransfers();
    // Ten seconds for the answer, so the prompt has time to open.
    patient.answerTimeout = std::chrono::milliseconds(10000);
    test::UiPeer &b = ui.addPeer(B, QStringLiteral("Pixel 8"), true, patient);
    QList<TransferFilePtr> files;
    // Seven files of 4096 × (i + 1) bytes, IMG_2400.jpg to IMG_2406.jpg; the first is 4096 bytes,
    // shown as 4 KB.
    for (int i = 0; i < 7; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(2400 + i);
        files.append(std::make_shared<TransferFile>(QUuid::createUuid().toString(QUuid::WithoutBraces), name,
                                                    4096 * (i + 1), QStringLiteral("image/jpeg"),
                                                    writeFile(name, 4096 * (i + 1))));
    }
    std::optional<bool> sent;
    // The send's result is written through `out`, so the test can wait for it.
    spawn([](FileTransferService *s, QString to, QList<TransferFilePtr> f, std::optional<bool> *out) -> QCoro::Task<void> {
        *out = co_await s->sendFiles(to, f);
    }(b.service.get(), ui.id(), files, &sent));
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("ファイルを受信しますか？")); })) << texts().join(u'|').toStdString();
    EXPECT_TRUE(shows(QStringLiteral("Pixel 8 から 7 件")));
    // Seven files with two left out means five are listed by name.
    EXPECT_TRUE(shows(QStringLiteral("ほか 2 件")));
    EXPECT_TRUE(shows(QStringLiteral("・ IMG_2400.jpg（4 KB）")));
    EXPECT_TRUE(shows(QStringLiteral("受信する")));
    EXPECT_TRUE(shows(QStringLiteral("拒否")));
    EXPECT_TRUE(test::runUntil([&] {
        return window->activeFocusItem() && window->activeFocusItem()->property("text").toString() == QStringLiteral("受信する");
    })) << "the receive button has the focus";
    shot(QStringLiteral("receive_dialog"));

    // Enter presses the focused button: receive.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    // The sender learns of the acceptance, so its send returns true.
    ASSERT_TRUE(test::runUntil([&] { return sent.has_value(); }));
    EXPECT_TRUE(*sent);
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("保存が完了しました（7 件）")); }));
    EXPECT_TRUE(shows(QStringLiteral("開く")));
    // Accepting leaves the navigator on the transfer screen.
    EXPECT_EQ(ui.navigator.currentLocation(), QStringLiteral("/transfer"));
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("7 件 ・ 完了")); }));
    EXPECT_TRUE(shows(QStringLiteral("100%")));
    shot(QStringLiteral("transfer_received"));
}

TEST_F(TransferUiSmokeTest, ALongTransferMakesOnlyTheRowsInSight)
{
    QList<TransferFilePtr> files;
    // 10000 files of 4096 bytes with no local path.
    for (int i = 0; i < 10000; ++i)
        files.append(std::make_shared<TransferFile>(QString::number(i), QStringLiteral("f%1.bin").arg(i), 4096,
                                                    QStringLiteral("application/octet-stream")));
    const auto session = std::make_shared<TransferSession>(QStringLiteral("t"), TransferDirection::receive, files, B,
                                                           TransferStatus::transferring);
    ui.navigator.push(QStringLiteral("/transfer"));
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("ファイル転送")); }));
    ui.publishConnected({B});
    // The session goes straight into the sessions feed, without a real transfer.
    ui.feeds->transferSessionsProvider().publish({session});
    ASSERT_TRUE(test::runUntil([&] { return shows(QStringLiteral("10000 件 ・ 転送中")); })) << texts().join(u'|').toStdString();
    EXPECT_TRUE(shows(QStringLiteral("f0.bin")));
    EXPECT_FALSE(shows(QStringLiteral("f9999.bin")));
    // Only texts that are whole file names of the form f<number>.bin count as rows.
    const QStringList rows = texts().filter(QRegularExpression(QStringLiteral("^f\\d+\\.bin$")));
    EXPECT_GT(rows.size(), 0);
    EXPECT_LT(rows.size(), 50) << "a row is made for each file in sight, not for each file";
}

} // namespace
