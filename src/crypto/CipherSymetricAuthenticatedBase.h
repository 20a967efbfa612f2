// AES in the authenticated modes CCM, EAX and GCM. Every message gets a fresh IV; the output is
// the IV's length (32-bit little-endian), the IV, the encrypted bytes and the full 16-byte tag.
// Made by CreateCipher for stored data and by the cipher factories of the secure connection.
#pragma once

#include "crypto/Cipher.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CryptoPP {
class AuthenticatedSymmetricCipher;
} // namespace CryptoPP

namespace rdencrypt {

class CryptoKeyAES;

class CipherSymetricAuthenticatedBase : public Cipher {
public:
    static constexpr uint32_t kTagLength = 16;
    static constexpr uint32_t kLengthWordSize = 4;
    // Error codes: input too short for the layout, a library error (bad key, IV or data length),
    // and a tag that does not verify.
    static constexpr int32_t kErrorBadInput = 2;
    static constexpr int32_t kErrorCipher = 6;
    static constexpr int32_t kErrorVerification = 11;

    // Throws CryptoException (code 6) unless the key is an AES key object.
    explicit CipherSymetricAuthenticatedBase(std::shared_ptr<CryptoKey> key);
    ~CipherSymetricAuthenticatedBase() override;

    // The empty buffer encrypts and decrypts to the empty buffer. Decrypt returns nothing but the
    // whole plaintext: any failure throws CryptoException.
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
    // Fills the IV of one message with fresh random bytes; tests put known IVs here.
    virtual void DrawIV(uint8_t* iv, uint32_t length) const;

private:
    std::shared_ptr<CryptoKeyAES> m_key;
};

class CipherAESCCM : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESCCM"; }
    // 13 bytes leave CCM a 2-byte length field: at most 65535 bytes per message.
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
    // With the small (2 KB) multiplication tables: a fresh mode object is set up per message.
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateEncryption() const override;
    std::shared_ptr<CryptoPP::AuthenticatedSymmetricCipher> CreateDecryption() const override;
};

} // namespace rdencrypt
