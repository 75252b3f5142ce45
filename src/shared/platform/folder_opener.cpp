#include "shared/platform/folder_opener.h"

#include "shared/services/async.h"

#include <QDir>
#include <QProcess>

namespace orvanta {

QCoro::Task<bool> SystemFolderOpener::open(QString directory)
{
#if defined(Q_OS_WIN)
    // explorer's exit code says nothing about success.
    return run(QStringLiteral("explorer"), {QDir::toNativeSeparators(directory)}, false);
#elif defined(Q_OS_MACOS)
    return run(QStringLiteral("open"), {directory});
#else
    return run(QStringLiteral("xdg-open"), {directory});
#endif
}

QCoro::Task<bool> SystemFolderOpener::run(QString program, QStringList arguments, bool exitCodeCounts)
{
    // The process outlives this call when it is still running at the answer; it deletes itself
    // when it ends (or could not start).
    auto *process = new QProcess;
    OneShot<bool> outcome;
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, outcome](QProcess::ProcessError error) mutable {
                         if (error != QProcess::FailedToStart)
                             return; // a crash or a read/write error is followed by finished()
                         outcome.complete(false);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, outcome, exitCodeCounts](int code, QProcess::ExitStatus status) mutable {
                         outcome.complete(status == QProcess::NormalExit && (!exitCodeCounts || code == 0));
                         process->deleteLater();
                     });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    try {
        co_return co_await withTimeout(outcome, m_settle, QStringLiteral("still running"));
    } catch (const TimeoutError &) {
        co_return true;
    }
}

} // namespace orvanta
