#pragma once

#include <QUrl>

namespace orvanta {

// Hands a web address to the system's default handler (the browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
};

class SystemUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

} // namespace orvanta
