#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace orvanta {

// TXT attributes in the order they are announced; each is key=value.
using DnsSdTxt = QList<std::pair<QString, QString>>;

// What an announcer publishes.
struct DnsSdServiceDescription {
    QString type;         // e.g. "_orvanta._udp" (the ".local" domain is implied)
    QString instanceName; // one DNS label, UTF-8
    quint16 port = 0;
    DnsSdTxt txt;
};

// A service as a browser reports it. `found` and `lost` events may carry only the type and the
// instance name (and the TXT attributes when they are known); `resolved` carries everything.
struct DnsSdService {
    QString type;
    QString instanceName;
    QString hostName; // e.g. "host.local"
    QList<QHostAddress> addresses;
    quint16 port = 0;
    DnsSdTxt txt;

    // The value of the first TXT attribute named `key`, or nullopt.
    std::optional<QString> txtValue(const QString &key) const
    {
        for (const auto &[k, v] : txt) {
            if (k == key)
                return v;
        }
        return std::nullopt;
    }
};

} // namespace orvanta
