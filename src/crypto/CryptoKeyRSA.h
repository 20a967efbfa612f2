// An RSA key pair, or an RSA public key, for the signatures, the RSA cipher and the certificates.
// Packed, the numbers n, e and (in the full form) d follow an inner header of their lengths; the
// primes are recovered from them on import.
#pragma once

#include "crypto/CryptoKey.h"

#include <cstdint>
#include <memory>

namespace CryptoPP {
class InvertibleRSAFunction;
class RSAFunction;
} // namespace CryptoPP

namespace rdencrypt {

class CryptoKeyRSA : public CryptoKey {
public:
    static constexpr unsigned kModulusBits = 2048;
    static constexpr uint32_t kInnerHeaderSize = 8;
    // The largest numbers a packed key may carry: this product makes 2048-bit keys with exponent 17
    // and 1024-bit master keys with 65537.
    static constexpr unsigned kMaxModulusBits = 16384;
    static constexpr unsigned kMaxPublicExponentBits = 64;

    // Generates a 2048-bit key pair (public exponent 17) until it passes full validation.
    explicit CryptoKeyRSA(bool isWrappingKey);
    // A packed key of type 1, with or without its private part. Throws CryptoException (code 3)
    // on a bad header or lengths, or numbers that do not make a valid key.
    explicit CryptoKeyRSA(const rdhelper::ByteBuffer& packed);
    ~CryptoKeyRSA() override;

    rdhelper::ByteBuffer ExportFullKey() const override { return PackKey(true); }
    rdhelper::ByteBuffer ExportEncryptionKey() const override { return PackKey(false); }

    // Null without the decryption part.
    const std::shared_ptr<CryptoPP::InvertibleRSAFunction>& GetPrivateKey() const { return m_privateKey; }
    const std::shared_ptr<CryptoPP::RSAFunction>& GetPublicKey() const { return m_publicKey; }

protected:
    // Empty key objects of `keyType`, for derived kinds that fill them in themselves.
    CryptoKeyRSA(uint32_t keyType, bool isWrappingKey);

    rdhelper::ByteBuffer PackKey(bool includePrivate) const;
    void UnpackKey(const uint8_t* payload, uint32_t length);

    std::shared_ptr<CryptoPP::InvertibleRSAFunction> m_privateKey;
    std::shared_ptr<CryptoPP::RSAFunction> m_publicKey;
};

} // namespace rdencrypt
