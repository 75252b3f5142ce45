#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace orvanta {

// Hands each decoded peer message to the handlers subscribed to its "type", so that a message
// travels by reference from the link to its one consumer and nobody filters what it does not
// handle. A message whose type nobody subscribed to is dropped. Event-loop thread only.
class MessageRouter {
public:
    // The sender's device id and the message; the handler may move out of the message.
    using Handler = std::function<void(const QString &deviceId, boost::json::object &message)>;

    // Hands every message of `types` to `handler` while `context` lives. Several handlers of one
    // type are called in the order they subscribed, all with the same object: one that moves out
    // of it must come last.
    void subscribe(const QByteArrayList &types, QObject *context, Handler handler);
    // Drops every subscription of `context`.
    void unsubscribe(const QObject *context);
    // Delivers one message; false when no live handler took it.
    bool route(const QString &deviceId, boost::json::object &message);

private:
    struct Entry {
        QByteArray type;
        QPointer<QObject> context;
        std::shared_ptr<Handler> handler; // shared: a handler may subscribe while it runs
    };
    std::vector<Entry> m_entries;
};

} // namespace orvanta
