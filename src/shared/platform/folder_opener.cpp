#include "shared/platform/folder_opener.h"

#include "shared/services/errors.h"

#include <QCoroProcess>
#include <QDir>
#include <QProcess>

namespace orvanta {

QCoro::Task<bool> SystemFolderOpener::open(QString directory)
{
    QProcess process;
#if defined(Q_OS_WIN)
    const QString program = QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    process.setProgram(program);
    process.setArguments({QDir::toNativeSeparators(directory)});
    const bool started = co_await qCoro(process).start(QIODevice::ReadOnly, std::chrono::seconds(10));
    if (!started)
        co_return false;
    const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
    if (!finished) {
        process.kill();
        co_return false;
    }
#if defined(Q_OS_WIN)
    // explorer's exit code says nothing about success.
    co_return process.exitStatus() == QProcess::NormalExit;
#else
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
#endif
}

} // namespace orvanta
