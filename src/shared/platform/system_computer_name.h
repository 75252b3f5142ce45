#pragma once

#include "shared/platform/computer_name.h"

namespace orvanta {

// ComputerName from the operating system: GetComputerNameExW (DNS fully qualified) on Windows,
// gethostname plus the DNS domain elsewhere.
class SystemComputerName : public ComputerName {
public:
    QString name() override;
};

} // namespace orvanta
