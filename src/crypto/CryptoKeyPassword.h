// A wrapping key made from a password: only the SHA-512 digest of the password's UTF-8 bytes is
// kept, and keys for the password cipher are derived from it with PBKDF2-HMAC-SHA-512. It never
// leaves the process, so both exports are empty.
#pragma once

#include "crypto/CryptoKey.h"

#include <cstdint>
#include <string>

namespace rdencrypt {

class CryptoKeyPassword : public CryptoKey {
public:
    static constexpr uint16_t kDigestLength = 64;

    // The text up to its first NUL. Throws CryptoException (code 2) when it cannot be converted to
    // UTF-8, so that no two unconvertible passwords share the empty password's key.
    explicit CryptoKeyPassword(const std::wstring& password);
    ~CryptoKeyPassword() override;

    // `keyLength` bytes of PBKDF2 with HMAC-SHA-512; an iteration count of 0 counts as 1. Throws
    // (code 2) for a key length of 0.
    rdhelper::ByteBuffer DeriveKey(const rdhelper::ByteBuffer& salt, uint32_t keyLength, uint32_t iterations) const;

    rdhelper::ByteBuffer ExportFullKey() const override { return {}; }
    rdhelper::ByteBuffer ExportEncryptionKey() const override { return {}; }

    uint16_t GetKeyLength() const { return kDigestLength; }

private:
    uint8_t m_digest[kDigestLength];
};

} // namespace rdencrypt
