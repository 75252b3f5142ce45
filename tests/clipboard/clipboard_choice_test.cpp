// Which clipboard adapter each desktop gets, and what the user is told about it.

#include "shared/platform/clipboard_choice.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct ChoiceCase {
    const char *name;
    ClipboardEnvironment environment;
    ClipboardBackend backend;
    ClipboardAccess access;
};

const QStringList kSeat{QStringLiteral("wl_compositor"), QStringLiteral("wl_seat")};
const QStringList kWlr = kSeat + QStringList{QStringLiteral("zwlr_data_control_manager_v1")};
const QStringList kBoth = kWlr + QStringList{QStringLiteral("ext_data_control_manager_v1")};

class ClipboardChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ClipboardChoiceTest, PicksTheAdapterThatReachesFarthest)
{
    const ChoiceCase &row = GetParam();
    const ClipboardChoice choice = chooseClipboard(row.environment);
    EXPECT_EQ(choice.backend, row.backend);
    EXPECT_EQ(choice.access, row.access);
    // A limit always comes with its reason, and only a limit does.
    EXPECT_EQ(choice.reason.isEmpty(), row.access == ClipboardAccess::background) << choice.reason.toStdString();
    EXPECT_EQ(clipboardLimitNotice(choice.access).isEmpty(), row.access != ClipboardAccess::foregroundOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ClipboardChoiceTest,
    ::testing::Values(
        // KWin, COSMIC, newer wlroots: the standard protocol first.
        ChoiceCase{"both_managers_windowed", {true, true, kBoth, true}, ClipboardBackend::dataControlExt,
                   ClipboardAccess::background},
        ChoiceCase{"ext_only_headless", {false, true, kSeat + QStringList{QStringLiteral("ext_data_control_manager_v1")}, false},
                   ClipboardBackend::dataControlExt, ClipboardAccess::background},
        // sway and Hyprland today; also when Qt itself runs on xcb through Xwayland.
        ChoiceCase{"wlr_windowed", {true, true, kWlr, true}, ClipboardBackend::dataControlWlr,
                   ClipboardAccess::background},
        ChoiceCase{"wlr_headless_without_x", {false, true, kWlr, false}, ClipboardBackend::dataControlWlr,
                   ClipboardAccess::background},
        // A manager without a seat cannot act on anything.
        ChoiceCase{"manager_without_seat", {true, true, {QStringLiteral("zwlr_data_control_manager_v1")}, true},
                   ClipboardBackend::qt, ClipboardAccess::foregroundOnly},
        // GNOME: no data-control.
        ChoiceCase{"gnome_windowed", {true, true, kSeat, true}, ClipboardBackend::qt, ClipboardAccess::foregroundOnly},
        ChoiceCase{"gnome_headless", {false, true, kSeat, true}, ClipboardBackend::none,
                   ClipboardAccess::unavailable},
        // X11 sessions, Windows, macOS.
        ChoiceCase{"x11_windowed", {true, false, {}, true}, ClipboardBackend::qt, ClipboardAccess::background},
        ChoiceCase{"x11_headless", {false, false, {}, true}, ClipboardBackend::qt, ClipboardAccess::background},
        ChoiceCase{"no_display_headless", {false, false, {}, false}, ClipboardBackend::none,
                   ClipboardAccess::unavailable}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta
