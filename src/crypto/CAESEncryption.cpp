#include "crypto/CAESEncryption.h"

#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <algorithm>

namespace rdhelper {

struct CAESEncryption::KeyStream {
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb;
};

CAESEncryption::CAESEncryption() = default;
CAESEncryption::~CAESEncryption() = default;

std::shared_ptr<CSymmetricEncryption> CAESEncryption::Clone() const
{
    return std::make_shared<CAESEncryption>(*this);
}

bool CAESEncryption::Crypt(uint8_t* data, uint32_t length, uint64_t position)
{
    return Crypt(m_first, data, length, position);
}

bool CAESEncryption::Crypt2(uint8_t* data, uint32_t length, uint64_t position)
{
    return Crypt(m_second, data, length, position);
}

bool CAESEncryption::SetKey(const uint8_t* material, uint32_t length)
{
    return SetKey(m_first, material, length);
}

bool CAESEncryption::SetKey2(const uint8_t* material, uint32_t length)
{
    return SetKey(m_second, material, length);
}

bool CAESEncryption::GetKey(uint8_t* out, uint32_t& length) const
{
    return GetKey(m_first, out, length);
}

bool CAESEncryption::GetKey2(uint8_t* out, uint32_t& length) const
{
    return GetKey(m_second, out, length);
}

void CAESEncryption::GenerateKeys()
{
    for (Context* context : {&m_first, &m_second}) {
        uint8_t material[KeyMaterialSize];
        RDAutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(material + KeySize, IvSize);
        pool.GenerateBlock(material, KeySize);
        SetKey(*context, material, KeyMaterialSize);
        std::fill(std::begin(material), std::end(material), uint8_t(0));
    }
}

bool CAESEncryption::Crypt(Context& context, uint8_t* data, uint32_t length, uint64_t position)
{
    if (!context.cipher)
        return false;
    if (position != 0) {
        std::array<uint8_t, IvSize> iv = *context.iv;
        for (int i = 0; i < 8; ++i)
            iv[size_t(i)] = uint8_t(position >> (8 * i));
        context.cipher->ofb.Resynchronize(iv.data(), int(iv.size()));
    }
    if (length != 0)
        context.cipher->ofb.ProcessData(data, data, length);
    return true;
}

bool CAESEncryption::SetKey(Context& context, const uint8_t* material, uint32_t length)
{
    if (length != KeyMaterialSize || material == nullptr) {
        RD_LOG(LogLevel::Info, L"Reading session key failed: not enough data");
        return false;
    }
    auto key = std::make_shared<std::array<uint8_t, KeySize>>();
    auto iv = std::make_shared<std::array<uint8_t, IvSize>>();
    std::copy(material, material + KeySize, key->begin());
    std::copy(material + KeySize, material + KeyMaterialSize, iv->begin());
    auto cipher = std::make_shared<KeyStream>();
    cipher->ofb.SetKeyWithIV(key->data(), key->size(), iv->data(), iv->size());
    context = {std::move(cipher), std::move(key), std::move(iv)};
    return true;
}

bool CAESEncryption::GetKey(const Context& context, uint8_t* out, uint32_t& length)
{
    if (length < KeyMaterialSize || out == nullptr || !context.key || !context.iv)
        return false;
    std::copy(context.key->begin(), context.key->end(), out);
    std::copy(context.iv->begin(), context.iv->end(), out + KeySize);
    length = KeyMaterialSize;
    return true;
}

} // namespace rdhelper
