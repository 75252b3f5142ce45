#pragma once

#include "shared/platform/secret_store.h"
#include "shared/services/async.h"
#include "shared/services/errors.h"

#include <QMap>

namespace orvanta::test {

// SecretStore in memory that works, fails at once, or never answers.
class FakeSecretStore : public SecretStore {
public:
    enum class Mode { Working, Failing, Hanging };

    explicit FakeSecretStore(Mode mode = Mode::Working) : mode(mode) {}
    // A hanging read or write that was given up on ends with the store, so its coroutine
    // frames do not outlive the test.
    ~FakeSecretStore() override { m_never.fail(Error(QStringLiteral("secure storage went away"))); }

    QCoro::Task<std::optional<QString>> read(QString entry) override
    {
        ++reads;
        co_await answer();
        if (entries.contains(entry))
            co_return entries.value(entry);
        co_return std::nullopt;
    }

    QCoro::Task<void> write(QString entry, QString value) override
    {
        ++writes;
        co_await answer();
        entries.insert(entry, value);
    }

    Mode mode;
    QMap<QString, QString> entries;
    int reads = 0;
    int writes = 0;

private:
    QCoro::Task<void> answer()
    {
        if (mode == Mode::Failing)
            throw Error(QStringLiteral("secure storage is not available"));
        if (mode == Mode::Hanging) {
            OneShot<Unit> never = m_never;
            co_await never;
        }
    }
    OneShot<Unit> m_never;
};

} // namespace orvanta::test
