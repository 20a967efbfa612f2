#include "crypto/CipherStoredData.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "crypto/StoredBytesAES.h"
#include "crypto/StoredBytesKey.h"
#include "crypto/StoredDataKeys.h"

#include <cryptopp/misc.h>
#include <cryptopp/oaep.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <boost/format.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

namespace rdencrypt {

namespace {

using rdhelper::ByteBuffer;

constexpr int32_t kErrorBadInput = 2;
constexpr int32_t kErrorInvalidKey = 3;
constexpr int32_t kErrorWrongKeyType = 6;

constexpr uint16_t kPasswordHeaderSize = 8;
constexpr uint16_t kPasswordIterations = 2048;
constexpr uint16_t kPasswordKeyLength = 16;
constexpr uint16_t kPasswordSaltLength = 16;

ByteBuffer FromTuple(const rdhelper::ByteArrayTuple& tuple) { return ByteBuffer(tuple.data, tuple.length, true); }

uint16_t ReadU16(const uint8_t* p) { return rdhelper::ReadLittleEndian<uint16_t>(p); }
void WriteU16(uint8_t* p, uint16_t value) { rdhelper::WriteLittleEndian(p, value); }

bool IsAesKeyLength(uint32_t length) { return length == 16 || length == 24 || length == 32; }

// Wipes a copy of key bytes when it goes out of scope, also on a failure.
struct WipeOnExit {
    ByteBuffer& buffer;
    ~WipeOnExit()
    {
        if (buffer.GetData())
            CryptoPP::SecureWipeBuffer(buffer.GetData().get(), buffer.GetLength());
    }
};

template <class Key>
std::shared_ptr<Key> KeyOfKind(const std::shared_ptr<CryptoKey>& key, const char* text)
{
    auto typed = std::dynamic_pointer_cast<Key>(key);
    if (!typed)
        throw CryptoException(text, kErrorWrongKeyType);
    return typed;
}

} // namespace

// AES-CBC

CipherAESCBC::CipherAESCBC(std::shared_ptr<CryptoKey> key)
    : m_key(KeyOfKind<CryptoKeyAES>(key, "StoredDataCipherAES: Non AES key in AES crypto"))
{
}

ByteBuffer CipherAESCBC::Encrypt(const ByteBuffer& plaintext)
{
    ByteBuffer key(m_key->GetKeyBytes(), m_key->GetKeyLength());
    const WipeOnExit wipe{key};
    return EncryptWithKey(plaintext, key);
}

ByteBuffer CipherAESCBC::Decrypt(const ByteBuffer& ciphertext)
{
    ByteBuffer key(m_key->GetKeyBytes(), m_key->GetKeyLength());
    const WipeOnExit wipe{key};
    return DecryptWithKey(ciphertext, key);
}

ByteBuffer CipherAESCBC::EncryptWithKey(const ByteBuffer& plaintext, const ByteBuffer& key)
{
    try {
        return FromTuple(rdhelper::EncryptRandomIvCbc(plaintext.GetData().get(), plaintext.GetLength(),
                                                      key.GetData().get(), key.GetLength()));
    } catch (const std::length_error&) {
        throw CryptoException("StoredDataCipherAES: plaintext too long", kErrorBadInput);
    }
}

ByteBuffer CipherAESCBC::DecryptWithKey(const ByteBuffer& ciphertext, const ByteBuffer& key)
{
    const uint32_t length = ciphertext.GetLength();
    switch (rdhelper::CheckRandomIvCbcLength(length)) {
    case rdhelper::RandomIvCbcLength::Empty:
        return {};
    case rdhelper::RandomIvCbcLength::TooShort:
        throw CryptoException("StoredDataCipherAES: Invalid Ciphertext, ciphertext too short", kErrorBadInput);
    case rdhelper::RandomIvCbcLength::NotBlockMultiple:
        throw CryptoException(
            (boost::format("StoredDataCipherAES: Invalid Ciphertext length, not multiple of blocksize : %1%") % length)
                .str(),
            kErrorBadInput);
    case rdhelper::RandomIvCbcLength::Valid:
        break;
    }
    try {
        return FromTuple(
            rdhelper::DecryptRandomIvCbc(ciphertext.GetData().get(), length, key.GetData().get(), key.GetLength()));
    } catch (const CryptoPP::InvalidKeyLength&) {
        throw;
    } catch (const CryptoPP::Exception& error) {
        throw CryptoException("StoredDataCipherAES: Invalid Ciphertext, error: \"" + error.GetWhat() + "\"",
                              kErrorBadInput);
    }
}

// Password

CipherPassword::CipherPassword(std::shared_ptr<CryptoKey> key)
    : CipherAESCBC(NoKeyCheck{}),
      m_passwordKey(KeyOfKind<CryptoKeyPassword>(key, "StoredDataCipherPassword: Non Password key in Password crypto"))
{
}

ByteBuffer CipherPassword::Encrypt(const ByteBuffer& plaintext)
{
    ByteBuffer salt(kPasswordSaltLength);
    rdhelper::RDAutoSeededRandomPool pool;
    pool.GenerateBlock(salt.GetData().get(), salt.GetLength());
    ByteBuffer key = m_passwordKey->DeriveKey(salt, kPasswordKeyLength, kPasswordIterations);
    const WipeOnExit wipe{key};
    const ByteBuffer body = EncryptWithKey(plaintext, key);

    const uint32_t front = kPasswordHeaderSize + kPasswordSaltLength;
    ByteBuffer result(front + body.GetLength());
    uint8_t* out = result.GetData().get();
    WriteU16(out, kPasswordHeaderSize);
    WriteU16(out + 2, kPasswordIterations);
    WriteU16(out + 4, kPasswordKeyLength);
    WriteU16(out + 6, kPasswordSaltLength);
    std::memcpy(out + kPasswordHeaderSize, salt.GetData().get(), kPasswordSaltLength);
    if (!body.IsEmpty())
        std::memcpy(out + front, body.GetData().get(), body.GetLength());
    return result;
}

ByteBuffer CipherPassword::Decrypt(const ByteBuffer& ciphertext)
{
    const uint32_t length = ciphertext.GetLength();
    if (length < kPasswordHeaderSize)
        throw CryptoException("StoredDataCipherPassword::Decrypt: invalid ciphertext", kErrorBadInput);
    const uint8_t* in = ciphertext.GetData().get();
    const uint32_t headerSize = ReadU16(in);
    const uint32_t iterations = ReadU16(in + 2);
    const uint32_t keyLength = ReadU16(in + 4);
    const uint32_t saltLength = ReadU16(in + 6);
    const uint32_t bodyOffset = headerSize + saltLength;
    if (length < bodyOffset + kPasswordHeaderSize)
        throw CryptoException("StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)", kErrorBadInput);
    // A key length AES does not take cannot decrypt anything; refuse it before paying for the
    // derivation (up to 65535 bytes of it).
    if (keyLength != 0 && !IsAesKeyLength(keyLength))
        throw CryptoException(
            (boost::format("StoredDataCipherPassword::Decrypt: invalid ciphertext (key length %1%)") % keyLength).str(),
            kErrorBadInput);

    const ByteBuffer salt(in + headerSize, saltLength);
    ByteBuffer key = m_passwordKey->DeriveKey(salt, keyLength, iterations);
    const WipeOnExit wipe{key};
    return DecryptWithKey(ByteBuffer(in + bodyOffset, length - bodyOffset), key);
}

// RSA

CipherRSA::CipherRSA(std::shared_ptr<CryptoKey> key)
    : m_key(key && (key->GetKeyType() == KeyTypeRSA || key->GetKeyType() == KeyTypeStoredDataMaster)
                ? std::dynamic_pointer_cast<CryptoKeyRSA>(key)
                : nullptr)
{
    if (!m_key)
        throw CryptoException("StoredDataCipherRSA: Non RSA key in RSA crypto", kErrorWrongKeyType);
}

namespace {

// A modulus below 42 bytes leaves no room for a plain byte beside the OAEP padding.
void CheckPieceLength(size_t maxPlaintextLength)
{
    if (maxPlaintextLength == 0)
        throw CryptoException("StoredDataCipherRSA: key too short for OAEP", kErrorInvalidKey);
}

} // namespace

ByteBuffer CipherRSA::Encrypt(const ByteBuffer& plaintext)
{
    if (plaintext.IsEmpty())
        return {};
    const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(*m_key->GetPublicKey());
    const size_t piece = encryptor.FixedMaxPlaintextLength();
    CheckPieceLength(piece);
    const size_t block = encryptor.FixedCiphertextLength();
    const uint32_t length = plaintext.GetLength();
    const size_t blocks = (length + piece - 1) / piece;
    if (blocks * block > UINT32_MAX)
        throw CryptoException("StoredDataCipherRSA: plaintext too long", kErrorBadInput);

    ByteBuffer result(static_cast<uint32_t>(blocks * block));
    rdhelper::RDAutoSeededRandomPool pool;
    const uint8_t* in = plaintext.GetData().get();
    uint8_t* out = result.GetData().get();
    for (size_t offset = 0; offset < length; offset += piece, out += block)
        encryptor.Encrypt(pool, in + offset, std::min<size_t>(piece, length - offset), out);
    return result;
}

ByteBuffer CipherRSA::Decrypt(const ByteBuffer& ciphertext)
{
    if (!m_key->IsDecryptionKey() || !m_key->GetPrivateKey())
        throw CryptoException("StoredDataCipherRSA: key is not decryption key!", kErrorInvalidKey);
    if (ciphertext.IsEmpty())
        return {};
    const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(*m_key->GetPrivateKey());
    const size_t piece = decryptor.FixedMaxPlaintextLength();
    CheckPieceLength(piece);
    const size_t block = decryptor.FixedCiphertextLength();
    const uint32_t length = ciphertext.GetLength();

    // Room for full pieces; the real length is known after the last block.
    ByteBuffer plain(static_cast<uint32_t>((length + block - 1) / block * piece));
    size_t plainLength = 0;
    try {
        rdhelper::RDAutoSeededRandomPool pool;
        const uint8_t* in = ciphertext.GetData().get();
        for (size_t offset = 0; offset < length; offset += block) {
            const CryptoPP::DecodingResult decoded = decryptor.Decrypt(
                pool, in + offset, std::min<size_t>(block, length - offset), plain.GetData().get() + plainLength);
            if (!decoded.isValidCoding)
                throw CryptoPP::InvalidCiphertext(decryptor.AlgorithmName() + ": invalid ciphertext");
            plainLength += decoded.messageLength;
        }
    } catch (const CryptoPP::Exception& error) {
        CryptoPP::SecureWipeBuffer(plain.GetData().get(), plain.GetLength());
        throw CryptoException("StoredDataCipherRSA: Invalid Ciphertext, error: \"" + error.GetWhat() + "\"",
                              kErrorBadInput);
    }
    if (plainLength == 0)
        return {};
    return ByteBuffer(plain.GetData(), static_cast<uint32_t>(plainLength), true);
}

// Legacy

StoredDataCipherLegacy::StoredDataCipherLegacy(std::shared_ptr<CryptoKey> key)
    : m_key(KeyOfKind<StoredDataKeyLegacy>(key, "StoredDataCipherLegacy: Non Legacy key in Legacy crypto"))
{
}

ByteBuffer StoredDataCipherLegacy::Encrypt(const ByteBuffer& plaintext)
{
    if (plaintext.IsEmpty())
        return {};
    uint32_t length = plaintext.GetLength();
    auto cipher = rdhelper::EncryptZeroPaddedCbc(plaintext.GetData().get(), length, m_key->GetKeyData(),
                                                 rdhelper::StoredBytesKey::Current().Iv());
    if (!cipher)
        throw CryptoException("StoredDataCipherLegacy: plaintext too long", kErrorBadInput);
    return ByteBuffer(std::move(cipher), length, true);
}

ByteBuffer StoredDataCipherLegacy::Decrypt(const ByteBuffer& ciphertext)
{
    const uint32_t length = ciphertext.GetLength();
    if (length == 0)
        return {};
    if (length % 16 != 0)
        throw CryptoException(
            (boost::format("StoredDataCipherLegacy: Invalid Ciphertext length, not multiple of blocksize : %1%") %
             length)
                .str(),
            kErrorBadInput);
    return ByteBuffer(rdhelper::DecryptZeroPaddedCbc(ciphertext.GetData().get(), length, m_key->GetKeyData(),
                                                     rdhelper::StoredBytesKey::Current().Iv()),
                      length, true);
}

} // namespace rdencrypt
