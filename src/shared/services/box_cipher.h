#pragma once

#include <QByteArray>

#include <memory>

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace orvanta {

// AES-256-CBC with PKCS#7 padding under the 32-byte store key, shared by the encrypted boxes.
// Keeps one cipher context that every call reuses, so it belongs to one thread (the event
// loop's) and must outlive the boxes that use it.
class BoxCipher {
public:
    // Fails (Error) when `key` is not exactly 32 bytes.
    explicit BoxCipher(const QByteArray &key);
    ~BoxCipher();
    BoxCipher(const BoxCipher &) = delete;
    BoxCipher &operator=(const BoxCipher &) = delete;

    // CRC-32 of the SHA-256 digest of the key: the start value of every frame check.
    quint32 keyCheck() const { return m_keyCheck; }

    // Appends a fresh random IV and the ciphertext of `plain` to `out`.
    void encrypt(const char *plain, qsizetype size, QByteArray &out) const;
    // Decrypts IV + ciphertext into `out` (resized to the plaintext); fails (Error) on bad
    // length or padding.
    void decrypt(const char *data, qsizetype size, QByteArray &out) const;

private:
    QByteArray m_key;
    quint32 m_keyCheck = 0;
    evp_cipher_st *m_cipher = nullptr;
    evp_cipher_ctx_st *m_encrypt = nullptr;
    evp_cipher_ctx_st *m_decrypt = nullptr;
};

} // namespace orvanta
