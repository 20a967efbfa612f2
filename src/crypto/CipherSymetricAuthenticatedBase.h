// AES in the authenticated modes CCM, EAX and GCM. Every message gets a fresh IV; the output is
// the IV's length (32-bit little-endian), the IV, the encrypted bytes and the full 16-byte tag.
#pragma once

#include "crypto/Cipher.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CryptoPP {
class AuthenticatedSymmetricCipher;
} // namespace CryptoPP

namespace rdencrypt {

class CipherSymetricAuthenticatedBase : public Cipher {
public:
    static constexpr uint32_t kTagLength = 16;

    // Throws CryptoException (code 6) unless the key is an AES key object.
    explicit CipherSymetricAuthenticatedBase(std::shared_ptr<CryptoKey> key);

    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) override;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) override;

    virtual std::string GetName() const = 0;
    virtual uint32_t GetIVLength() const = 0;
    // The tag length to subtract where the mode needs the data lengths before the data.
    virtual uint32_t GetTagLength() const { return 0; }

protected:
    virtual std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryption() const = 0;
    virtual std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryption() const = 0;
    virtual rdhelper::ByteBuffer EncryptWithKey(const rdhelper::ByteBuffer& plaintext, const uint8_t* key,
                                                uint32_t keyLength);
    virtual rdhelper::ByteBuffer DecryptWithKey(const rdhelper::ByteBuffer& ciphertext, const uint8_t* key,
                                                uint32_t keyLength);

private:
    std::shared_ptr<CryptoKey> m_key;
};

class CipherAESCCM : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESCCM"; }
    uint32_t GetIVLength() const override { return 13; }
    uint32_t GetTagLength() const override { return kTagLength; }

protected:
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryption() const override;
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryption() const override;
};

class CipherAESEAX : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESEAX"; }
    uint32_t GetIVLength() const override { return 16; }

protected:
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryption() const override;
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryption() const override;
};

class CipherAESGCM : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESGCM"; }
    uint32_t GetIVLength() const override { return 12; }
    uint32_t GetTagLength() const override { return 0; }

protected:
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryption() const override;
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryption() const override;
};

} // namespace rdencrypt
