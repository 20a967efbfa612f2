#include "crypto/SessionKey.h"

#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>

namespace rdhelper {

namespace {

constexpr uint8_t ZeroIv[SessionKeyBlockSize] = {};

template <class Mode>
bool TransformInPlace(uint8_t* data, uint32_t length, const SessionKey& key)
{
    if (length % SessionKeyBlockSize != 0 || (length != 0 && data == nullptr))
        return false;
    if (length == 0)
        return true;
    Mode mode(key.data(), key.size(), ZeroIv);
    mode.ProcessData(data, data, length);
    return true;
}

} // namespace

SessionKeyPtr CreateSessionKey()
{
    auto key = std::make_shared<SessionKey>();
    RDAutoSeededRandomPool pool(false, 32);
    pool.GenerateBlock(key->data(), key->size());
    return key;
}

SessionKeyPtr MakeSessionKey(const uint8_t* bytes, uint32_t length)
{
    if (length != SessionKeySize || bytes == nullptr)
        return nullptr;
    auto key = std::make_shared<SessionKey>();
    std::memcpy(key->data(), bytes, SessionKeySize);
    return key;
}

uint32_t GetSessionKeySize()
{
    return SessionKeySize;
}

bool EncryptWithSessionKey(uint8_t* data, uint32_t length, const SessionKey& key)
{
    return TransformInPlace<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(data, length, key);
}

bool DecryptWithSessionKey(uint8_t* data, uint32_t length, const SessionKey& key)
{
    return TransformInPlace<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(data, length, key);
}

bool EncryptChunkAES(uint8_t* data, uint32_t length, const SessionKeyPtr& key)
{
    return key && EncryptWithSessionKey(data, length, *key);
}

uint64_t RoundUpToBlockSize(uint64_t length)
{
    return (length + SessionKeyBlockSize - 1) / SessionKeyBlockSize * SessionKeyBlockSize;
}

} // namespace rdhelper
