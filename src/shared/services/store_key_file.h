#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta {

// The key file: the store key as standard Base64 text (44 characters, no line end), in a
// hidden file readable and writable by its owner only (an owner-only ACL on Windows).
class StoreKeyFile {
public:
    // The 32-byte key from the text of a key store (file or secure storage). Fails (Error)
    // on bad Base64 or a wrong length; `where` names the source in the message.
    static QByteArray decode(const QString &text, const QString &where);
    // Reads the key and makes sure only the owner may access the file. Fails (Error) when the
    // file cannot be read or holds no valid key.
    static QByteArray read(const QString &path);
    // Writes a new key file (via a temporary file renamed into place, owner-only from the
    // start). Fails (Error) when it cannot be written.
    static void create(const QString &path, const QByteArray &key);
    // Restricts the file to its owner.
    static void restrictToOwner(const QString &path);
};

} // namespace orvanta
