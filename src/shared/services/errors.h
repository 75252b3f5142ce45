#pragma once

#include "shared/services/log.h"

#include <QString>

#include <exception>
#include <stdexcept>

namespace orvanta {

// Base of every failure a service reports to its caller. The message is what the
// caller logs after its own Japanese sentence.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A wait that reached its time limit.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// The link listener's port is taken (another running copy holds it, most likely).
class PortInUseError : public Error {
public:
    PortInUseError(quint16 port, const QString &reason) : Error(reason), m_port(port) {}
    quint16 port() const { return m_port; }

private:
    quint16 m_port;
};

// A programming error: a service used before start-up made it.
class StateError : public Error {
public:
    using Error::Error;
};

// The text of an exception, for log lines ("...: " + errorText(e)).
QString errorText(const std::exception_ptr &error);

// Writes "<sentence><error>" to the debug log, in the subsystem's category (see log.h). `sentence`
// is a UTF-8 literal that already ends in ": ".
void logFailure(const QLoggingCategory &category, const char *sentence, const QString &error);
void logFailure(const QLoggingCategory &category, const char *sentence, const std::exception_ptr &error);
void logFailure(const QLoggingCategory &category, const char *sentence, const std::exception &error);
// The same in the general category "orvanta".
void logFailure(const char *sentence, const QString &error);
void logFailure(const char *sentence, const std::exception_ptr &error);
void logFailure(const char *sentence, const std::exception &error);

} // namespace orvanta
