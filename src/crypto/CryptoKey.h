// Base of every key object of the cryptography layer, and the 8-byte little-endian header of the
// packed key form in which keys are stored and passed between processes. Keys never change after
// construction and are shared through std::shared_ptr<CryptoKey>.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>

namespace rdencrypt {

enum KeyType : uint16_t {
    KeyTypeRSA = 1,
    KeyTypeAES = 2,
    KeyTypePassword = 3,
    KeyTypeStoredDataLegacy = 4,
    KeyTypeStoredDataMaster = 5,
    KeyTypeMAC = 7,
};

class CryptoKey {
public:
    static constexpr uint32_t kHeaderSize = 8;
    static constexpr uint16_t kFlagWrappingKey = 0x1;
    static constexpr uint16_t kFlagDecryptionPart = 0x2;
    // Error code of every malformed or unsuitable key.
    static constexpr int32_t kErrorInvalidKey = 3;

    virtual ~CryptoKey() = default;
    CryptoKey(const CryptoKey&) = delete;
    CryptoKey& operator=(const CryptoKey&) = delete;

    // The packed key with its decryption part, and its public part only. The empty buffer means
    // that the key cannot be exported in that form.
    virtual rdhelper::ByteBuffer ExportFullKey() const = 0;
    virtual rdhelper::ByteBuffer ExportEncryptionKey() const = 0;

    uint32_t GetKeyType() const { return m_keyType; }
    bool IsWrappingKey() const { return m_isWrappingKey; }
    bool IsDecryptionKey() const { return m_isDecryptionKey; }

    // The type field of a packed key, nothing else checked. Throws (code 3) below 8 bytes.
    static uint16_t GetKeyType(const rdhelper::ByteBuffer& packed);

protected:
    CryptoKey(uint32_t keyType, bool isWrappingKey) : m_keyType(keyType), m_isWrappingKey(isWrappingKey) {}

    // Checks the header against the buffer's length and this key's type, takes both flags from it
    // and returns the offset of the payload. Throws CryptoException (code 3).
    uint32_t ReadHeader(const rdhelper::ByteBuffer& packed);
    // Writes the header at the start of `packed`, which holds at least 8 bytes.
    void WriteHeader(rdhelper::ByteBuffer& packed, uint32_t payloadLength, bool publicOnly) const;

    // For key kinds whose decryption part is missing (public keys, the master key).
    void SetDecryptionKey(bool value) { m_isDecryptionKey = value; }

private:
    bool m_isDecryptionKey = true;
    uint32_t m_keyType;
    bool m_isWrappingKey;
};

} // namespace rdencrypt
