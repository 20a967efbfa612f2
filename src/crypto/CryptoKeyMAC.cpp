#include "crypto/CryptoKeyMAC.h"

#include <cstring>

namespace rdencrypt {

CryptoKeyMAC::CryptoKeyMAC(const rdhelper::ByteBuffer& keyBytes) : CryptoKey(KeyTypeMAC, false), m_key(keyBytes, false)
{
}

CryptoKeyMAC::CryptoKeyMAC(PackedKeyTag, const rdhelper::ByteBuffer& packed) : CryptoKey(KeyTypeMAC, false)
{
    const uint32_t offset = ReadHeader(packed);
    m_key = rdhelper::ByteBuffer(packed.GetData().get() + offset, packed.GetLength() - offset);
}

rdhelper::ByteBuffer CryptoKeyMAC::ExportFullKey() const
{
    rdhelper::ByteBuffer packed(kHeaderSize + m_key.GetLength());
    WriteHeader(packed, m_key.GetLength(), false);
    if (!m_key.IsEmpty())
        std::memcpy(packed.GetData().get() + kHeaderSize, m_key.GetData().get(), m_key.GetLength());
    return packed;
}

} // namespace rdencrypt
