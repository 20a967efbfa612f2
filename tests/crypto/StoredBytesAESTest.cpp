#include "crypto/StoredBytesAES.h"

#include "core/CException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace rdhelper;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes AesHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ByteArrayTuple Tuple(const Bytes& b)
{
    ByteArrayTuple t = ByteArrayTuple::Allocate(static_cast<uint32_t>(b.size()));
    std::copy(b.begin(), b.end(), t.data.get());
    return t;
}

Bytes ToBytes(const ByteArrayTuple& t) { return t.data ? Bytes(t.begin(), t.end()) : Bytes(); }

struct Stored {
    uint32_t length;
    Bytes bytes;
    bool operator==(const Stored&) const = default;
};

Stored EncryptOld(const Bytes& plain, uint32_t value, const StoredBytesKey& key = StoredBytesKey())
{
    uint32_t length = static_cast<uint32_t>(plain.size());
    auto out = EncryptStoredBytes(plain.data(), length, value, key);
    return {length, out ? Bytes(out.get(), out.get() + length) : Bytes()};
}

Bytes DecryptOld(const Bytes& cipher, uint32_t value, const StoredBytesKey& key = StoredBytesKey())
{
    auto out = DecryptStoredBytes(cipher.data(), static_cast<uint32_t>(cipher.size()), value, key);
    return out ? Bytes(out.get(), out.get() + cipher.size()) : Bytes();
}

