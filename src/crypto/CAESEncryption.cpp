#include "crypto/CAESEncryption.h"

#include "core/Logging.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rdhelper {

namespace {

// Key stream made per call on the stack: large enough for a whole stream packet in one pass.
constexpr uint32_t kStreamChunk = 2048;
static_assert(kStreamChunk % CAESEncryption::IvSize == 0, "the key stream is made in whole blocks");

// Positions made together, and the packet sizes worth making ahead for.
constexpr uint32_t kLanes = 8;
constexpr uint32_t kAheadMinimum = 1024;
constexpr uint32_t kAheadMaximum = 65536;

void PlacePosition(uint8_t* iv, uint64_t position)
{
    for (int i = 0; i < 8; ++i)
        iv[i] = uint8_t(position >> (8 * i));
}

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

    // Packets of one stream come with positions one apart, and each block of a key stream waits
    // for the one before it. While positions follow each other, the key streams of the next
    // kLanes positions are made at once: the chains stay apart, but the block cipher works on
    // them side by side. A position's key stream depends on nothing else, so any later request
    // within the range and length is served from them.
    uint64_t lastPosition = 0;
    uint64_t aheadBase = 0;
    uint32_t aheadBlocks = 0;
    std::array<std::vector<uint8_t>, kLanes> ahead;

    void Restart(const std::array<uint8_t, IvSize>& iv)
    {
        block = iv;
        used = IvSize;
    }

    // True when the request was served; the stream then goes on from its end, as after Crypt.
    bool CryptFromAhead(uint8_t* data, uint32_t length, uint64_t position)
    {
        if (aheadBlocks == 0 || length == 0 || position < aheadBase || position - aheadBase >= kLanes)
            return false;
        const uint32_t blocks = (length + IvSize - 1) / IvSize;
        if (blocks > aheadBlocks)
            return false;
        const uint8_t* stream = ahead[position - aheadBase].data();
        CryptoPP::xorbuf(data, stream, length);
        std::copy(stream + size_t{blocks - 1} * IvSize, stream + size_t{blocks} * IvSize, block.begin());
        used = length - (blocks - 1) * IvSize;
        return true;
    }

    bool WorthMakingAhead(uint64_t position, uint32_t length) const
    {
        // Lanes past the last packet number would be made for the next stream's numbers, which
        // this run does not ask for.
        return position == lastPosition + 1 && length >= kAheadMinimum && length <= kAheadMaximum &&
               uint32_t(position) <= UINT32_MAX - (kLanes - 1);
    }

    void MakeAhead(const std::array<uint8_t, IvSize>& iv, uint64_t position, uint32_t length)
    {
        const uint32_t blocks = (length + IvSize - 1) / IvSize;
        alignas(16) uint8_t chains[2][kLanes * IvSize];
        for (uint32_t lane = 0; lane < kLanes; ++lane) {
            std::copy(iv.begin(), iv.end(), chains[0] + lane * IvSize);
            PlacePosition(chains[0] + lane * IvSize, position + lane);
            ahead[lane].resize(size_t{blocks} * IvSize);
        }
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint8_t* in = chains[b % 2];
            uint8_t* out = chains[(b + 1) % 2];
            aes.AdvancedProcessBlocks(in, nullptr, out, sizeof chains[0],
                                      CryptoPP::BlockTransformation::BT_AllowParallel);
            for (uint32_t lane = 0; lane < kLanes; ++lane)
                std::copy(out + lane * IvSize, out + (lane + 1) * IvSize, ahead[lane].data() + size_t{b} * IvSize);
        }
        aheadBase = position;
        aheadBlocks = blocks;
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
    KeyStream& stream = *context.cipher;
    if (position != 0) {
        // Small packets (another stream's answers) between them do not break a run.
        const bool makeAhead = stream.WorthMakingAhead(position, length);
        if (length >= kAheadMinimum)
            stream.lastPosition = position;
        if (stream.CryptFromAhead(data, length, position))
            return true;
        if (makeAhead) {
            stream.MakeAhead(*context.iv, position, length);
            return stream.CryptFromAhead(data, length, position);
        }
        std::array<uint8_t, IvSize> iv = *context.iv;
        PlacePosition(iv.data(), position);
        stream.Restart(iv);
    }
    stream.Crypt(data, length);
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
