#include "crypto/StoredBytesAES.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <boost/format.hpp>

#include <cstring>
#include <stdexcept>

namespace rdhelper {

namespace {

constexpr uint32_t kAesBlockSize = 16;
constexpr uint32_t kIvSize = 16;

void CryptZeroPaddedInPlace(bool encrypt, uint8_t* data, uint32_t length, const StoredBytesKey::Block& key,
                            const StoredBytesKey::Block& iv)
{
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), iv.data());
        cipher.ProcessData(data, data, length);
    } else {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), iv.data());
        cipher.ProcessData(data, data, length);
    }
}

} // namespace

std::shared_ptr<uint8_t[]> EncryptZeroPaddedCbc(const uint8_t* plain, uint32_t& length,
                                                const StoredBytesKey::Block& key, const StoredBytesKey::Block& iv)
{
    const uint32_t plainLength = length;
    if (plainLength > UINT32_MAX - (kAesBlockSize - 1)) {
        // Padding would wrap the 32-bit length.
        length = 0;
        return nullptr;
    }
    length = (plainLength + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
    if (length == 0)
        return nullptr;
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[length]());
    std::memcpy(buffer.get(), plain, plainLength);
    CryptZeroPaddedInPlace(true, buffer.get(), length, key, iv);
    return buffer;
}

std::shared_ptr<uint8_t[]> DecryptZeroPaddedCbc(const uint8_t* cipher, uint32_t length,
                                                const StoredBytesKey::Block& key, const StoredBytesKey::Block& iv)
{
    if (length == 0 || length % kAesBlockSize != 0)
        return nullptr;
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[length]);
    std::memcpy(buffer.get(), cipher, length);
    CryptZeroPaddedInPlace(false, buffer.get(), length, key, iv);
    return buffer;
}

std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value)
{
    return EncryptStoredBytes(plain, length, value, StoredBytesKey::Current());
}

std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value,
                                              const StoredBytesKey& key)
{
    const uint32_t plainLength = length;
    std::shared_ptr<uint8_t[]> cipher = EncryptZeroPaddedCbc(plain, length, key.KeyForValue(value), key.Iv());
    if (!cipher && plainLength != 0)
        RD_LOG(LogLevel::Error, L"EncryptStoredBytes: input too long");
    return cipher;
}

std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value)
{
    return DecryptStoredBytes(cipher, length, value, StoredBytesKey::Current());
}

std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value,
                                              const StoredBytesKey& key)
{
    return DecryptZeroPaddedCbc(cipher, length, key.KeyForValue(value), key.Iv());
}

RandomIvCbcLength CheckRandomIvCbcLength(uint32_t length)
{
    if (length == 0)
        return RandomIvCbcLength::Empty;
    if (length < kIvSize + kAesBlockSize)
        return RandomIvCbcLength::TooShort;
    if (length % kAesBlockSize != 0)
        return RandomIvCbcLength::NotBlockMultiple;
    return RandomIvCbcLength::Valid;
}

ByteArrayTuple EncryptRandomIvCbc(const uint8_t* plain, uint32_t length, const uint8_t* key, uint32_t keyLength)
{
    if (length == 0)
        return {};
    if (length > UINT32_MAX - kIvSize - kAesBlockSize)
        throw std::length_error("plaintext too long");
    const uint32_t padding = kAesBlockSize - length % kAesBlockSize;  // 1..16
    const uint32_t cipherLength = length + padding;
    ByteArrayTuple result = ByteArrayTuple::Allocate(kIvSize + cipherLength);
    uint8_t* iv = result.data.get();
    uint8_t* body = iv + kIvSize;
    RDAutoSeededRandomPool pool(false, 32);
    pool.GenerateBlock(iv, kIvSize);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, keyLength, iv);
    std::memcpy(body, plain, length);
    std::memset(body + length, static_cast<int>(padding), padding);
    cipher.ProcessData(body, body, cipherLength);
    return result;
}

ByteArrayTuple DecryptRandomIvCbc(const uint8_t* cipher, uint32_t length, const uint8_t* key, uint32_t keyLength)
{
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(key, keyLength, cipher);
    ByteArrayTuple plain = ByteArrayTuple::Allocate(length - kIvSize);
    auto* sink = new CryptoPP::ArraySink(plain.data.get(), plain.length);
    CryptoPP::StreamTransformationFilter filter(decryption, sink, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
    filter.Put(cipher + kIvSize, length - kIvSize);
    filter.MessageEnd();
    plain.length = static_cast<uint32_t>(sink->TotalPutLength());
    if (plain.length == 0)
        plain.data.reset();
    return plain;
}

ByteArrayTuple EncryptByteArrayWithPadding(const ByteArrayTuple& plain, const ByteArrayTuple& key)
{
    try {
        return EncryptRandomIvCbc(plain.data.get(), plain.length, key.data.get(), key.length);
    } catch (const std::length_error&) {
        throw CEncryptionError("EncryptByteArrayWithPadding: plaintext too long");
    } catch (const CryptoPP::Exception& e) {
        throw CEncryptionError(std::string("EncryptByteArrayWithPadding: error: \"") + e.what() + "\"");
    }
}

ByteArrayTuple DecryptByteArrayWithPadding(const ByteArrayTuple& cipher, const ByteArrayTuple& key)
{
    switch (CheckRandomIvCbcLength(cipher.length)) {
    case RandomIvCbcLength::Empty:
        return {};
    case RandomIvCbcLength::TooShort:
        throw CEncryptionError("DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short");
    case RandomIvCbcLength::NotBlockMultiple:
        throw CEncryptionError(
            (boost::format("DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : %1%") %
             cipher.length)
                .str());
    case RandomIvCbcLength::Valid:
        break;
    }
    try {
        return DecryptRandomIvCbc(cipher.data.get(), cipher.length, key.data.get(), key.length);
    } catch (const CryptoPP::Exception& e) {
        throw CEncryptionError(std::string("StoredDataCipherAES: Invalid Ciphertext, error: \"") + e.what() + "\"");
    }
}

} // namespace rdhelper
