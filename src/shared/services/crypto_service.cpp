/*
 * Provides the cryptography for links: X25519 ephemeral key pairs and agreement, HKDF-SHA256 to
 * turn the shared secret into a Base64 session key, a six-digit comparison code, and AES-256-GCM
 * sealing. A sealed box is laid out as nonce, ciphertext, then tag, and the string helpers wrap it
 * in Base64 around UTF-8 text. Sealing and opening reuse one cipher context per thread and
 * direction, initialised with the key and nonce on every call, so nothing carries over from one
 * message to the next. Every failure surfaces as CryptoError.
 */
#include "shared/services/crypto_service.h"

#include "shared/services/base64.h"
#include "shared/services/utf8.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QCryptographicHash>

#include <algorithm>
#include <memory>

namespace orvanta {

namespace {

// HKDF info input for session keys; both peers must derive with the same bytes or their keys will
// not match.
const char kSessionKeyInfo[] = "orvanta-session-key-v1";

// Deleters let unique_ptr free the OpenSSL objects on every exit path, including the throws below.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The cipher is fetched once; each thread keeps one context per direction and re-keys it per
// message, so the hot path allocates nothing in OpenSSL.
const EVP_CIPHER *aes256gcm()
{
    // A function-local static is fetched once per process and never freed. If the fetch returns
    // null, the static stays null and every later call throws.
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw CryptoError(QStringLiteral("AES-256-GCM unavailable"));
    return cipher;
}

EVP_CIPHER_CTX *threadContext(bool encrypt)
{
    // Each thread frees its contexts when it ends.
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> enc(EVP_CIPHER_CTX_new());
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> dec(EVP_CIPHER_CTX_new());
    // Separate contexts let an open and a seal on the same thread each keep their own
    // initialisation.
    EVP_CIPHER_CTX *ctx = encrypt ? enc.get() : dec.get();
    if (!ctx)
        throw CryptoError(QStringLiteral("cipher context unavailable"));
    return ctx;
}

// AES-256 needs exactly kKeySize (32) bytes; a shorter or longer key is refused before OpenSSL
// sees it.
void requireKey(QByteArrayView key)
{
    if (key.size() != CryptoService::kKeySize)
        throw CryptoError(QStringLiteral("key is not 32 bytes"));
}

QByteArray decodeBase64(QByteArrayView text, const char *what)
{
    auto bytes = base64::decode(text);
    if (!bytes)
        throw CryptoError(QStringLiteral("invalid Base64 in %1").arg(QLatin1String(what)));
    return *bytes;
}

QByteArray asciiBytes(const QString &text)
{
    // Base64 is ASCII; anything else is refused by the decoder after this conversion.
    return text.toUtf8();
}

QByteArray randomBytes(int n)
{
    // Left uninitialised because RAND_bytes overwrites every byte; on failure the function throws,
    // so a partly filled buffer is never returned.
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw CryptoError(QStringLiteral("secure random source failed"));
    return out;
}

} // namespace

QString CryptoService::generateSessionKey() const
{
    return QString::fromLatin1(base64::encode(randomBytes(kKeySize)));
}

KeyPair CryptoService::generateEphemeralKeyPair() const
{
    // A fresh key per call; only the raw 32-byte forms leave this function.
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key)
        throw CryptoError(QStringLiteral("X25519 key generation failed"));
    KeyPair pair;
    pair.privateKey.resize(kKeySize);
    pair.publicKey.resize(kKeySize);
    // Both lengths are in-out. Checking them after export guarantees that a short write is never
    // returned as a full key.
    size_t privLen = kKeySize, pubLen = kKeySize;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(pair.privateKey.data()), &privLen) != 1
        || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(pair.publicKey.data()), &pubLen) != 1
        || privLen != size_t(kKeySize) || pubLen != size_t(kKeySize))
        throw CryptoError(QStringLiteral("X25519 key export failed"));
    return pair;
}

QString CryptoService::publicKeyBase64(const KeyPair &pair) const
{
    return QString::fromLatin1(base64::encode(pair.publicKey));
}

