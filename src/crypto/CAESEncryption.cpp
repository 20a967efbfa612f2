#include "crypto/CAESEncryption.h"

#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>

#include <algorithm>

namespace rdhelper {

namespace {

// Key stream made per call on the stack: large enough for a whole stream packet in one pass.
constexpr uint32_t kStreamChunk = 2048;
static_assert(kStreamChunk % CAESEncryption::IvSize == 0, "the key stream is made in whole blocks");

} // namespace

// OFB over the AES key schedule made once per key: each key stream block is the encryption of the
// one before it, the first the encryption of the IV. A restart only sets the IV; the stream is
// made for the whole request in one pass of the block cipher, not a block at a time.
struct CAESEncryption::KeyStream {
    CryptoPP::AES::Encryption aes;
    // The last key stream block made and how many of its bytes are spent. After a (re)start it
    // holds the IV, all spent, so the next block is the IV's encryption.
    std::array<uint8_t, IvSize> block{};
    uint32_t used = IvSize;

    void Restart(const std::array<uint8_t, IvSize>& iv)
    {
        block = iv;
        used = IvSize;
    }

    void Crypt(uint8_t* data, uint32_t length)
    {
        const uint32_t rest = std::min(length, IvSize - used);
        if (rest != 0) {
            CryptoPP::xorbuf(data, block.data() + used, rest);
            used += rest;
            data += rest;
            length -= rest;
        }
        while (length != 0) {
            // The previous block, then the new ones, each encrypted from the one before it: the
            // block cipher run without parallel blocks goes through them in order.
            alignas(16) uint8_t stream[IvSize + kStreamChunk];
            const uint32_t bytes = std::min(length, kStreamChunk);
            const uint32_t blocks = (bytes + IvSize - 1) / IvSize;
            std::copy(block.begin(), block.end(), stream);
            aes.AdvancedProcessBlocks(stream, nullptr, stream + IvSize, size_t{blocks} * IvSize, 0);
            const uint8_t* last = stream + size_t{blocks} * IvSize;
            std::copy(last, last + IvSize, block.begin());
            used = bytes - (blocks - 1) * IvSize;
            CryptoPP::xorbuf(data, stream + IvSize, bytes);
            data += bytes;
            length -= bytes;
        }
    }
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
        context.cipher->Restart(iv);
    }
    context.cipher->Crypt(data, length);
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
    cipher->aes.SetKey(key->data(), key->size());
    cipher->Restart(*iv);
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
