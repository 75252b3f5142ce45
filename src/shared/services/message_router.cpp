#include "shared/services/message_router.h"

#include <algorithm>

namespace orvanta {

void MessageRouter::subscribe(const QByteArrayList &types, QObject *context, Handler handler)
{
    std::erase_if(m_entries, [](const Entry &e) { return !e.context; });
    auto shared = std::make_shared<Handler>(std::move(handler));
    for (const QByteArray &type : types)
        m_entries.push_back(Entry{type, context, shared});
}

void MessageRouter::unsubscribe(const QObject *context)
{
    // Cleared rather than erased: route() may be walking the list.
    for (Entry &entry : m_entries)
        if (entry.context == context)
            entry.context.clear();
}

bool MessageRouter::route(const QString &deviceId, boost::json::object &message)
{
    const auto it = message.find("type");
    if (it == message.end() || !it->value().is_string())
        return false;
    // Kept aside: a handler may move the message (and its type text) away.
    const boost::json::string &text = it->value().get_string();
    char buffer[64];
    if (text.size() > sizeof buffer)
        return false; // longer than any type anyone subscribes to
    std::copy(text.begin(), text.end(), buffer);
    const QByteArrayView type(buffer, qsizetype(text.size()));
    bool handled = false;
    // By index: a handler may subscribe (append) while it runs.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].context || m_entries[i].type != type)
            continue;
        const std::shared_ptr<Handler> handler = m_entries[i].handler;
        handled = true;
        (*handler)(deviceId, message);
    }
    return handled;
}

} // namespace orvanta
