/*
 * Builds AES keys from fresh random bytes, from supplied random data or from the packed form, and
 * packs them again. Whichever way a key is made, m_key and m_keyLength are set together.
 */
#include "crypto/CryptoKeyAES.h"

#include "core/CException.h"
#include "crypto/RandomBytes.h"

#include <cstring>
#include <string>

namespace rdencrypt {

CryptoKeyAES::CryptoKeyAES(bool isWrappingKey) : CryptoKey(KeyTypeAES, isWrappingKey)
{
    rdhelper::ByteArrayTuple bytes = CreateRandomBytes(kGeneratedKeyLength);
    m_keyLength = kGeneratedKeyLength;
    m_key = std::move(bytes.data);
}

CryptoKeyAES::CryptoKeyAES(bool isWrappingKey, const rdhelper::ByteBuffer& randomData)
    : CryptoKey(KeyTypeAES, isWrappingKey)
{
    if (randomData.GetLength() < kRandomDataKeyLength)
        throw CryptoException("StoredDataKeyAES: randomData too short for AES Key: " +
                                  std::to_string(randomData.GetLength()) + " (needs at least 32)",
                              kErrorInvalidKey);
    // Longer input is accepted, but the length stays fixed, so surplus bytes are not part of the
    // key.
    m_keyLength = kRandomDataKeyLength;
    m_key = randomData.GetData();
}

// The false is provisional: ReadHeader replaces the wrapping flag with the one stored in the
// header.
CryptoKeyAES::CryptoKeyAES(const rdhelper::ByteBuffer& packed) : CryptoKey(KeyTypeAES, false)
{
    const uint32_t offset = ReadHeader(packed);
    // ReadHeader has matched the header to the buffer's length, so this cannot wrap: 40 bytes with
    // offset 8 leave a 32-byte key.
    const uint32_t length = packed.GetLength() - offset;
    if (length != 16 && length != 24 && length != 32)
        throw CryptoException("StoredDataKeyAES: Invalid Keylength for AES Key: " + std::to_string(length),
                              kErrorInvalidKey);
    m_keyLength = static_cast<uint16_t>(length);
    m_key = std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(m_key.get(), packed.GetData().get() + offset, length);
}

rdhelper::ByteBuffer CryptoKeyAES::ExportFullKey() const
{
    rdhelper::ByteBuffer packed(kHeaderSize + m_keyLength);
    // Passing false for publicOnly keeps the decryption flag, as the payload is the whole secret
    // key.
    WriteHeader(packed, m_keyLength, false);
    std::memcpy(packed.GetData().get() + kHeaderSize, m_key.get(), m_keyLength);
    return packed;
}

} // namespace rdencrypt
