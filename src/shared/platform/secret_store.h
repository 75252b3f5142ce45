#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace orvanta {

// The operating system's secure credential storage: one text entry per name.
// Both operations fail (Error) when the storage is unavailable; callers put their own time
// limit around them as well, since a storage may wait on a user prompt.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The entry's text, or none when the entry does not exist.
    virtual QCoro::Task<std::optional<QString>> read(QString entry) = 0;
    virtual QCoro::Task<void> write(QString entry, QString value) = 0;
};

} // namespace orvanta
