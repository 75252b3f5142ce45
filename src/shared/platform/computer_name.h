#pragma once

#include <QString>

namespace orvanta {

// The computer's name as the operating system reports it.
class ComputerName {
public:
    virtual ~ComputerName() = default;

    // The fully qualified DNS host name; empty when the system reports none. Fails (Error)
    // when the system information cannot be obtained.
    virtual QString name() = 0;
};

} // namespace orvanta
