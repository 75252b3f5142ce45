// Starting at login: where the desktop entry goes, what it says, and the Windows Run command.
#include "shared/platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvanta;

TEST(Autostart, EntryPathHonoursXdgConfigHome)
{
    // Each row gives a value for XDG_CONFIG_HOME and the entry path expected with /home/u as the
    // home directory.
    struct Row {
        const char *name;
        QString xdgConfigHome;
        QString expected;
    };
    // An empty or relative value falls back to home/.config, and a trailing slash does not double
    // the separator.
    const QList<Row> rows{
        {"unset", QString(), QStringLiteral("/home/u/.config/autostart/orvanta.desktop")},
        {"set", QStringLiteral("/srv/cfg"), QStringLiteral("/srv/cfg/autostart/orvanta.desktop")},
        {"trailing slash", QStringLiteral("/srv/cfg/"), QStringLiteral("/srv/cfg/autostart/orvanta.desktop")},
        {"relative is ignored", QStringLiteral("cfg"), QStringLiteral("/home/u/.config/autostart/orvanta.desktop")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // SCOPED_TRACE labels any failure with the row's name.
        EXPECT_EQ(autostartEntryPath(row.xdgConfigHome, QStringLiteral("/home/u")), row.expected);
    }
}

TEST(Autostart, CommandLinesQuoteThePath)
{
    // exec and windows hold the expected command lines for each program path; a row without a
    // windows value skips the Run check.
    struct Row {
        const char *name;
        QString program;
        QString exec;    // the desktop entry's Exec value
        QString windows; // the Run value (native separators there)
    };
    // In Exec, a path with a space, dollar, quote or backslash is wrapped in quotes. Inside the
    // quotes, $ and a quote each get two backslashes before them, and one backslash becomes four.
    // A % becomes %% without quoting, and a plain path stays unquoted.
    const QList<Row> rows{
        {"plain", QStringLiteral("/usr/bin/orvanta"), QStringLiteral("/usr/bin/orvanta --minimized"),
         QStringLiteral("\"/usr/bin/orvanta\" --minimized")},
        {"space", QStringLiteral("/opt/My Apps/orvanta"), QStringLiteral("\"/opt/My Apps/orvanta\" --minimized"), {}},
        {"dollar and quote", QStringLiteral("/opt/a$b\"c/orvanta"),
         QStringLiteral("\"/opt/a\\\\$b\\\\\"c/orvanta\" --minimized"), {}},
        {"percent", QStringLiteral("/opt/100%/orvanta"), QStringLiteral("/opt/100%%/orvanta --minimized"), {}},
        {"backslash", QStringLiteral("/opt/a\\b/orvanta"), QStringLiteral("\"/opt/a\\\\\\\\b/orvanta\" --minimized"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = autostartEntryText(row.program);
        EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + row.exec + QLatin1Char('\n'))) << qPrintable(text);
        if (!row.windows.isEmpty())
            EXPECT_EQ(windowsRunCommand(row.program), QDir::toNativeSeparators(row.windows));
    }
#ifndef Q_OS_WIN
    // The Run command wraps the whole path in quotes, space included, and appends --minimized.
    EXPECT_EQ(windowsRunCommand(QStringLiteral("C:\\Program Files\\Orvanta\\orvanta.exe")),
              QStringLiteral("\"C:\\Program Files\\Orvanta\\orvanta.exe\" --minimized"));
#endif
}

#ifndef Q_OS_WIN
TEST(Autostart, WritesThenRemovesTheEntry)
{
    QTemporaryDir config;
    // The temporary folder is given as XDG_CONFIG_HOME, and being absolute it is used in place of
    // the home, so nothing under a real home is touched.
    const QString path = autostartEntryPath(config.path(), QStringLiteral("/nowhere"));
    SystemAutostart autostart(QStringLiteral("/usr/bin/orvanta"), path);
    // Nothing exists at the path yet, so autostart starts off.
    EXPECT_FALSE(autostart.isEnabled());
    ASSERT_TRUE(autostart.setEnabled(true)); // the autostart folder is made on the way
    EXPECT_TRUE(autostart.isEnabled());
    QFile entry(path);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(entry.readAll()), autostartEntryText(QStringLiteral("/usr/bin/orvanta")));
    entry.close();
    ASSERT_TRUE(autostart.setEnabled(false));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_TRUE(autostart.setEnabled(false)) << "removing what is not there is no failure";

    // A file where the folder should be: a refusal, nothing written.
    QFile blocker(config.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The entry's folder would be the file named blocked, so the folder cannot be made and
    // setEnabled reports false.
    SystemAutostart blocked(QStringLiteral("/usr/bin/orvanta"), config.filePath(QStringLiteral("blocked/orvanta.desktop")));
    EXPECT_FALSE(blocked.setEnabled(true));
    EXPECT_FALSE(blocked.isEnabled());
}

TEST(Autostart, RefreshFollowsTheProgramWhenOn)
{
    QTemporaryDir config;
    const QString path = autostartEntryPath(config.path(), QStringLiteral("/nowhere"));
    // Reads the entry, or gives an empty string when no file can be opened.
    const auto entryText = [&] {
        QFile entry(path);
        return entry.open(QIODevice::ReadOnly) ? QString::fromUtf8(entry.readAll()) : QString();
    };

    // Off: refreshing writes nothing.
    SystemAutostart installed(QStringLiteral("/usr/bin/orvanta"), path);
    installed.refresh();
    EXPECT_FALSE(installed.isEnabled());

    // On for a build folder's copy, then the installed program starts: the entry follows it.
    ASSERT_TRUE(SystemAutostart(QStringLiteral("/home/u/src/build/orvanta"), path).setEnabled(true));
    installed.refresh();
    EXPECT_EQ(entryText(), autostartEntryText(QStringLiteral("/usr/bin/orvanta")));
    installed.refresh(); // already current: left as it is
    EXPECT_EQ(entryText(), autostartEntryText(QStringLiteral("/usr/bin/orvanta")));
}
#endif