std::string DecryptError(const Bytes& cipher, const Bytes& key)
{
    try {
        DecryptByteArrayWithPadding(Tuple(cipher), Tuple(key));
    } catch (const CEncryptionError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(StoredBytesAESTest, OlderFormPadsWithZerosToWholeBlocks)
{
    EXPECT_EQ(EncryptOld(Bytes(16, 'a'), 0).length, 16u);
    EXPECT_EQ(EncryptOld(Bytes(17, 'a'), 0).length, 32u);
    EXPECT_EQ(EncryptOld(Bytes(), 0), (Stored{0, {}}));

    Bytes padded(16, 0);
    std::fill_n(padded.begin(), 5, 'x');
    EXPECT_EQ(DecryptOld(EncryptOld(Bytes(5, 'x'), 0).bytes, 0), padded);
    EXPECT_EQ(DecryptOld(Bytes(20, 1), 0), Bytes()) << "a partial block is refused";
}

TEST(StoredBytesAESTest, OlderFormIsAes128CbcUnderTheConfiguredKeyAndIv)
{
    // NIST SP 800-38A, F.2.1 (CBC-AES128.Encrypt), first block.
    StoredBytesKey key;
    ASSERT_TRUE(key.SetKeyAndIv(Tuple(AesHex("2b7e151628aed2a6abf7158809cf4f3c")),
                                Tuple(AesHex("000102030405060708090a0b0c0d0e0f"))));
    EXPECT_EQ(EncryptOld(AesHex("6bc1bee22e409f96e93d7e117393172a"), 0, key).bytes,
              AesHex("7649abac8119b246cee98e9b12e9197d"));
    EXPECT_FALSE(key.SetKeyAndIv(Tuple(Bytes(15, 0)), Tuple(Bytes(16, 0))));
}

TEST(StoredBytesAESTest, ValueKeyIsTheValueThenTwelveKeyBytes)
{
    StoredBytesKey key;
    const StoredBytesKey::Block valueKey = key.KeyForValue(0x01020304);
    EXPECT_EQ(Bytes(valueKey.begin(), valueKey.begin() + 4), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Bytes(valueKey.begin() + 4, valueKey.end()), Bytes(key.Key().begin(), key.Key().begin() + 12));
    EXPECT_EQ(key.KeyForValue(0), key.Key());

    const Bytes plain(32, 'p');
    const Bytes under0 = EncryptOld(plain, 0).bytes;
    const Bytes under1 = EncryptOld(plain, 1).bytes;
    EXPECT_EQ(under0, EncryptOld(plain, 0).bytes) << "fixed IV: same input, same output";
    EXPECT_EQ(DecryptOld(under1, 1), plain);
    EXPECT_NE(DecryptOld(under0, 1), plain);
    EXPECT_NE(DecryptOld(under1, 0), plain);
}

TEST(StoredBytesAESTest, ProcessWideKeyReplacesTheShippedOne)
{
    const Bytes plain(16, 'k');
    const Bytes shipped = EncryptOld(plain, 0).bytes;
    StoredBytesKey replaced;
    ASSERT_TRUE(replaced.SetKeyAndIv(Tuple(Bytes(16, 7)), Tuple(Bytes(16, 9))));
    StoredBytesKey::SetCurrent(replaced);
    uint32_t length = 16;
    auto cipher = EncryptStoredBytes(plain.data(), length, 0);
    StoredBytesKey::SetCurrent(StoredBytesKey());
    EXPECT_NE(Bytes(cipher.get(), cipher.get() + 16), shipped);
    EXPECT_EQ(DecryptOld(Bytes(cipher.get(), cipher.get() + 16), 0, replaced), plain);
}

TEST(StoredBytesAESTest, NewerFormStoresARandomIvInFront)
{
    const Bytes key(32, 0x42);
    EXPECT_EQ(EncryptByteArrayWithPadding(Tuple(Bytes(16, 1)), Tuple(key)).length, 48u);
    EXPECT_EQ(EncryptByteArrayWithPadding(Tuple(Bytes(15, 1)), Tuple(key)).length, 32u);
    EXPECT_TRUE(EncryptByteArrayWithPadding(ByteArrayTuple(), Tuple(key)).empty());
    EXPECT_TRUE(DecryptByteArrayWithPadding(ByteArrayTuple(), Tuple(key)).empty());

    const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
    const ByteArrayTuple a = EncryptByteArrayWithPadding(Tuple(plain), Tuple(key));
    const ByteArrayTuple b = EncryptByteArrayWithPadding(Tuple(plain), Tuple(key));
    EXPECT_FALSE(a == b);
    for (size_t keySize : {16u, 24u, 32u}) {
        const Bytes k(keySize, 3);
        EXPECT_EQ(ToBytes(DecryptByteArrayWithPadding(EncryptByteArrayWithPadding(Tuple(plain), Tuple(k)), Tuple(k))),
                  plain);
    }
    const Bytes block(16, 9);
    EXPECT_EQ(ToBytes(DecryptByteArrayWithPadding(EncryptByteArrayWithPadding(Tuple(block), Tuple(key)), Tuple(key))),
              block);
    EXPECT_THROW(EncryptByteArrayWithPadding(Tuple(plain), Tuple(Bytes(5, 0))), CEncryptionError);
}

TEST(StoredBytesAESTest, NewerFormRefusesBadCipherText)
{
    const Bytes key(32, 0x42);
    EXPECT_EQ(DecryptError(Bytes(31, 0), key), "DecryptByteArrayWithPadding: Invalid Ciphertext, ciphertext too short");
    EXPECT_EQ(DecryptError(Bytes(40, 0), key),
              "DecryptByteArrayWithPadding: Invalid Ciphertext length, not multiple of blocksize : 40");

    const ByteArrayTuple cipher = EncryptByteArrayWithPadding(Tuple(Bytes(20, 'v')), Tuple(key));
    ASSERT_EQ(cipher.length, 48u);
    const std::string error = DecryptError(ToBytes(cipher), Bytes(32, 0x43));
    if (error != "no error") {
        EXPECT_EQ(error.rfind("StoredDataCipherAES: Invalid Ciphertext, error: \"", 0), 0u) << error;
    }
    EXPECT_EQ(DecryptError(ToBytes(cipher), Bytes(7, 0)).rfind("StoredDataCipherAES: ", 0), 0u);
}
