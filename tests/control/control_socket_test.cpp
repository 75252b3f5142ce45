#include "app/control/control_socket.h"
#include "app/control/control_server.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

TEST(ControlSocketFolder, IsMadePrivateAndRefusedWhenOthersCouldReachIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const unsigned me = currentUserId();

    // A missing folder is made 0700 and owned by this user.
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    EXPECT_EQ(checkPrivateFolder(fresh, me, true), QString());
    EXPECT_EQ(modeOf(fresh), mode_t(0700));
    EXPECT_NE(checkPrivateFolder(dir.filePath(QStringLiteral("absent")), me, false), QString());

    const struct {
        const char *name;
        mode_t mode;
        bool refused;
    } modes[] = {
        {"user only", 0700, false},
        {"group may enter", 0750, true},
        {"group may write", 0770, true},
        {"anyone may write", 0777, true},
        {"sticky and open, like /tmp", 01777, true},
    };
    for (const auto &row : modes) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::chmod(QFile::encodeName(fresh).constData(), row.mode), 0);
        EXPECT_EQ(!checkPrivateFolder(fresh, me, true).isEmpty(), row.refused);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(fresh).constData(), 0700), 0);

    // Owned by another user: refused (shown by asking for another owner when this user cannot
    // give the folder away, and by giving it away when running as root).
    EXPECT_NE(checkPrivateFolder(fresh, me + 1, true), QString());
    if (me == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(fresh).constData(), 4242, 4242), 0);
        EXPECT_NE(checkPrivateFolder(fresh, 0, true), QString());
    }

    // A link to a private folder is not the folder.
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_EQ(checkPrivateFolder(target, me, true), QString());
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_NE(checkPrivateFolder(link, me, true), QString());

    // A file is not a folder.
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_NE(checkPrivateFolder(file.fileName(), me, true), QString());
}

TEST(ControlSocketFolder, NamesOneSocketPerDataFolder)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

    const ControlSocketLocation standard = controlSocketLocation(QString(), QString());
    const ControlSocketLocation a = controlSocketLocation(QStringLiteral("/data/a"), QString());
    const ControlSocketLocation a2 = controlSocketLocation(QStringLiteral("/data/a/"), QString());
    const ControlSocketLocation b = controlSocketLocation(QStringLiteral("/data/b"), QString());
    EXPECT_EQ(standard.path, runtime.path() + QStringLiteral("/orvanta-control"));
    EXPECT_TRUE(a.path.startsWith(runtime.path() + QStringLiteral("/orvanta-control-")));
    EXPECT_EQ(a.path, a2.path);
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(controlSocketLocation(QStringLiteral("/data/a"), QStringLiteral("/x/y.sock")).path,
              QStringLiteral("/x/y.sock"));

    // A runtime folder open to others is passed over for the private folder under /tmp.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
    const ControlSocketLocation fallback = controlSocketLocation(QString(), QString());
    EXPECT_EQ(fallback.path, QStringLiteral("/tmp/orvanta-%1/orvanta-control").arg(currentUserId()));
    EXPECT_EQ(modeOf(QStringLiteral("/tmp/orvanta-%1").arg(currentUserId())), mode_t(0700));

    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(ControlSocketPeer, OnlyThisUserMayConnect)
{
    // The decision, fed other users.
    EXPECT_TRUE(controlPeerAllowed(1000u, 1000u));
    EXPECT_FALSE(controlPeerAllowed(1001u, 1000u));
    EXPECT_FALSE(controlPeerAllowed(0u, 1000u));
#ifdef Q_OS_LINUX
    EXPECT_FALSE(controlPeerAllowed(std::nullopt, 1000u));

    // The user the kernel reports for a real connection is this process's own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("peer"))));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    ASSERT_TRUE(runUntil([&] { return server.hasPendingConnections(); }));
    QLocalSocket *accepted = server.nextPendingConnection();
    EXPECT_EQ(localPeerUid(accepted->socketDescriptor()), std::optional<unsigned>(currentUserId()));
    // The socket file itself is the user's only.
    EXPECT_EQ(modeOf(server.fullServerName()) & 077, mode_t(0));
#endif
}

} // namespace
