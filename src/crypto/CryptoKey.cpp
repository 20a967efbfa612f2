/*
 * Reads and writes the header in front of packed keys: four 16-bit fields holding header size,
 * payload length, flags and key type, at offsets 0, 2, 4 and 6. Key classes call ReadHeader while
 * constructing and WriteHeader while exporting.
 */
#include "crypto/CryptoKey.h"

#include "core/CException.h"

namespace rdencrypt {

namespace {

// The low byte comes first: the bytes 0x28 0x00 give 40.
uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void StoreU16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

const uint8_t* CheckedHeader(const rdhelper::ByteBuffer& packed)
{
    if (packed.GetLength() < CryptoKey::kHeaderSize)
        throw CryptoException("StoredDataKey::GetKeyType: invalid key (no header)", CryptoKey::kErrorInvalidKey);
    return packed.GetData().get();
}

} // namespace

uint16_t CryptoKey::GetKeyType(const rdhelper::ByteBuffer& packed)
{
    return LoadU16(CheckedHeader(packed) + 6);
}

uint32_t CryptoKey::ReadHeader(const rdhelper::ByteBuffer& packed)
{
    const uint8_t* header = CheckedHeader(packed);
    const uint32_t headerSize = LoadU16(header);
    const uint32_t payloadLength = LoadU16(header + 2);
    // An 8-byte header and a 32-byte payload need exactly 40 bytes. Requiring equality refuses cut
    // or extended buffers and keeps the returned offset within the buffer.
    if (headerSize + payloadLength != packed.GetLength())
        throw CryptoException("StoredDataKey::GetKeyType: invalid key (header missmatch)", kErrorInvalidKey);
    if (LoadU16(header + 6) != m_keyType)
        throw CryptoException("StoredDataKey::GetKeyType: invalid keytype", kErrorInvalidKey);
    // The flags are taken over only after all checks, so a refused header changes nothing.
    const uint16_t flags = LoadU16(header + 4);
    m_isDecryptionKey = (flags & kFlagDecryptionPart) != 0;
    m_isWrappingKey = (flags & kFlagWrappingKey) != 0;
    return headerSize;
}

void CryptoKey::WriteHeader(rdhelper::ByteBuffer& packed, uint32_t payloadLength, bool publicOnly) const
{
    uint8_t* header = packed.GetData().get();
    uint16_t flags = 0;
    if (m_isWrappingKey)
        flags |= kFlagWrappingKey;
    // A public-only export drops this flag, so the key reads back as one without its decryption
    // part.
    if (m_isDecryptionKey && !publicOnly)
        flags |= kFlagDecryptionPart;
    StoreU16(header, kHeaderSize);
    StoreU16(header + 2, payloadLength >= 0x10000 ? 0 : payloadLength);
    StoreU16(header + 4, flags);
    StoreU16(header + 6, m_keyType);
}

} // namespace rdencrypt
