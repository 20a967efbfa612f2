// RSA signatures over byte buffers: RSASSA-PSS with SHA-512, MGF1-SHA-512 and a 64-byte random
// salt. The certificates, the certification authority and the secure handshake make one per use
// over the RSA key they need; the key may be shared, signing and verifying only read it.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <memory>

namespace rdencrypt {

class CryptoKey;
class CryptoKeyRSA;

class SignatureRSA {
public:
    // Error codes of the failures of signing and verifying (not of a signature that does not match).
    static constexpr int32_t kErrorSigning = 13;
    static constexpr int32_t kErrorVerifying = 11;

    virtual ~SignatureRSA();
    SignatureRSA(const SignatureRSA&) = delete;
    SignatureRSA& operator=(const SignatureRSA&) = delete;

    // Signs the whole message (never a digest); needs the key's private part.
    virtual rdhelper::ByteBuffer Sign(const rdhelper::ByteBuffer& message) = 0;
    // False for a signature that does not match; throws only when the scheme cannot run.
    virtual bool Verify(const rdhelper::ByteBuffer& message, const rdhelper::ByteBuffer& signature) = 0;

protected:
    // Throws CryptoException (code 3) unless `key` is an RSA key object (type 1; the master key,
    // type 5, is refused).
    explicit SignatureRSA(std::shared_ptr<CryptoKey> key);

    std::shared_ptr<CryptoKeyRSA> m_key;
};

class SignatureRSA_SHA2_512 : public SignatureRSA {
public:
    explicit SignatureRSA_SHA2_512(std::shared_ptr<CryptoKey> key);

    // Throws CryptoException (code 13) when the key has no private part or the scheme fails, for
    // example for a modulus shorter than the 1034 bits that SHA-512 with a 64-byte salt needs.
    rdhelper::ByteBuffer Sign(const rdhelper::ByteBuffer& message) override;
    // Throws CryptoException (code 11) when the scheme fails, as for a modulus that is too short.
    bool Verify(const rdhelper::ByteBuffer& message, const rdhelper::ByteBuffer& signature) override;
};

} // namespace rdencrypt
