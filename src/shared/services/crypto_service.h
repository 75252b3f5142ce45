#pragma once

#include "shared/services/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <span>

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
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kNonceSize = 12;
    static constexpr qsizetype kTagSize = 16;

    QString generateSessionKey() const;
    KeyPair generateEphemeralKeyPair() const;
    QString publicKeyBase64(const KeyPair &pair) const;
    QByteArray sharedSecretBytes(const KeyPair &own, const QString &peerPublicKeyBase64) const;
    QString deriveSessionKey(const QByteArray &sharedSecret) const;
    QString deriveSasCode(const QByteArray &sharedSecret, const QString &publicKeyA, const QString &publicKeyB) const;
    QString encryptString(const QString &plaintext, const QString &sessionKey) const;
    QString decryptString(const QString &sealed, const QString &sessionKey) const;

    // Byte-level forms for the link's hot path (no QString round trips).
    // The 32 key bytes of a session key text (CryptoError otherwise).
    static QByteArray keyBytes(const QString &sessionKey);
    // nonce ‖ ciphertext ‖ tag of `plaintext` under a 32-byte key, written to `out` (resized).
    void sealBytes(QByteArrayView plaintext, QByteArrayView key, QByteArray &out) const;
    // The same for a plaintext given in pieces that follow each other (sealed as one text).
    void sealPieces(std::span<const QByteArrayView> plaintext, QByteArrayView key, QByteArray &out) const;
    // The plaintext bytes of nonce ‖ ciphertext ‖ tag, written to `out` (resized); CryptoError
    // when shorter than 28 bytes or the tag does not match. The bytes are not checked as UTF-8.
    void openBytes(QByteArrayView box, QByteArrayView key, QByteArray &out) const;

    // HKDF with HMAC-SHA256 (RFC 5869).
    static QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length);
    // X25519 of a raw private scalar and a raw peer public key (CryptoError when no secret).
    static QByteArray x25519(QByteArrayView privateKey, QByteArrayView peerPublicKey);
    // Sealing with a caller-chosen nonce: only for known-answer tests; never reuse a nonce.
    static void sealBytesWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce, QByteArray &out);
    static void sealPiecesWithNonce(std::span<const QByteArrayView> plaintext, QByteArrayView key,
                                    QByteArrayView nonce, QByteArray &out);
};

} // namespace orvanta
