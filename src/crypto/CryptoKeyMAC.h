// The key bytes of an HMAC, of any length. The account information that the control centre
// passes between processes carries one in packed form.
#pragma once

#include "crypto/CryptoKey.h"

#include <cstdint>

namespace rdencrypt {

class CryptoKeyMAC : public CryptoKey {
public:
    // Selects the constructor that reads a packed key rather than raw bytes.
    struct PackedKeyTag {};
    static constexpr PackedKeyTag PackedKey{};

    // Copies the bytes; not a wrapping key.
    explicit CryptoKeyMAC(const rdhelper::ByteBuffer& keyBytes);
    // A packed key of type 7, flags taken from its header; throws (code 3) on a bad header.
    CryptoKeyMAC(PackedKeyTag, const rdhelper::ByteBuffer& packed);

    rdhelper::ByteBuffer ExportFullKey() const override;
    rdhelper::ByteBuffer ExportEncryptionKey() const override { return {}; }

    uint32_t GetKeyLength() const { return m_key.GetLength(); }
    const rdhelper::ByteBuffer& GetKeyBytes() const { return m_key; }

private:
    rdhelper::ByteBuffer m_key;
};

} // namespace rdencrypt
