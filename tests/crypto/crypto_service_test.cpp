/*
 * Checks CryptoService against known-answer vectors and through round trips. It covers X25519 key
 * agreement, HKDF-SHA256 and the session key derived from it, the six-digit SAS code, AES-GCM
 * sealing and opening in one piece or in pieces, and the Base64 codec that accepts only canonical
 * text. Inputs are mostly written as hex through hex and compared as hex. Tables of bad inputs
 * must throw CryptoError or decode to nothing. Throughout, a sealed box is the nonce, then the
 * ciphertext, then the tag.
 */
#include "shared/services/base64.h"
#include "shared/services/crypto_service.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo in a vector shortens the
// bytes instead of failing here.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Padded standard Base64, the form public keys, session keys and sealed strings take here; 32
// bytes become 44 characters.
QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

} // namespace

TEST(CryptoX25519, Rfc7748Vectors)
{
    // Section 5.2: one scalar multiplication.
    EXPECT_EQ(CryptoService::x25519(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                    hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))
                  .toHex(),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // Section 5.2: the iterated test, 1 and 1000 rounds, starting from k = u = 9.
    QByteArray k = hex("0900000000000000000000000000000000000000000000000000000000000000");
    // Each round passes the previous k as the new u and the result as the new k, so after 1000
    // rounds k holds the iterated answer; the check inside the loop catches the first round.
    QByteArray u = k;
    for (int i = 1; i <= 1000; ++i) {
        const QByteArray next = CryptoService::x25519(k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(k.toHex(), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(k.toHex(), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(CryptoX25519, Rfc7748AliceAndBobAgree)
{
    CryptoService crypto;
    const KeyPair alice{hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                        hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")};
    const KeyPair bob{hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"),
                      hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")};
    const QByteArray expected = hex("4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
    // Each side combines its own private key with the other side's public key sent as Base64, and
    // both must reach the same 32-byte secret.
    EXPECT_EQ(crypto.sharedSecretBytes(alice, crypto.publicKeyBase64(bob)), expected);
    EXPECT_EQ(crypto.sharedSecretBytes(bob, crypto.publicKeyBase64(alice)), expected);
}

TEST(CryptoX25519, FreshPairsAgreeAndBadPeerKeysFail)
{
    CryptoService crypto;
    const KeyPair a = crypto.generateEphemeralKeyPair();
    const KeyPair b = crypto.generateEphemeralKeyPair();
    ASSERT_EQ(a.privateKey.size(), 32);
    ASSERT_EQ(a.publicKey.size(), 32);
    // 32 bytes make 11 groups of four Base64 characters, the last padded with one "=", so 44
    // characters.
    EXPECT_EQ(crypto.publicKeyBase64(a).size(), 44);
    const QByteArray ab = crypto.sharedSecretBytes(a, crypto.publicKeyBase64(b));
    EXPECT_EQ(ab, crypto.sharedSecretBytes(b, crypto.publicKeyBase64(a)));
    EXPECT_EQ(crypto.deriveSessionKey(ab), crypto.deriveSessionKey(crypto.sharedSecretBytes(b, crypto.publicKeyBase64(a))));

    // Each bad peer key must throw instead of giving a secret; the lengths 31 and 33 sit on either
    // side of the 32-byte key size.
    const QString rows[] = {
        b64(QByteArray(32, '\0')),              // the all-zero point has no shared secret
        b64(QByteArray(31, 'x')),               // short
        b64(QByteArray(33, 'x')),               // long
        QStringLiteral("not base64 at all!!"),  // not Base64
        QString(),                               // empty
    };
    for (const QString &peer : rows) {
        SCOPED_TRACE(peer.toStdString());
        EXPECT_THROW(crypto.sharedSecretBytes(a, peer), CryptoError);
    }
}

TEST(CryptoHkdf, Rfc5869TestCase1)
{
    // 22 bytes of key material, a 13-byte salt and 10 bytes of info, asking 42 bytes: two 32-byte
    // HMAC blocks, the second cut to 10 bytes.
    const QByteArray okm = CryptoService::hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                                                     hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(okm.toHex(), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(CryptoHkdf, SessionKeyUsesEmptySaltAndProtocolInfo)
{
    CryptoService crypto;
    const QByteArray secret = hex("4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
    // The session key is 32 bytes of HKDF over the shared secret with no salt and the fixed info
    // text; deriveSessionKey returns it as Base64.
    const QByteArray expected = CryptoService::hkdfSha256(secret, {}, "orvanta-session-key-v1", 32);
    // An empty salt is the same as a hash-length block of zeros (RFC 5869 2.2).
    EXPECT_EQ(expected, CryptoService::hkdfSha256(secret, QByteArray(32, '\0'), "orvanta-session-key-v1", 32));
    EXPECT_EQ(crypto.deriveSessionKey(secret), b64(expected));
    // A secret that is not 32 bytes long is refused.
    EXPECT_THROW(crypto.deriveSessionKey(QByteArray(31, 'x')), CryptoError);
}

TEST(CryptoSas, SameFromBothSidesAndEitherOrder)
{
    CryptoService crypto;
    const KeyPair a = crypto.generateEphemeralKeyPair();
    const KeyPair b = crypto.generateEphemeralKeyPair();
    const QString pa = crypto.publicKeyBase64(a), pb = crypto.publicKeyBase64(b);
    // Each side passes its own public key first; getting equal codes with the arguments swapped
    // shows the two keys are put in order before hashing.
    const QString fromA = crypto.deriveSasCode(crypto.sharedSecretBytes(a, pb), pa, pb);
    const QString fromB = crypto.deriveSasCode(crypto.sharedSecretBytes(b, pa), pb, pa);
    EXPECT_EQ(fromA, fromB);
    EXPECT_EQ(fromA.size(), 6);
}

TEST(CryptoSas, FixtureMatchesTheRuleAndKeepsLeadingZeros)
{
    CryptoService crypto;
    // Search a secret whose code begins with "0" (one in ten does), then check every step by hand.
    const QString pa = b64(hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    const QString pb = b64(hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    int found = 0;
    // Secrets differ only in their first two bytes, which hold i low byte first; the loop stops
    // after three leading-zero codes or 2000 tries.
    for (int i = 0; i < 2000 && found < 3; ++i) {
        QByteArray secret(32, '\0');
        secret[0] = char(i & 0xFF);
        secret[1] = char(i >> 8);
        const QString code = crypto.deriveSasCode(secret, pb, pa);
        // The rule restated by hand: SHA-256 over the smaller key, "|", the larger key and then
        // the secret. The first four digest bytes are read big-endian with the top bit cleared,
        // taken modulo 1000000 and zero-padded to six digits, so n = 2000042 gives "000042".
        const QByteArray digest =
            QCryptographicHash::hash((qMin(pa, pb) + u'|' + qMax(pa, pb)).toUtf8() + secret, QCryptographicHash::Sha256);
        const quint32 n = (quint32(uchar(digest[0])) << 24 | quint32(uchar(digest[1])) << 16
                           | quint32(uchar(digest[2])) << 8 | uchar(digest[3]))
                          & 0x7FFFFFFF;
        ASSERT_EQ(code, QString::number(n % 1000000).rightJustified(6, u'0'));
        ASSERT_EQ(code.size(), 6);
        // A remainder below 100000 has at most five digits, so only the padding can supply the
        // leading zero checked here.
        if (n % 1000000 < 100000) {
            EXPECT_TRUE(code.startsWith(u'0'));
            ++found;
        }
    }
    EXPECT_GT(found, 0);
}

TEST(CryptoSeal, GcmKnownAnswers)
{
    // AES-256 test cases 13, 14 and 15 from McGrew and Viega, "The Galois/Counter Mode of Operation".
    struct Row {
        const char *key, *nonce, *plain, *cipher, *tag;
    } rows[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    CryptoService crypto;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cipher);
        QByteArray box;
        // With a fixed nonce the box must equal the nonce, ciphertext and tag joined, which is the
        // layout openBytes reads back below.
        CryptoService::sealBytesWithNonce(hex(row.plain), hex(row.key), hex(row.nonce), box);
        EXPECT_EQ(box.toHex(), QByteArray(row.nonce) + row.cipher + row.tag);
        // The same text in pieces, split anywhere (empty pieces included), seals to the same box.
        const QByteArray text = hex(row.plain);
        const qsizetype n = text.size();
        // Each pair is clamped to 0..n with from not past to, giving three views that cover the
        // text exactly. With n = 0 every piece is empty; {5, n} on a 16-byte text gives pieces of
        // 5, 11 and 0 bytes.
        for (const auto &[a, b] : {std::pair<qsizetype, qsizetype>{0, 0}, {1, 17}, {n / 2, n / 2}, {5, n}, {n, n}}) {
            const qsizetype from = qMin(a, n);
            const qsizetype to = qMin(qMax(b, from), n);
            const QByteArrayView pieces[] = {QByteArrayView(text).first(from), QByteArrayView(text).sliced(from, to - from),
                                             QByteArrayView(text).sliced(to)};
            QByteArray pieceBox;
            CryptoService::sealPiecesWithNonce(pieces, hex(row.key), hex(row.nonce), pieceBox);
            EXPECT_EQ(pieceBox, box) << from << " " << to;
        }
        QByteArray plain;
        crypto.openBytes(box, hex(row.key), plain);
        EXPECT_EQ(plain, hex(row.plain));
    }
}

TEST(CryptoSeal, RoundTripFreshNoncesAndSizes)
{
    CryptoService crypto;
    const QString key = crypto.generateSessionKey();
    EXPECT_EQ(key.size(), 44);
    // The key is Base64 of 32 random bytes, and two calls give different keys.
    EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
    EXPECT_NE(key, crypto.generateSessionKey());

    const QString text = QStringLiteral("クリップボード 📋 text");
    const QString one = crypto.encryptString(text, key);
    const QString two = crypto.encryptString(text, key);
    // Each seal takes a fresh nonce, so the same text under the same key seals differently, yet
    // both open.
    EXPECT_NE(one, two);
    EXPECT_EQ(crypto.decryptString(one, key), text);
    EXPECT_EQ(crypto.decryptString(two, key), text);

    const QString empty = crypto.encryptString(QString(), key);
    // An empty text seals to a 12-byte nonce and a 16-byte tag, 28 bytes, which Base64 writes as
    // 40 characters.
    EXPECT_EQ(empty.size(), 40);
    EXPECT_EQ(crypto.decryptString(empty, key), QString());
}

TEST(CryptoSeal, DamagedOrForeignTextsFailToOpen)
{
    CryptoService crypto;
    const QString key = crypto.generateSessionKey();
    const QString sealed = crypto.encryptString(QStringLiteral("hello"), key);
    const QByteArray box = QByteArray::fromBase64(sealed.toLatin1());

    // Every single-bit flip of nonce, ciphertext or tag.
    for (qsizetype byte = 0; byte < box.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = box;
            // Flips one bit at a time, so every byte of nonce, ciphertext and tag is shown to
            // break authentication.
            damaged[byte] = char(damaged[byte] ^ (1 << bit));
            SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
            EXPECT_THROW(crypto.decryptString(b64(damaged), key), CryptoError);
        }
    }

    // Malformed UTF-8 inside a valid box.
    QByteArray badUtf8Box;
    crypto.sealBytes("\xC3\x28", CryptoService::keyBytes(key), badUtf8Box);

    // Rows cover a wrong key and keys that are not 32 bytes or not Base64. They also cover a
    // 27-byte box, one short of the 28 that nonce and tag alone take, and Base64 that is not
    // canonical.
    struct Row {
        const char *name;
        QString sealed, key;
    } rows[] = {
        {"another key", sealed, crypto.generateSessionKey()},
        {"key of 31 bytes", sealed, b64(QByteArray(31, 'k'))},
        {"key not Base64", sealed, QStringLiteral("?") + key.mid(1)},
        {"27 bytes", b64(box.left(27)), key},
        {"empty", QString(), key},
        {"character outside the alphabet", sealed.left(4) + u'-' + sealed.mid(5), key},
        {"missing padding", sealed.chopped(1), key},
        {"padding in the middle", u'=' + sealed.mid(1), key},
        {"white space", sealed.left(8) + u' ' + sealed.mid(8), key},
        {"malformed UTF-8", b64(badUtf8Box), key},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(crypto.decryptString(row.sealed, row.key), CryptoError);
    }
}

TEST(CryptoBase64, EncodesLikeQtAndDecodesOnlyCanonicalText)
{
    QByteArray data;
    for (int n = 0; n < 70; ++n) {
        SCOPED_TRACE(n);
        // Lengths 0 to 69 cover every remainder modulo three, each compared with Qt's own encoder
        // and decoded back.
        EXPECT_EQ(base64::encode(data), data.toBase64());
        EXPECT_EQ(base64::decode(data.toBase64()), data);
        data.append(char(n * 37 + 11));
    }
    // Each text must be refused: missing or extra padding, padding whose unused bits are not zero
    // such as "QR==", a newline, a space, "=" in the middle and a byte above 0x7F.
    const char *refused[] = {"QQ", "QQ=", "QR==", "QUF=", "Q===", "====", "QUFB\n", "QU=B", "QUFB QUFB", "QUF\x80"};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64::decode(QByteArrayView(text)).has_value());
    }
    // Empty text decodes to an empty array, not to no value.
    EXPECT_EQ(base64::decode(""), QByteArray());
    // Long inputs run the vector code: every length near its block sizes, and a bad character
    // at every position of a long text.
    QByteArray big;
    for (int n = 0; n < 300; ++n)
        big.append(char(n * 131 + 7));
    for (int n = 200; n < 300; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(base64::encode(big.left(n)), big.left(n).toBase64());
        ASSERT_EQ(base64::decode(big.left(n).toBase64()), big.left(n));
    }
    const QByteArray text = big.toBase64();
    for (qsizetype at = 0; at < text.size(); ++at) {
        for (char bad : {'-', '_', '=', '\x80', '\0', ' '}) {
            QByteArray damaged = text;
            damaged[at] = bad;
            // "=" in either of the last two places may still form valid padding, so those cases
            // are left unchecked.
            const bool canonicalPad = bad == '=' && at >= text.size() - 2;
            if (!canonicalPad)
                ASSERT_FALSE(base64::decode(damaged).has_value()) << at << " " << int(bad);
        }
    }
    // Padding is accepted where it belongs: one byte ends in "==", two bytes end in one "=".
    EXPECT_EQ(base64::decode("QQ=="), QByteArray("A"));
    EXPECT_EQ(base64::decode("QUE="), QByteArray("AA"));
}
