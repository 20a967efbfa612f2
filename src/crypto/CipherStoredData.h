// The ciphers of stored data besides the authenticated AES modes: AES-CBC with a fresh IV in front,
// the password cipher (PBKDF2 header and salt in front of the AES-CBC form), RSA-OAEP in blocks of
// the modulus length, and the legacy zero-padded AES-CBC form with the stored-bytes IV.
#pragma once

#include "crypto/Cipher.h"

#include <cstdint>
#include <memory>

namespace rdencrypt {

class CryptoKeyAES;
class CryptoKeyPassword;
class CryptoKeyRSA;
class StoredDataKeyLegacy;

class CipherAESCBC : public Cipher {
public:
    // Throws CryptoException (code 6) unless the key is an AES key object.
    explicit CipherAESCBC(std::shared_ptr<CryptoKey> key);

    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) override;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) override;

    // The AES-CBC form under raw key bytes (16, 24 or 32 of them). Decrypting throws CryptoException
    // (code 2) for a bad cipher text; a key length AES refuses fails in the library with its own
    // exception.
    virtual rdhelper::ByteBuffer EncryptWithKey(const rdhelper::ByteBuffer& plaintext,
                                                const rdhelper::ByteBuffer& key);
    virtual rdhelper::ByteBuffer DecryptWithKey(const rdhelper::ByteBuffer& ciphertext,
                                                const rdhelper::ByteBuffer& key);

protected:
    // For the password cipher, which derives a key per message and leaves this one empty.
    struct NoKeyCheck {};
    explicit CipherAESCBC(NoKeyCheck) {}

private:
    std::shared_ptr<CryptoKeyAES> m_key;
};

class CipherPassword : public CipherAESCBC {
public:
    // Throws CryptoException (code 6) unless the key is a password key object.
    explicit CipherPassword(std::shared_ptr<CryptoKey> key);

    // Decrypting reads the derivation's parameters from the header and throws CryptoException
    // (code 2) for a bad cipher text.

    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) override;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) override;

private:
    std::shared_ptr<CryptoKeyPassword> m_passwordKey;
};

class CipherRSA : public Cipher {
public:
    // Takes RSA key objects and the master key; throws CryptoException (code 6) for the others.
    explicit CipherRSA(std::shared_ptr<CryptoKey> key);

    // Decrypting needs the decryption part (code 3) and throws CryptoException (code 2) for a bad
    // cipher text. Both throw (code 3) for a modulus too short to hold one padded piece.

    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) override;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) override;

private:
    std::shared_ptr<CryptoKeyRSA> m_key;
};

class StoredDataCipherLegacy : public Cipher {
public:
    // Throws CryptoException (code 6) unless the key is a legacy key object.
    explicit StoredDataCipherLegacy(std::shared_ptr<CryptoKey> key);

    // The zero padding stays on the decrypted bytes; a length that is not a multiple of 16 throws
    // CryptoException (code 2).

    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& plaintext) override;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& ciphertext) override;

private:
    std::shared_ptr<StoredDataKeyLegacy> m_key;
};

} // namespace rdencrypt
