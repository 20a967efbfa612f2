#include "crypto/CAESEncryption.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using rdhelper::CAESEncryption;
using Bytes = std::vector<uint8_t>;

Bytes Material()
{
    Bytes material(CAESEncryption::KeyMaterialSize);
    std::iota(material.begin(), material.end(), uint8_t(0x40));
    return material;
}

Bytes Crypt(CAESEncryption& cipher, Bytes data, uint64_t position, bool second = false)
{
    const bool ok = second ? cipher.Crypt2(data.data(), uint32_t(data.size()), position)
                           : cipher.Crypt(data.data(), uint32_t(data.size()), position);
    EXPECT_TRUE(ok);
    return data;
}

// Plain Crypto++ AES-256-OFB over `data` from `iv`.
Bytes ReferenceOfb(const Bytes& material, Bytes iv, Bytes data)
{
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb(material.data(), 32, iv.data());
    ofb.ProcessData(data.data(), data.data(), data.size());
    return data;
}

// The IV of a stream position: the first 8 bytes of the material's IV replaced by it, low byte first.
Bytes PositionIv(const Bytes& material, uint64_t position)
{
    Bytes iv(material.begin() + 32, material.end());
    if (position != 0)
        for (int i = 0; i < 8; ++i)
            iv[size_t(i)] = uint8_t(position >> (8 * i));
    return iv;
}

Bytes PlainText(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(i * 131 + 7);
    return bytes;
}

class CAESEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cipher.SetKey(Material().data(), 48));
    }

    CAESEncryption cipher;
    const Bytes plain = Bytes(40, 0x11);
};

TEST_F(CAESEncryptionTest, PositionRestartsTheKeyStreamFromAnIvCarryingIt)
{
    const Bytes material = Material();
    Bytes iv(material.begin() + 32, material.end());
    iv[0] = iv[1] = iv[2] = iv[3] = 0;
    iv[4] = 1;
    iv[5] = iv[6] = iv[7] = 0;
    const Bytes cipherText = Crypt(cipher, plain, uint64_t(1) << 32);
    EXPECT_EQ(cipherText, ReferenceOfb(material, iv, plain));

    // A fresh object with the same material decrypts it at the same position, whatever came before.
    CAESEncryption other;
    ASSERT_TRUE(other.SetKey(material.data(), 48));
    Crypt(other, Bytes(77), 0);
    EXPECT_EQ(Crypt(other, cipherText, uint64_t(1) << 32), plain);
}

TEST_F(CAESEncryptionTest, PositionZeroContinuesTheStream)
{
    const Bytes material = Material();
    const Bytes first = Crypt(cipher, Bytes(plain.begin(), plain.begin() + 10), 0);
    const Bytes rest = Crypt(cipher, Bytes(plain.begin() + 10, plain.end()), 0);
    Bytes joined = first;
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, ReferenceOfb(material, Bytes(material.begin() + 32, material.end()), plain));
}

// Every length up to past two whole packets' key streams, started fresh or at a position, in either
// context, then continued: the partial last block must carry over into the next call.
TEST_F(CAESEncryptionTest, MatchesOfbForEveryLengthAndPosition)
{
    Bytes material2 = Material();
    material2[3] ^= 0x5a;
    material2[40] ^= 0xa5;
    const std::pair<const Bytes, bool> contexts[] = {{Material(), false}, {material2, true}};
    const uint64_t positions[] = {0, 1, (uint64_t{21} << 32) | 7, std::numeric_limits<uint64_t>::max()};
    constexpr size_t kMaxLength = 4200;
    constexpr size_t kNext = 37;
    const Bytes plain = PlainText(kMaxLength + kNext);
    for (const auto& [material, second] : contexts) {
        for (const uint64_t position : positions) {
            for (size_t length = 0; length <= kMaxLength; ++length) {
                CAESEncryption fresh;
                ASSERT_TRUE(second ? fresh.SetKey2(material.data(), 48) : fresh.SetKey(material.data(), 48));
                const Bytes whole(plain.begin(), plain.begin() + long(length + kNext));
                Bytes got = Crypt(fresh, Bytes(whole.begin(), whole.begin() + long(length)), position, second);
                const Bytes next = Crypt(fresh, Bytes(whole.begin() + long(length), whole.end()), 0, second);
                got.insert(got.end(), next.begin(), next.end());
                ASSERT_EQ(got, ReferenceOfb(material, PositionIv(material, position), whole))
                    << "second " << second << " position " << position << " length " << length;
            }
        }
    }
}

// A run of restarts and continuations of every size against Crypto++'s OFB mode driven as a
// resynchronising stream, one for each context, the two interleaved.
TEST_F(CAESEncryptionTest, RestartsAndContinuationsMatchAResynchronisedOfbStream)
{
    Bytes material2 = Material();
    material2[31] ^= 0x01;
    ASSERT_TRUE(cipher.SetKey2(material2.data(), 48));
    const Bytes materials[] = {Material(), material2};
    std::vector<CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption> models(2);
    for (size_t i = 0; i < 2; ++i)
        models[i].SetKeyWithIV(materials[i].data(), 32, materials[i].data() + 32, 16);

    const std::pair<uint64_t, size_t> steps[] = {
        {0, 5},    {0, 11},   {0, 0},    {0, 1},    {0, 2100}, {0, 4000}, {9, 0},     {0, 17},
        {7, 2048}, {0, 2049}, {0, 16},   {0, 15},   {3, 1},    {3, 1},    {0, 2047},  {uint64_t{1} << 40, 4097},
        {0, 1},    {5, 33},   {0, 2031}, {0, 2},    {8, 0},    {0, 0},    {0, 65536}, {0, 3}};
    for (size_t step = 0; step < std::size(steps) * 2; ++step) {
        const auto [position, length] = steps[step / 2];
        const size_t context = step % 2;
        const Bytes data = PlainText(length);
        Bytes expected = data;
        if (position != 0) {
            const Bytes iv = PositionIv(materials[context], position);
            models[context].Resynchronize(iv.data(), 16);
        }
        models[context].ProcessData(expected.data(), expected.data(), expected.size());
        ASSERT_EQ(Crypt(cipher, data, position, context == 1), expected) << "step " << step;
    }
}

