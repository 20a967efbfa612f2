// AES in the authenticated modes CCM, EAX and GCM. Every message gets a fresh IV; the output is
// the IV's length (32-bit little-endian), the IV, the encrypted bytes and the full 16-byte tag.
// Made by CreateCipher for stored data and by the cipher factories of the secure connection.
#pragma once

#include "crypto/Cipher.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace CryptoPP {
class AuthenticatedSymmetricCipher;
class RandomNumberGenerator;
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

    // Puts a message's bytes, in order, into the stream it is given.
    using MessageWriter = std::function<void(std::streambuf&)>;
    // As Encrypt, for a message of `length` bytes that `write` hands over (a command record
    // serializing itself, say): it is sealed as it comes, without a plaintext copy. Throws
    // CryptoException (code 2) when `write` gives other than `length` bytes. With `ivSource` the
    // IV comes from that generator, for a caller that seals many messages, instead of a new pool.
    rdhelper::ByteBuffer EncryptMessage(uint32_t length, const MessageWriter& write,
                                        CryptoPP::RandomNumberGenerator* ivSource = nullptr);

    virtual std::string GetName() const = 0;
    virtual uint32_t GetIVLength() const = 0;
    // The tag length to subtract where the mode needs the data lengths before the data.
    virtual uint32_t GetTagLength() const { return 0; }

protected:
    // Run `use` on a fresh mode object of this cipher, one per message, made on the stack.
    using ModeUse = std::function<void(CryptoPP::AuthenticatedSymmetricCipher& mode)>;
    virtual void WithEncryption(const ModeUse& use) const = 0;
    virtual void WithDecryption(const ModeUse& use) const = 0;
    virtual rdhelper::ByteBuffer EncryptWithKey(const rdhelper::ByteBuffer& plaintext, const uint8_t* key,
                                                uint32_t keyLength);
    virtual rdhelper::ByteBuffer DecryptWithKey(const rdhelper::ByteBuffer& ciphertext, const uint8_t* key,
                                                uint32_t keyLength);
    // Fills the IV of one message with fresh random bytes; tests put known IVs here.
    virtual void DrawIV(uint8_t* iv, uint32_t length) const;

private:
    using ModeRunner = std::function<void(CryptoPP::AuthenticatedSymmetricCipher& mode, uint8_t* out, uint32_t length)>;
    // The output layout around `run`, which passes the `length` bytes of the message through the mode.
    rdhelper::ByteBuffer Seal(uint32_t length, const ModeRunner& run, const uint8_t* key, uint32_t keyLength,
                              CryptoPP::RandomNumberGenerator* ivSource);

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
    void WithEncryption(const ModeUse& use) const override;
    void WithDecryption(const ModeUse& use) const override;
};

class CipherAESEAX : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESEAX"; }
    uint32_t GetIVLength() const override { return 16; }

protected:
    void WithEncryption(const ModeUse& use) const override;
    void WithDecryption(const ModeUse& use) const override;
};

class CipherAESGCM : public CipherSymetricAuthenticatedBase {
public:
    using CipherSymetricAuthenticatedBase::CipherSymetricAuthenticatedBase;
    std::string GetName() const override { return "CipherAESGCM"; }
    uint32_t GetIVLength() const override { return 12; }
    uint32_t GetTagLength() const override { return 0; }

protected:
    // With the small (2 KB) multiplication tables: a fresh mode object is set up per message.
    void WithEncryption(const ModeUse& use) const override;
    void WithDecryption(const ModeUse& use) const override;
};

} // namespace rdencrypt
