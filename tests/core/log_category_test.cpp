// A subsystem's log lines carry its category, so a user can turn one subsystem on alone.

#include "shared/services/errors.h"
#include "support/log_capture.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace orvanta;

TEST(LogCategories, OneSubsystemCanBeTurnedOnAlone)
{
    test::LogCapture log;
    // Each call logs under the category it is given; the call without one lands in the general
    // orvanta category, as the second expectation shows.
    logFailure(lcTransfer(), "転送: ", QStringLiteral("one"));
    logFailure(lcClipboard(), "クリップボード: ", QStringLiteral("two"));
    logFailure("全体: ", QStringLiteral("three"));
    EXPECT_EQ(log.lines, (QStringList{QStringLiteral("転送: one"), QStringLiteral("クリップボード: two"),
                                      QStringLiteral("全体: three")}));
    EXPECT_EQ(log.categories, (QStringList{QStringLiteral("orvanta.transfer"), QStringLiteral("orvanta.clipboard"),
                                           QStringLiteral("orvanta")}));

    // In Qt filter rules a later rule overrides an earlier one, so every orvanta category is
    // switched off and then only transfer is switched back on.
    QLoggingCategory::setFilterRules(QStringLiteral("orvanta*=false\norvanta.transfer=true"));
    log.lines.clear();
    logFailure(lcTransfer(), "転送: ", QStringLiteral("kept"));
    logFailure(lcClipboard(), "クリップボード: ", QStringLiteral("dropped"));
    logFailure("全体: ", QStringLiteral("dropped"));
    // The rules are reset before checking, so a failing expectation cannot leave later tests with
    // logging turned off.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("転送: kept")});
}
