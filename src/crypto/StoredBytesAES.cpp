#include "crypto/StoredBytesAES.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <boost/format.hpp>

#include <cstring>

namespace rdhelper {

namespace {

constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kIvSize = 16;

void CryptStoredBytesInPlace(bool encrypt, uint8_t* data, uint32_t length, uint32_t value,
                             const StoredBytesKey& material)
{
    const StoredBytesKey::Block key = material.KeyForValue(value);
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), material.Iv().data());
        cipher.ProcessData(data, data, length);
    } else {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), material.Iv().data());
        cipher.ProcessData(data, data, length);
    }
}

} // namespace

std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value)
{
    return EncryptStoredBytes(plain, length, value, StoredBytesKey::Current());
}

std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value,
                                              const StoredBytesKey& key)
{
    const uint32_t plainLength = length;
    if (plainLength > UINT32_MAX - (kBlockSize - 1)) {
        // Padding would wrap the 32-bit length.
        RD_LOG(LogLevel::Error, L"EncryptStoredBytes: input too long");
        length = 0;
        return nullptr;
    }
    length = (plainLength + kBlockSize - 1) / kBlockSize * kBlockSize;
    if (length == 0)
        return nullptr;
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[length]());
    std::memcpy(buffer.get(), plain, plainLength);
    CryptStoredBytesInPlace(true, buffer.get(), length, value, key);
    return buffer;
}

std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value)
{
    return DecryptStoredBytes(cipher, length, value, StoredBytesKey::Current());
}

std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value,
                                              const StoredBytesKey& key)
{
    if (length == 0 || length % kBlockSize != 0)
        return nullptr;
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[length]);
    std::memcpy(buffer.get(), cipher, length);
    CryptStoredBytesInPlace(false, buffer.get(), length, value, key);
    return buffer;
}

ByteArrayTuple EncryptByteArrayWithPadding(const ByteArrayTuple& plain, const ByteArrayTuple& key)
{
    if (plain.empty())
        return {};
    const uint32_t plainLength = plain.length;
    if (plainLength > UINT32_MAX - kIvSize - kBlockSize)
        throw CEncryptionError("EncryptByteArrayWithPadding: plaintext too long");
    const uint32_t padding = kBlockSize - plainLength % kBlockSize;  // 1..16
    const uint32_t cipherLength = plainLength + padding;
    ByteArrayTuple result = ByteArrayTuple::Allocate(kIvSize + cipherLength);
    uint8_t* iv = result.data.get();
    uint8_t* body = iv + kIvSize;
    try {
        RDAutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(iv, kIvSize);
        std::memcpy(body, plain.data.get(), plainLength);
        std::memset(body + plainLength, static_cast<int>(padding), padding);
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data.get(), key.length, iv);
        cipher.ProcessData(body, body, cipherLength);
    } catch (const CryptoPP::Exception& e) {
        throw CEncryptionError(std::string("EncryptByteArrayWithPadding: error: \"") + e.what() + "\"");
    }
    return result;
}

ByteArrayTuple DecryptByteArrayWithPadding(const ByteArrayTuple& cipher, const ByteArrayTuple& key)
{
    const uint32_t length = cipher.length;
    if (length == 0)
        return {};
    if (length < kIvSize + kBlockSize)
        throw CEncryptionError("DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short");
    if (length % kBlockSize != 0)
        throw CEncryptionError(
            (boost::format("DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : %1%") %
             length)
                .str());

    ByteArrayTuple plain = ByteArrayTuple::Allocate(length - kIvSize);
    size_t plainLength = 0;
    try {
        const uint8_t* iv = cipher.data.get();
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(key.data.get(), key.length, iv);
        auto* sink = new CryptoPP::ArraySink(plain.data.get(), plain.length);
        CryptoPP::StreamTransformationFilter filter(decryption, sink,
                                                    CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
        filter.Put(iv + kIvSize, length - kIvSize);
        filter.MessageEnd();
        plainLength = static_cast<size_t>(sink->TotalPutLength());
    } catch (const CryptoPP::Exception& e) {
        throw CEncryptionError(std::string("StoredDataCipherAES: Invalid Ciphertext, error: \"") + e.what() + "\"");
    }
    plain.length = static_cast<uint32_t>(plainLength);
    if (plain.length == 0)
        plain.data.reset();
    return plain;
}

} // namespace rdhelper
