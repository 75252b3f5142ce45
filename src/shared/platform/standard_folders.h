#pragma once

#include <QString>

namespace orvanta {

// The per-user folders the program uses. Each returns an absolute path (possibly of a folder
// that does not exist yet), or empty when the system has none.
class StandardFolders {
public:
    virtual ~StandardFolders() = default;

    virtual QString appData() = 0;   // per-user application-support folder (the store)
    virtual QString downloads() = 0; // default save folder of received files
    virtual QString documents() = 0;
    virtual QString temp() = 0;
    virtual QString home() = 0;
};

} // namespace orvanta