QByteArray CryptoService::x25519(QByteArrayView privateKey, QByteArrayView peerPublicKey)
{
    // The sizes are checked before import, so a malformed key gives a precise error rather than an
    // import failure.
    if (privateKey.size() != kKeySize)
        throw CryptoError(QStringLiteral("private key is not 32 bytes"));
    if (peerPublicKey.size() != kKeySize)
        throw CryptoError(QStringLiteral("peer public key is not 32 bytes"));
    PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                             reinterpret_cast<const unsigned char *>(privateKey.data()), kKeySize));
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                             reinterpret_cast<const unsigned char *>(peerPublicKey.data()), kKeySize));
    if (!own || !peer)
        throw CryptoError(QStringLiteral("X25519 key import failed"));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    size_t len = 0;
    // The size query succeeds even for a peer key without a secret (the all-zero point);
    // only the second derive call reports that, so both results are checked.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len != size_t(kKeySize))
        throw CryptoError(QStringLiteral("X25519 agreement failed"));
    QByteArray secret(kKeySize, Qt::Uninitialized);
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &len) != 1
        || len != size_t(kKeySize))
        throw CryptoError(QStringLiteral("peer public key yields no shared secret"));
    return secret;
}

QByteArray CryptoService::sharedSecretBytes(const KeyPair &own, const QString &peerPublicKeyBase64) const
{
    // The peer's key arrives as Base64 text. A decoded length other than 32 is rejected here with
    // the same message x25519 uses.
    const QByteArray peer = decodeBase64(asciiBytes(peerPublicKeyBase64), "peer public key");
    if (peer.size() != kKeySize)
        throw CryptoError(QStringLiteral("peer public key is not 32 bytes"));
    return x25519(own.privateKey, peer);
}

QByteArray CryptoService::hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    // The KDF is fetched on every call, unlike the cipher, so each derivation pays for the fetch.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        throw CryptoError(QStringLiteral("HKDF unavailable"));
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    // This is a mutable array because the OSSL_PARAM constructor takes char*; length 0 makes
    // OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // OpenSSL wants non-null pointers even for empty inputs.
    static const char empty = 0;
    // Maps an empty view, whose data may be null, onto a static byte while keeping the length 0.
    auto ptr = [](QByteArrayView v) { return const_cast<char *>(v.isEmpty() ? &empty : v.data()); };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), size_t(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(length), params) != 1)
        throw CryptoError(QStringLiteral("HKDF failed"));
    return out;
}

QString CryptoService::deriveSessionKey(const QByteArray &sharedSecret) const
{
    if (sharedSecret.size() != kKeySize)
        throw CryptoError(QStringLiteral("shared secret is not 32 bytes"));
    // Uses an empty salt, the fixed info label and 32 output bytes, so both peers derive the same
    // key from the same secret.
    const QByteArray key = hkdfSha256(sharedSecret, {}, QByteArrayView(kSessionKeyInfo), kKeySize);
    return QString::fromLatin1(base64::encode(key));
}

QString CryptoService::deriveSasCode(const QByteArray &sharedSecret, const QString &publicKeyA,
                                     const QString &publicKeyB) const
{
    // Orders the two keys so the joined text is identical on both devices, whichever side passes
    // its own key first.
    const bool aFirst = QString::compare(publicKeyA, publicKeyB, Qt::CaseSensitive) <= 0;
    const QString joined = aFirst ? publicKeyA + u'|' + publicKeyB : publicKeyB + u'|' + publicKeyA;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(joined.toUtf8());
    hash.addData(sharedSecret);
    const QByteArray digest = hash.result();
    // Reads the first four digest bytes big-endian and clears the top bit. Example: bytes 80 00 01
    // 00 give 0x80000100, masked to 256, which becomes "000256".
    const quint32 number = (quint32(uchar(digest[0])) << 24 | quint32(uchar(digest[1])) << 16
                            | quint32(uchar(digest[2])) << 8 | quint32(uchar(digest[3])))
                           & 0x7FFFFFFFu;
    // Zero-padded to six digits, so the code always has exactly six characters.
    return QStringLiteral("%1").arg(number % 1000000u, 6, 10, QLatin1Char('0'));
}

void CryptoService::sealBytesWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce,
                                       QByteArray &out)
{
    // Views the single plaintext as a one-piece span, so both entry points share one
    // implementation.
    sealPiecesWithNonce(std::span<const QByteArrayView>(&plaintext, 1), key, nonce, out);
}