// Packets of a stream in order, as a stream sender and receiver cipher them, with what breaks the
// order: a continuation, a shorter and a longer packet, a packet again, another stream between,
// an empty packet and packet numbers that run into the next stream number. Each packet is the
// OFB stream of its own position.
TEST_F(CAESEncryptionTest, PacketsInOrderMatchTheirOwnOfbStreams)
{
    const Bytes material = Material();
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption model;
    model.SetKeyWithIV(material.data(), 32, material.data() + 32, 16);
    const uint64_t a = uint64_t{5} << 32;
    const uint64_t b = uint64_t{6} << 32;
    const uint64_t wrap = (uint64_t{7} << 32) | 0xFFFFFFFBu;
    std::vector<std::pair<uint64_t, size_t>> steps;
    for (uint64_t id = 1; id <= 20; ++id)
        steps.push_back({a | id, 32243});
    const std::pair<uint64_t, size_t> breaks[] = {
        {a | 21, 1000}, {b | 9, 40}, {0, 77},     {a | 22, 1},       {a | 23, 40000}, {0, 5},      {a | 24, 32243},
        {a | 22, 32243}, {b | 1, 32243}, {a | 25, 32243}, {b | 2, 32243}, {a | 26, 0}, {a | 27, 32243},
        {0, 32243},     {a | 28, 1023}, {a | 29, 65536}, {a | 30, 65537}, {a | 31, 65537}};
    steps.insert(steps.end(), std::begin(breaks), std::end(breaks));
    for (uint64_t i = 0; i < 12; ++i)
        steps.push_back({wrap + i, 4000});

    for (size_t step = 0; step < steps.size(); ++step) {
        const auto [position, length] = steps[step];
        const Bytes data = PlainText(length);
        Bytes expected = data;
        if (position != 0) {
            const Bytes iv = PositionIv(material, position);
            model.Resynchronize(iv.data(), 16);
        }
        model.ProcessData(expected.data(), expected.data(), expected.size());
        ASSERT_EQ(Crypt(cipher, data, position), expected) << "step " << step;
    }
}

TEST_F(CAESEncryptionTest, TwoContextsAndClonesSharingStreams)
{
    CAESEncryption empty;
    Bytes data = plain;
    EXPECT_FALSE(empty.Crypt(data.data(), 40, 0));
    EXPECT_FALSE(cipher.Crypt2(data.data(), 40, 0));
    EXPECT_EQ(data, plain);

    Bytes material2 = Material();
    material2[0] ^= 0xff;
    ASSERT_TRUE(cipher.SetKey2(material2.data(), 48));
    EXPECT_NE(Crypt(cipher, plain, 5), Crypt(cipher, plain, 5, true));

    // A clone advances the same key stream.
    CAESEncryption reference;
    ASSERT_TRUE(reference.SetKey(Material().data(), 48));
    const Bytes expected = Crypt(reference, Bytes(20, 0), 9);
    const Bytes expectedNext = Crypt(reference, Bytes(20, 0), 0);
    Crypt(cipher, Bytes(20, 0), 9);
    auto clone = std::static_pointer_cast<CAESEncryption>(cipher.Clone());
    EXPECT_EQ(Crypt(*clone, Bytes(20, 0), 0), expectedNext);
    EXPECT_EQ(Crypt(cipher, Bytes(20, 0), 9), expected);
}

TEST_F(CAESEncryptionTest, KeyMaterialIsExactly48Bytes)
{
    const Bytes material = Material();
    const Bytes before = Crypt(cipher, plain, 3);
    EXPECT_FALSE(cipher.SetKey(material.data(), 47));
    EXPECT_FALSE(cipher.SetKey(Bytes(49).data(), 49));
    EXPECT_EQ(Crypt(cipher, plain, 3), before) << "the context is kept";

    Bytes out(48);
    uint32_t length = 47;
    EXPECT_FALSE(cipher.GetKey(out.data(), length));
    EXPECT_EQ(length, 47u);
    length = 48;
    ASSERT_TRUE(cipher.GetKey(out.data(), length));
    EXPECT_EQ(out, material);
    EXPECT_FALSE(cipher.GetKey2(out.data(), length));

    CAESEncryption generated;
    generated.GenerateKeys();
    Bytes first(48), second(48);
    uint32_t a = 48, b = 48;
    ASSERT_TRUE(generated.GetKey(first.data(), a));
    ASSERT_TRUE(generated.GetKey2(second.data(), b));
    EXPECT_NE(first, second);
    EXPECT_EQ(generated.GetKeySize(), 32u);
}

} // namespace
