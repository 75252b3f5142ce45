#pragma once

#include "shared/services/errors.h"

#include <QString>

#include <memory>

namespace orvanta {

// The lock that a running copy of the program holds on a box: the file <name>.lock, opened
// for writing and locked exclusively without waiting. Held until destroyed, which deletes the
// file. A lock left behind by a crashed process is taken over (the OS released it).
class BoxLock {
public:
    // Fails with StoreInUseError when another open (another process, or another open of the
    // same file in this one) holds the lock, with Error when the file cannot be opened.
    static std::unique_ptr<BoxLock> acquire(const QString &path);
    ~BoxLock();
    BoxLock(const BoxLock &) = delete;
    BoxLock &operator=(const BoxLock &) = delete;

    const QString &path() const { return m_path; }

private:
    BoxLock(QString path, qintptr handle) : m_path(std::move(path)), m_handle(handle) {}

    QString m_path;
    qintptr m_handle;
};

// The store's folder is in use by another running copy.
class StoreInUseError : public Error {
public:
    using Error::Error;
};

} // namespace orvanta
