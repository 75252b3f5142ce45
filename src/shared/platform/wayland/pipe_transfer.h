#pragma once

// Reading and writing the pipes through which Wayland clients hand clipboard content to each
// other, on the event loop: never blocking, bounded in size and in time, so a client that
// stalls or floods costs a refusal, not a frozen program.

#include <QByteArray>
#include <QCoroTask>

#include <chrono>

namespace orvanta {

// Reads `fd` (taken over and closed) to its end. Fails with TimeoutError when the writer has
// not closed its end within `timeout`, and with Error as soon as more than `limit` bytes come.
QCoro::Task<QByteArray> readPipe(int fd, qsizetype limit, std::chrono::milliseconds timeout);

// Writes `data` into `fd` (taken over and closed when done). Fails with TimeoutError when the
// reader has not taken everything within `timeout`, and with Error when it closed its end.
QCoro::Task<void> writePipe(int fd, QByteArray data, std::chrono::milliseconds timeout);

// Writing into a pipe whose reader is gone raises SIGPIPE, which ends the process by default;
// the writer wants EPIPE instead. Called before the first write.
void ignoreBrokenPipeSignal();

} // namespace orvanta
