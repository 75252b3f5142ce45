/*
 * Wraps OpenSSL AES-256-CBC for box values. The constructor checks the key, derives the key check,
 * fetches the cipher once and sets the key on one encrypt and one decrypt context. After that,
 * encrypt and decrypt only reset the IV on those contexts. An encrypted value is laid out as the
 * IV followed by the ciphertext, and any OpenSSL failure becomes an Error.
 */
#include "shared/services/box_cipher.h"

#include "shared/services/box_format.h"
#include "shared/services/errors.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

namespace orvanta {

namespace {
[[noreturn]] void cipherFailure(const char *what)
{
    throw Error(QStringLiteral("box cipher: %1").arg(QLatin1String(what)));
}
} // namespace

BoxCipher::BoxCipher(const QByteArray &key) : m_key(key)
{
    // Checked before any OpenSSL object exists, so a wrong size leaves nothing to free.
    if (key.size() != box::kStoreKeySize)
        throw Error(QStringLiteral("the store key must be exactly 32 bytes"));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(key.constData()), key.size(), digest);
    m_keyCheck = quint32(crc32(0, digest, sizeof digest));

    // The cipher is fetched once and each context keeps the key schedule; a frame only
    // resets the IV.
    m_cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    m_encrypt = EVP_CIPHER_CTX_new();
    m_decrypt = EVP_CIPHER_CTX_new();
    const auto *k = reinterpret_cast<const unsigned char *>(m_key.constData());
    if (!m_cipher || !m_encrypt || !m_decrypt || EVP_EncryptInit_ex(m_encrypt, m_cipher, nullptr, k, nullptr) != 1
        || EVP_DecryptInit_ex(m_decrypt, m_cipher, nullptr, k, nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the partly built objects are
        // freed here; the OpenSSL free functions accept null.
        EVP_CIPHER_CTX_free(m_encrypt);
        EVP_CIPHER_CTX_free(m_decrypt);
        EVP_CIPHER_free(m_cipher);
        cipherFailure("AES-256-CBC is not available");
    }
}

BoxCipher::~BoxCipher()
{
    EVP_CIPHER_CTX_free(m_encrypt);
    EVP_CIPHER_CTX_free(m_decrypt);
    EVP_CIPHER_free(m_cipher);
}

void BoxCipher::encrypt(const char *plain, qsizetype size, QByteArray &out) const
{
    const qsizetype start = out.size();
    // Leaves room for the IV, the plaintext and one full padding block, since PKCS#7 adds 1 to 16
    // bytes. For example, 20 plain bytes reserve 16+20+16 = 52 and end at 16+32 = 48.
    out.resize(start + box::kIvSize + size + box::kCipherBlock);
    auto *iv = reinterpret_cast<unsigned char *>(out.data() + start);
    if (RAND_bytes(iv, box::kIvSize) != 1)
        cipherFailure("no random bytes for the IV");
    unsigned char *dst = iv + box::kIvSize;
    int n1 = 0;
    int n2 = 0;
    // Null cipher and key keep the key schedule set in the constructor; only the new IV is
    // installed.
    if (EVP_EncryptInit_ex(m_encrypt, nullptr, nullptr, nullptr, iv) != 1
        || EVP_EncryptUpdate(m_encrypt, dst, &n1, reinterpret_cast<const unsigned char *>(plain), int(size)) != 1
        || EVP_EncryptFinal_ex(m_encrypt, dst + n1, &n2) != 1)
        cipherFailure("encryption failed");
    out.resize(start + box::kIvSize + n1 + n2);
}

void BoxCipher::decrypt(const char *data, qsizetype size, QByteArray &out) const
{
    const qsizetype body = size - box::kIvSize;
    // The ciphertext must be a non-empty multiple of the block. For example, 48 bytes give a
    // 32-byte body that passes, while 40 give 24, which is refused.
    if (body < box::kCipherBlock || body % box::kCipherBlock != 0)
        cipherFailure("encrypted value has a bad length");
    const auto *iv = reinterpret_cast<const unsigned char *>(data);
    // `out` only ever grows here; the extra block covers what the update step may write beyond the
    // body length.
    if (out.size() < body + box::kCipherBlock)
        out.resize(body + box::kCipherBlock);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int n1 = 0;
    int n2 = 0;
    if (EVP_DecryptInit_ex(m_decrypt, nullptr, nullptr, nullptr, iv) != 1
        || EVP_DecryptUpdate(m_decrypt, dst, &n1, iv + box::kIvSize, int(body)) != 1
        || EVP_DecryptFinal_ex(m_decrypt, dst + n1, &n2) != 1)
        cipherFailure("decryption failed (bad padding)");
    // Unlike encrypt, this overwrites `out` from index 0 instead of appending.
    out.resize(n1 + n2);
}

} // namespace orvanta
