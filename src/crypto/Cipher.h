// The cipher interface of the cryptography layer: one key, a byte buffer in, a new byte buffer
// out. No output names its key or its algorithm; the caller keeps both beside what it stores.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <memory>

namespace rdencrypt {

class CryptoKey;

// The mode chosen for a key of the AES kind; the other key kinds have one cipher each.
enum BlockCipherMode : uint32_t {
    BlockCipherModeCBC = 1,
    BlockCipherModeCCM = 2,
    BlockCipherModeEAX = 3,
    BlockCipherModeGCM = 4,
};

class Cipher {
public:
    virtual ~Cipher() = default;
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    virtual rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) = 0;
    virtual rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) = 0;

protected:
    Cipher() = default;
};

// The cipher that fits the key's kind (and, for AES keys, the mode). Throws CryptoException
// (code 3) for an unknown key kind or mode.
std::shared_ptr<Cipher> CreateCipher(const std::shared_ptr<CryptoKey>& key, uint32_t mode);

} // namespace rdencrypt
