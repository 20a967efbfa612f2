// A one-shot keyed MAC over a MAC key object: fed byte buffers, finished by the first GetDigest or
// Verify, after which input is ignored. Used by the HMAC-protected command and the login's
// public-key authentication.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace CryptoPP {
class MessageAuthenticationCode;
} // namespace CryptoPP

namespace rdencrypt {

class CryptoKey;

class CryptoMAC {
public:
    virtual ~CryptoMAC();
    CryptoMAC(const CryptoMAC&) = delete;
    CryptoMAC& operator=(const CryptoMAC&) = delete;

    void Update(const rdhelper::ByteBuffer& bytes);
    void Update(const rdhelper::ByteArrayTuple& bytes);
    // Finishes on the first call and keeps the tag.
    const rdhelper::ByteBuffer& GetDigest();
    // True when `expected` has the tag's length and bytes; compared in constant time.
    bool Verify(const rdhelper::ByteBuffer& expected);

protected:
    // Takes over `mac` and keys it; throws CryptoException (code 3) unless `key` is a MAC key of
    // a length the MAC accepts.
    CryptoMAC(std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac, const std::shared_ptr<CryptoKey>& key);

private:
    void Feed(const uint8_t* data, size_t length);

    std::unique_ptr<CryptoPP::MessageAuthenticationCode> m_mac;
    rdhelper::ByteBuffer m_tag;
};

// HMAC over SHA-512 with a key of any length, 64-byte tag.
class CryptoMAC_HMAC_SHA2_512 : public CryptoMAC {
public:
    static constexpr uint32_t kTagLength = 64;
    explicit CryptoMAC_HMAC_SHA2_512(const std::shared_ptr<CryptoKey>& key);
};

// HMAC-SHA-512 of one message in one call, keyed on the stack: the MAC objects key themselves
// byte by byte through virtual calls, which costs a signed token about a third of its time.
// Writes the 64-byte tag of `data` under `key` (of any length) to `tag`.
void HmacSha512(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, uint8_t* tag);

} // namespace rdencrypt
