/*
 * Checks that sendOutcome turns each pairing of transfer status and end reason into a delivered
 * flag and a final line of text, walking a table of cases and comparing both fields, then checks
 * the separate outcome used when there is no connection.
 */
#include "app/control/send_outcome.h"

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

TEST(SendOutcomeTest, EachEndingHasItsOwnLastLine)
{
    using S = TransferStatus;
    using R = TransferEndReason;
    // Only completed with no reason counts as delivered; each rejected or error reason has its own
    // wording, for example error with resumeRefused gives "failed: the receiver could not resume
    // it", and a missing reason falls back to a general line.
    const struct {
        const char *name;
        S status;
        R reason;
        bool delivered;
        const char *text;
    } rows[] = {
        {"completed", S::completed, R::none, true, "sent"},
        {"refused", S::rejected, R::refused, false, "refused by the user"},
        {"nobody answered", S::rejected, R::expired, false, "no answer"},
        {"rejected without a reason", S::rejected, R::none, false, "not accepted"},
        {"cancelled here", S::error, R::cancelledHere, false, "cancelled here"},
        {"cancelled by the receiver", S::error, R::cancelledByPeer, false, "cancelled by the receiver"},
        {"receiver cannot resume", S::error, R::resumeRefused, false, "failed: the receiver could not resume it"},
        {"file failed", S::error, R::failed, false, "failed: a file could not be read or sent"},
        {"error without a reason", S::error, R::none, false, "failed: the transfer broke off"},
        // Not ended: never reported as sent, whatever the reason field holds.
        {"waiting for the link", S::reconnecting, R::none, false, "not finished (reconnecting)"},
        {"waiting for an answer", S::pending, R::none, false, "not finished (pending)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const SendOutcome outcome = sendOutcome(row.status, row.reason);
        EXPECT_EQ(outcome.delivered, row.delivered);
        EXPECT_EQ(outcome.text, QString::fromLatin1(row.text));
    }
    // notConnectedOutcome takes no status or reason, so it is checked apart from the table.
    EXPECT_FALSE(notConnectedOutcome().delivered);
    EXPECT_EQ(notConnectedOutcome().text, QStringLiteral("not connected"));
}

} // namespace
