// An AES key of 16, 24 or 32 bytes for the authenticated and stored-data ciphers; as a wrapping
// key it protects other packed keys.
#pragma once

#include "crypto/CryptoKey.h"

#include <cstdint>
#include <memory>

namespace rdencrypt {

class CryptoKeyAES : public CryptoKey {
public:
    static constexpr uint16_t kGeneratedKeyLength = 16;
    static constexpr uint16_t kRandomDataKeyLength = 32;

    // 16 fresh random bytes.
    explicit CryptoKeyAES(bool isWrappingKey);
    // The first 32 bytes of `randomData`, sharing its storage; throws (code 3) when it is shorter.
    CryptoKeyAES(bool isWrappingKey, const rdhelper::ByteBuffer& randomData);
    // A packed key of type 2; throws (code 3) on a bad header or a key length AES does not take.
    explicit CryptoKeyAES(const rdhelper::ByteBuffer& packed);

    rdhelper::ByteBuffer ExportFullKey() const override;
    rdhelper::ByteBuffer ExportEncryptionKey() const override { return {}; }

    uint16_t GetKeyLength() const { return m_keyLength; }
    const uint8_t* GetKeyBytes() const { return m_key.get(); }

private:
    uint16_t m_keyLength = 0;
    std::shared_ptr<uint8_t[]> m_key;
};

} // namespace rdencrypt
