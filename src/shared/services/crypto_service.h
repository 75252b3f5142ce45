#pragma once

#include "shared/services/errors.h"

#include <QByteArray>
#include <QString>

namespace orvanta {

// Raised for every cryptographic failure: invalid Base64, a key that is not 32 bytes, a
// sealed text under 28 bytes, a wrong tag, malformed UTF-8 after opening, a peer public key
// that is not 32 bytes or that yields no shared secret.
class CryptoError : public Error {
public:
    using Error::Error;
};

// An X25519 key pair for one PIN handshake; kept in memory only.
struct KeyPair {
    QByteArray privateKey; // 32 bytes
    QByteArray publicKey;  // 32 bytes
};

// Every cryptographic rule of the peer protocol. Stateless and cheap: the operations are
// plain function calls (they only compute) and may be used from any thread.
class CryptoService {
public:
    QString generateSessionKey() const;
    KeyPair generateEphemeralKeyPair() const;
    QString publicKeyBase64(const KeyPair &pair) const;
    QByteArray sharedSecretBytes(const KeyPair &own, const QString &peerPublicKeyBase64) const;
    QString deriveSessionKey(const QByteArray &sharedSecret) const;
    QString deriveSasCode(const QByteArray &sharedSecret, const QString &publicKeyA, const QString &publicKeyB) const;
    QString encryptString(const QString &plaintext, const QString &sessionKey) const;
    QString decryptString(const QString &sealed, const QString &sessionKey) const;
};

} // namespace orvanta
