#pragma once

// JSON for everything that is sent or stored: Boost.JSON keeps keys in insertion order and
// writes compact text. (Qt's JSON sorts keys and must not be used for the wire.)

#include <QByteArray>
#include <QString>

#include <boost/json.hpp>

#include <optional>

namespace orvanta::json {

inline boost::json::string_view view(const QByteArray &utf8)
{
    return boost::json::string_view(utf8.constData(), size_t(utf8.size()));
}

inline boost::json::string str(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(view(utf8));
}

inline QString qstr(boost::json::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Compact UTF-8 text of a value, keys in insertion order.
inline QByteArray serialize(const boost::json::value &value)
{
    const std::string text = boost::json::serialize(value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Appends the compact UTF-8 text of a value to `out`: the same text as serialize(), but long
// strings that need no escaping (Base64, most text) are copied whole instead of character by
// character.
void appendTo(QByteArray &out, const boost::json::value &value);

// Parses UTF-8 text; nullopt when it is not JSON.
inline std::optional<boost::json::value> parse(QByteArrayView utf8)
{
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(boost::json::string_view(utf8.data(), size_t(utf8.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

// Parses UTF-8 text that must be one JSON object; nullopt otherwise.
inline std::optional<boost::json::object> parseObject(QByteArrayView utf8)
{
    auto v = parse(utf8);
    if (!v || !v->is_object())
        return std::nullopt;
    return std::move(v->as_object());
}

// The text member `key`: nullopt when absent or not a string.
inline std::optional<QString> text(const boost::json::object &o, boost::json::string_view key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_string())
        return std::nullopt;
    return qstr(it->value().as_string());
}

} // namespace orvanta::json
