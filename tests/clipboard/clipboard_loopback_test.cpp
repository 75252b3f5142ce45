// Clipboard sync over the in-memory peer link: what one device copies reaches the peers linked
// to it, and only those.

#include "clipboard_stack.h"

#include "support/loopback_peer_link.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace orvanta {
namespace {

using test::runFor;
using test::runUntil;

TEST(ClipboardOverLoopback, ACopyReachesTheLinkedPeersOnly)
{
    test::LoopbackHub hub;
    test::ClipboardStack a{1, 40ms, nullptr, &hub.endpoint(QStringLiteral("A"))};
    test::ClipboardStack b{2, 40ms, nullptr, &hub.endpoint(QStringLiteral("B"))};
    test::ClipboardStack c{3, 40ms, nullptr, &hub.endpoint(QStringLiteral("C"))};
    hub.connectPeers(QStringLiteral("A"), QStringLiteral("B"));
    int sentToC = 0;
    hub.sendTap = [&](const QString &, const QString &to, const boost::json::object &) { sentToC += to == u"C"; };
    for (auto *stack : {&a, &b, &c})
        stack->sync->start();

    a.clipboard.setText(QStringLiteral("コピーした文字"));
    ASSERT_TRUE(runUntil([&] { return !b.clipboard.textWrites.isEmpty(); }, 2s));
    EXPECT_EQ(b.clipboard.textWrites, QStringList{QStringLiteral("コピーした文字")});
    ASSERT_TRUE(runUntil([&] { return b.entries().size() == 1; }, 2s));
    EXPECT_EQ(b.entries()[0]->content, QStringLiteral("コピーした文字"));
    EXPECT_EQ(b.entries()[0]->sourceDeviceName, QStringLiteral("相手")); // B has not paired A

    // The written text is not sent back; B's own copy goes the other way.
    b.clipboard.setText(QStringLiteral("return"));
    ASSERT_TRUE(runUntil([&] { return !a.clipboard.textWrites.isEmpty(); }, 2s));
    EXPECT_EQ(a.clipboard.textWrites, QStringList{QStringLiteral("return")});
    runFor(100ms); // several polls on each side
    EXPECT_EQ(b.clipboard.textWrites.size(), 1);
    EXPECT_EQ(sentToC, 0);
    EXPECT_TRUE(c.clipboard.textWrites.isEmpty());
}

} // namespace
} // namespace orvanta