void CryptoService::sealPiecesWithNonce(std::span<const QByteArrayView> plaintext, QByteArrayView key,
                                        QByteArrayView nonce, QByteArray &out)
{
    requireKey(key);
    if (nonce.size() != kNonceSize)
        throw CryptoError(QStringLiteral("nonce is not 12 bytes"));
    qsizetype n = 0;
    for (const QByteArrayView piece : plaintext)
        n += piece.size();
    // Output is nonce, then ciphertext of the same total length n as the plaintext, then the tag.
    // For a 100-byte plaintext that is 12 + 100 + 16 = 128 bytes.
    out.resize(kNonceSize + n + kTagSize);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    std::copy_n(nonce.data(), kNonceSize, reinterpret_cast<char *>(o));
    EVP_CIPHER_CTX *ctx = threadContext(true);
    // The IV is read back from the nonce just copied into the output's head.
    if (EVP_EncryptInit_ex2(ctx, aes256gcm(), reinterpret_cast<const unsigned char *>(key.data()), o, nullptr) != 1)
        throw CryptoError(QStringLiteral("sealing failed"));
    // The pieces go through one cipher stream, so the result is that of their concatenation.
    qsizetype written = 0;
    for (const QByteArrayView piece : plaintext) {
        int len = 0;
        // Empty pieces are skipped, leaving len at 0, so they add nothing to the stream.
        if (!piece.isEmpty()
            && EVP_EncryptUpdate(ctx, o + kNonceSize + written, &len,
                                 reinterpret_cast<const unsigned char *>(piece.data()), int(piece.size()))
                   != 1)
            throw CryptoError(QStringLiteral("sealing failed"));
        written += len;
    }
    int finalLen = 0;
    // The tag goes right after the full ciphertext at offset kNonceSize + n, whatever the final
    // call wrote.
    if (EVP_EncryptFinal_ex(ctx, o + kNonceSize + written, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), o + kNonceSize + n) != 1)
        throw CryptoError(QStringLiteral("sealing failed"));
}

void CryptoService::sealBytes(QByteArrayView plaintext, QByteArrayView key, QByteArray &out) const
{
    sealPieces(std::span<const QByteArrayView>(&plaintext, 1), key, out);
}

void CryptoService::sealPieces(std::span<const QByteArrayView> plaintext, QByteArrayView key, QByteArray &out) const
{
    unsigned char nonce[kNonceSize];
    // A fresh random nonce per message, so sealing the same plaintext twice gives different boxes
    // under one key.
    if (RAND_bytes(nonce, int(kNonceSize)) != 1)
        throw CryptoError(QStringLiteral("secure random source failed"));
    sealPiecesWithNonce(plaintext, key, QByteArrayView(reinterpret_cast<const char *>(nonce), kNonceSize), out);
}

void CryptoService::openBytes(QByteArrayView box, QByteArrayView key, QByteArray &out) const
{
    requireKey(key);
    // An empty plaintext seals to exactly 28 bytes (12 nonce + 16 tag), so anything shorter cannot
    // be a box.
    if (box.size() < kNonceSize + kTagSize)
        throw CryptoError(QStringLiteral("sealed text is shorter than 28 bytes"));
    const auto *b = reinterpret_cast<const unsigned char *>(box.data());
    const qsizetype n = box.size() - kNonceSize - kTagSize;
    out.resize(n);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    EVP_CIPHER_CTX *ctx = threadContext(false);
    int len = 0;
    int finalLen = 0;
    // The expected tag must be set before DecryptFinal, which is the step that verifies it; any
    // step failing ends in the same error.
    if (EVP_DecryptInit_ex2(ctx, aes256gcm(), reinterpret_cast<const unsigned char *>(key.data()), b, nullptr) != 1
        || EVP_DecryptUpdate(ctx, o, &len, b + kNonceSize, int(n)) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                               const_cast<unsigned char *>(b + kNonceSize + n))
               != 1
        || EVP_DecryptFinal_ex(ctx, o + len, &finalLen) != 1) {
        // Clears output that was decrypted but not authenticated, so the caller never sees it.
        out.clear();
        throw CryptoError(QStringLiteral("sealed text does not open (wrong key or altered data)"));
    }
}

QByteArray CryptoService::keyBytes(const QString &sessionKey)
{
    // Session keys travel as Base64; this turns one into the 32 raw bytes, or throws.
    QByteArray key = decodeBase64(asciiBytes(sessionKey), "session key");
    requireKey(key);
    return key;
}

QString CryptoService::encryptString(const QString &plaintext, const QString &sessionKey) const
{
    const QByteArray key = keyBytes(sessionKey);
    QByteArray box;
    sealBytes(plaintext.toUtf8(), key, box);
    // The box, nonce and tag included, is returned as Base64 text.
    return QString::fromLatin1(base64::encode(box));
}

QString CryptoService::decryptString(const QString &sealed, const QString &sessionKey) const
{
    const QByteArray key = keyBytes(sessionKey);
    const QByteArray box = decodeBase64(asciiBytes(sealed), "sealed text");
    QByteArray plain;
    openBytes(box, key, plain);
    // Checked after authentication, because QString::fromUtf8 would otherwise silently replace
    // invalid sequences.
    if (!utf8::isValid(plain))
        throw CryptoError(QStringLiteral("opened text is not valid UTF-8"));
    return QString::fromUtf8(plain);
}

} // namespace orvanta
