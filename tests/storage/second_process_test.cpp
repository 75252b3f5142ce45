// A second running copy on the same data folder must fail clearly and leave the store as it
// is. The second copy is a real process (this test program, run again for one test), since a
// lock held by this process says little about another one.

#include "storage_support.h"

#include "shared/services/box_lock.h"
#include "shared/services/local_db_service.h"
#include "support/fake_secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace orvanta;
using namespace orvanta::test;

namespace {

const char kChildFolder[] = "ORVANTA_TEST_SECOND_COPY_FOLDER";

// Runs only inside the second process.
TEST(SecondCopy, OpensTheBusyFolder)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as the second process of SecondProcess.FailsClearlyAndChangesNothing";
    FakeSecretStore failing(FakeSecretStore::Mode::Failing);
    LocalDbService db({folder, &failing});
    try {
        runTask(db.init());
        ADD_FAILURE() << "the second copy opened the store";
    } catch (const StoreInUseError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

TEST(SecondProcess, FailsClearlyAndChangesNothing)
{
    QTemporaryDir dir;
    FakeSecretStore store;
    LocalDbService db({dir.path(), &store});
    runTask(db.init());
    runTask(db.setSetting(QStringLiteral("auto_sync"), false));
    const QByteArray settings = readBytes(Box::logPath(dir.path(), QStringLiteral("settings")));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFolder), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SecondCopy.*")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("ストアは起動中の別の Orvanta が使用中です"))) << err.toStdString();

    // The program itself, when it is built: a clear Japanese message and a failing status.
    if (QFileInfo::exists(QStringLiteral(ORVANTA_BINARY))) {
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(QStringLiteral(ORVANTA_BINARY), {QStringLiteral("--check-store"), QStringLiteral("--data-dir"), dir.path()});
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString programErr = QString::fromUtf8(program.readAllStandardError());
        EXPECT_NE(program.exitCode(), 0);
        EXPECT_TRUE(programErr.contains(QStringLiteral("ストアは起動中の別の Orvanta が使用中です"))) << programErr.toStdString();
    }

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files) << "no key file, nothing new";
    EXPECT_EQ(readBytes(Box::logPath(dir.path(), QStringLiteral("settings"))), settings);
    EXPECT_FALSE(db.getSetting(QStringLiteral("auto_sync"), true));
}

} // namespace
