#pragma once

// Reading the opened text of a received message.

#include <QByteArrayView>

#include <boost/json.hpp>

#include <optional>

namespace orvanta::json {

// Parses UTF-8 text that must be one JSON object; the result is always what parseObject gives.
// A message that ends in a long string member "data" closing its last member object (a file
// chunk's Base64: a megabyte) is read without running the parser over that string: the text
// before it is parsed with the string left empty, and the string, plain ASCII that needs no
// unescaping, is then copied into place once. Any other form goes through the parser.
std::optional<boost::json::object> parseMessage(QByteArrayView utf8);

// Copies `text` to `out` (room for text.size() bytes) and answers whether every byte is
// printable ASCII other than a quote or a backslash: text that stands for itself inside a JSON
// string. On false, `out` holds an unspecified part of the text.
bool copyPlainAscii(QByteArrayView text, char *out);

} // namespace orvanta::json
