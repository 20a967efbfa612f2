#include "crypto/LegacyKeyBlob.h"

#include <algorithm>
#include <vector>

namespace rdhelper::legacyblob {

namespace {

constexpr uint32_t HeaderSize = 20;
constexpr uint32_t ModulusBytes = 128;

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

CryptoPP::Integer LittleEndianInteger(const uint8_t* bytes, size_t length)
{
    return CryptoPP::Integer(bytes, length, CryptoPP::Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

} // namespace

std::optional<CryptoPP::RSA::PublicKey> ReadPublicKey(const uint8_t* blob, uint32_t length)
{
    if (blob == nullptr || length <= HeaderSize)
        return std::nullopt;
    CryptoPP::RSA::PublicKey key;
    key.Initialize(LittleEndianInteger(blob + HeaderSize, length - HeaderSize), CryptoPP::Integer(CryptoPP::word(ReadLE32(blob + 16))));
    return key;
}

bool WritePublicKey(const CryptoPP::RSA::PublicKey& key, uint32_t algorithm, uint8_t (&out)[148])
{
    const CryptoPP::Integer& n = key.GetModulus();
    const CryptoPP::Integer& e = key.GetPublicExponent();
    if (n.ByteCount() > ModulusBytes || e.ByteCount() > 4)
        return false;
    std::fill(std::begin(out), std::end(out), uint8_t(0));
    out[0] = 6;
    out[1] = 2;
    WriteLE32(out + 4, algorithm);
    out[8] = 'R';
    out[9] = 'S';
    out[10] = 'A';
    out[11] = '1';
    WriteLE32(out + 12, ModulusBytes * 8);
    WriteLE32(out + 16, uint32_t(e.ConvertToLong()));
    n.Encode(out + HeaderSize, ModulusBytes, CryptoPP::Integer::UNSIGNED);
    std::reverse(out + HeaderSize, out + HeaderSize + ModulusBytes);
    return true;
}

std::optional<CryptoPP::RSA::PrivateKey> ReadPrivateKey(const uint8_t* blob, uint32_t length)
{
    if (blob == nullptr || length < HeaderSize)
        return std::nullopt;
    const uint64_t bits = ReadLE32(blob + 12);
    const uint64_t full = bits / 8;
    const uint64_t half = bits / 16;
    if (full == 0 || HeaderSize + 2 * full + 5 * half > length)
        return std::nullopt;
    const uint8_t* p = blob + HeaderSize;
    auto next = [&p](uint64_t size) {
        CryptoPP::Integer value = LittleEndianInteger(p, size_t(size));
        p += size;
        return value;
    };
    const CryptoPP::Integer n = next(full);
    const CryptoPP::Integer prime1 = next(half);
    const CryptoPP::Integer prime2 = next(half);
    const CryptoPP::Integer exponent1 = next(half);
    const CryptoPP::Integer exponent2 = next(half);
    const CryptoPP::Integer coefficient = next(half);
    const CryptoPP::Integer d = next(full);
    CryptoPP::RSA::PrivateKey key;
    key.Initialize(n, CryptoPP::Integer(CryptoPP::word(ReadLE32(blob + 16))), d, prime1, prime2, exponent1, exponent2,
                   coefficient);
    return key;
}

} // namespace rdhelper::legacyblob
