#pragma once

#include "shared/platform/computer_name.h"
#include "shared/services/errors.h"

namespace orvanta::test {

// ComputerName with a fixed answer, or a failure when `fails` is set.
class FakeComputerName : public ComputerName {
public:
    explicit FakeComputerName(QString name = QStringLiteral("desk.example.lan")) : value(std::move(name)) {}

    QString name() override
    {
        ++calls;
        if (fails)
            throw Error(QStringLiteral("system information is not available"));
        return value;
    }

    QString value;
    bool fails = false;
    int calls = 0;
};

} // namespace orvanta::test
