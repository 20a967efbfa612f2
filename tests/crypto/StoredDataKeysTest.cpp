#include "crypto/StoredDataKeys.h"

#include "core/CException.h"
#include "crypto/StoredBytesKey.h"
#include "crypto/StoredDataMasterKeys.h"
#include "support/CryptoFailure.h"
#include "support/StoredDataMasterKeyPairs.h"

#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace rdencrypt;

namespace {

using Failure = rdtest::CryptoFailure;
using rdtest::CryptoFailureOf;

class StoredDataKeysTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        rdhelper::StoredBytesKey::SetCurrent(rdhelper::StoredBytesKey());
        for (uint32_t index : {0u, 1u})
            StoredDataMasterKeys::SetCurrent(index, StoredDataMasterKeys::Default(index));
    }
};

} // namespace

TEST_F(StoredDataKeysTest, LegacyKeyIsTheStoredBytesKeyOrItsValueKey)
{
    const rdhelper::StoredBytesKey shipped;
    const StoredDataKeyLegacy zero(0);
    EXPECT_EQ(zero.GetKeyType(), 4u);
    EXPECT_FALSE(zero.IsWrappingKey());
    EXPECT_TRUE(zero.IsDecryptionKey());
    EXPECT_EQ(zero.GetKeyData(), shipped.Key());

    rdhelper::StoredBytesKey::Block expected = {0x01, 0x02, 0x03, 0x04};
    std::copy(shipped.Key().begin(), shipped.Key().begin() + 12, expected.begin() + 4);
    EXPECT_EQ(StoredDataKeyLegacy(0x04030201).GetKeyData(), expected);
    EXPECT_NE(StoredDataKeyLegacy(1).GetKeyData(), zero.GetKeyData());

    // The material in force when the key is made counts; a key made earlier keeps its bytes.
    rdhelper::StoredBytesKey replaced;
    const rdhelper::ByteArrayTuple key = rdhelper::ByteArrayTuple::Allocate(16);
    ASSERT_TRUE(replaced.SetKeyAndIv(key, key));
    rdhelper::StoredBytesKey::SetCurrent(replaced);
    EXPECT_EQ(StoredDataKeyLegacy(0).GetKeyData(), rdhelper::StoredBytesKey::Block{});
    EXPECT_EQ(zero.GetKeyData(), shipped.Key());

    EXPECT_EQ(CryptoFailureOf([&] { zero.ExportFullKey(); }),
              Failure("StoredDataKeyLegacy::ExportFullKey: The method or operation is not implemented.", 7));
    EXPECT_EQ(CryptoFailureOf([&] { zero.ExportEncryptionKey(); }),
              Failure("StoredDataKeyLegacy::ExportEncryptionKey: The method or operation is not implemented.", 7));
}

TEST_F(StoredDataKeysTest, MasterKeysAreTheShippedPublicKeys)
{
    for (uint32_t index : {0u, 1u}) {
        const StoredDataMasterKey key(index);
        EXPECT_EQ(key.GetKeyType(), 5u);
        EXPECT_TRUE(key.IsWrappingKey());
        EXPECT_FALSE(key.IsDecryptionKey());
        EXPECT_TRUE(key.ExportFullKey().IsEmpty());
        EXPECT_TRUE(key.ExportEncryptionKey().IsEmpty());
        EXPECT_EQ(key.GetPublicKey()->GetModulus(), CryptoPP::Integer(rdtest::StoredDataMasterKeyPairs[index].modulus));
        EXPECT_EQ(key.GetPublicKey()->GetModulus().BitCount(), 1024u);
        EXPECT_EQ(key.GetPublicKey()->GetPublicExponent(), CryptoPP::Integer(65537L));
        EXPECT_EQ(StoredDataMasterKeys::Default(index).size(), 309u);
        EXPECT_EQ(StoredDataMasterKeys::Default(index), StoredDataMasterKeys::Current(index));
    }
    EXPECT_NE(StoredDataMasterKeys::Default(0), StoredDataMasterKeys::Default(1));
    EXPECT_EQ(StoredDataMasterKeys::Default(2), "");
    EXPECT_EQ(StoredDataMasterKeys::Current(2), "");
    EXPECT_EQ(CryptoFailureOf([] { StoredDataMasterKey key(2); }), Failure("StoredDataMasterKey: unknown key", 9));
}

TEST_F(StoredDataKeysTest, MasterKeyModuliCanBeReplacedByValidModuliOnly)
{
    const std::string other = StoredDataMasterKeys::Default(1);
    ASSERT_TRUE(StoredDataMasterKeys::SetCurrent(0, other));
    EXPECT_EQ(StoredDataMasterKey(0).GetPublicKey()->GetModulus(), CryptoPP::Integer(other.c_str()));

    // Larger moduli are taken; smaller ones, even ones, and texts that are not plain decimal digits
    // are not.
    const std::string largeText = CryptoPP::IntToString(CryptoPP::Integer::Power2(2047) + CryptoPP::Integer::One());
    EXPECT_TRUE(StoredDataMasterKeys::SetCurrent(1, largeText));
    EXPECT_EQ(StoredDataMasterKeys::Current(1), largeText);

    const std::string small = CryptoPP::IntToString(CryptoPP::Integer::Power2(1022) + CryptoPP::Integer::One());
    const std::string even = CryptoPP::IntToString(CryptoPP::Integer::Power2(1100));
    const std::string refused[] = {
        "", "0", "65537", small, even, "0" + other, other + " ", other.substr(0, 100) + "x" + other.substr(100),
        "-" + other, std::string(5001, '9'),
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(StoredDataMasterKeys::SetCurrent(0, text)) << text;
        EXPECT_EQ(StoredDataMasterKeys::Current(0), other);
    }
    EXPECT_FALSE(StoredDataMasterKeys::SetCurrent(2, other));
}
