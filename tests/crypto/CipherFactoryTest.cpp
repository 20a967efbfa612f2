/*
 * Pins down how numeric identifiers turn into cipher and hash factories, and what those factories
 * hand out. Small helpers look through the base pointers: one reads the bytes of an AES key, one
 * asks a new cipher for its name, one measures a new hash's digest. The tests then follow a
 * connection's steps: choose an identifier from the peer's offer, make the factory, make or
 * rebuild a key, and seal and open a message. Failures are told apart by the code in the
 * CryptoException.
 */
#include "crypto/CipherFactory.h"
#include "crypto/CryptoKeyMAC.h"

#include "core/CException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

ByteBuffer FactoryBuffer(const std::string& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

std::string FactoryBytes(const CryptoKey& key)
{
    // The cast is to a reference, so a key of another class ends the test with std::bad_cast
    // instead of giving wrong bytes.
    const auto& aes = dynamic_cast<const CryptoKeyAES&>(key);
    return std::string(reinterpret_cast<const char*>(aes.GetKeyBytes()), aes.GetKeyLength());
}

// The cipher class a factory makes, by the name it reports in its errors.
std::string CipherName(const std::shared_ptr<CipherFactory>& factory)
{
    const auto cipher = factory->CreateCipher(factory->CreateRandomKey());
    return std::dynamic_pointer_cast<CipherSymetricAuthenticatedBase>(cipher)->GetName();
}

uint32_t DigestLength(const std::shared_ptr<HashFactory>& factory)
{
    return factory->CreateHash()->GetDigest().GetLength();
}

} // namespace

TEST(CipherFactoryTest, IdentifiersGiveTheirFactories)
{
    EXPECT_EQ(CipherName(CreateCipherFactory(1)), "CipherAESEAX");
    EXPECT_EQ(CipherName(CreateCipherFactory(2)), "CipherAESCCM");
    EXPECT_EQ(CipherName(CreateCipherFactory(3)), "CipherAESGCM");
    EXPECT_EQ(DigestLength(CreateHashFactory(1)), 32u);
    EXPECT_EQ(DigestLength(CreateHashFactory(2)), 64u);
    // An unknown identifier gives a null factory and no exception, so callers have to test the
    // pointer.
    for (const uint32_t unknown : {0u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(CreateCipherFactory(unknown), nullptr) << unknown;
    for (const uint32_t unknown : {0u, 3u})
        EXPECT_EQ(CreateHashFactory(unknown), nullptr) << unknown;
    // Both temporaries live until the comparison is done, so different addresses prove two
    // separate factories.
    EXPECT_NE(CreateCipherFactory(3), CreateCipherFactory(3));
}

TEST(CipherFactoryTest, ChoiceFromThePeersOffer)
{
    struct Case {
        std::vector<uint32_t> offered;
        uint32_t chosen;
    };
    // The order of the offer does not count: {1, 2, 3} and {3, 2, 1} both give 3, and {2, 1} gives
    // 1 although 2 came first. Identifiers nobody knows are skipped, and 0 means that nothing
    // matched.
    const std::vector<Case> ciphers = {
        {{2, 1}, 1}, {{1, 2, 3}, 3}, {{3, 2, 1}, 3}, {{2, 3, 1}, 3}, {{2}, 2}, {{5}, 0}, {{}, 0}, {{0, 4, 2, 2}, 2},
    };
    for (const Case& c : ciphers)
        EXPECT_EQ(ChooseCipherIdentifier(c.offered), c.chosen) << testing::PrintToString(c.offered);

    const std::vector<Case> hashes = {{{1, 2}, 2}, {{2, 1}, 2}, {{1}, 1}, {{3, 0}, 0}, {{}, 0}};
    for (const Case& c : hashes)
        EXPECT_EQ(ChooseHashIdentifier(c.offered), c.chosen) << testing::PrintToString(c.offered);
}

TEST(CipherFactoryTest, KeysOfTheFactory)
{
    const auto factory = CreateCipherFactory(CipherIdentifierAESGCM);

    std::string material(64, '\0');
    // The step of 7 makes the 64 bytes all different, so the comparison below also shows which 32
    // were taken: the first ones.
    for (size_t i = 0; i < material.size(); ++i)
        material[i] = char(i * 7 + 1);
    const auto fromMaterial = factory->CreateKeyFromRandomData(FactoryBuffer(material));
    EXPECT_EQ(FactoryBytes(*fromMaterial), material.substr(0, 32));
    EXPECT_FALSE(fromMaterial->IsWrappingKey());
    EXPECT_THROW(factory->CreateKeyFromRandomData(FactoryBuffer(material.substr(0, 31))), CryptoException);

    const auto first = factory->CreateRandomKey();
    const auto second = factory->CreateRandomKey();
    // A random key has 16 bytes, while one made from given material takes 32.
    EXPECT_EQ(FactoryBytes(*first).size(), 16u);
    EXPECT_NE(FactoryBytes(*first), FactoryBytes(*second));
    EXPECT_FALSE(first->IsWrappingKey());

    // A key travels packed and is rebuilt by the receiver's factory; its ciphers then agree.
    const auto rebuilt = factory->CreateKey(first->ExportFullKey());
    EXPECT_EQ(FactoryBytes(*rebuilt), FactoryBytes(*first));
    const ByteBuffer sealed = factory->CreateCipher(first)->Encrypt(FactoryBuffer("to the peer"));
    EXPECT_EQ(factory->CreateCipher(rebuilt)->Decrypt(sealed), FactoryBuffer("to the peer"));
}

TEST(CipherFactoryTest, ConstructorErrorsPassThrough)
{
    const auto factory = CreateCipherFactory(CipherIdentifierAESEAX);
    const auto macKey = std::make_shared<CryptoKeyMAC>(FactoryBuffer(std::string(32, 'k')));
    try {
        factory->CreateCipher(macKey);
        FAIL() << "a MAC key made a cipher";
    } catch (const CryptoException& e) {
        // A key object of the wrong kind fails with 6 in the cipher's constructor, a packed key of
        // the wrong kind with 3 when it is unpacked.
        EXPECT_EQ(e.Code(), 6);
    }
    try {
        factory->CreateKey(macKey->ExportFullKey());
        FAIL() << "a packed MAC key made an AES key";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.Code(), 3);
    }
}

TEST(CipherFactoryTest, HashesAreNewOnEveryCall)
{
    const auto factory = CreateHashFactory(HashIdentifierSHA2_512);
    const auto first = factory->CreateHash();
    first->Update(std::string("abc"));
    // The first hash has taken in "abc" and the second nothing; one shared object would show the
    // same digest twice.
    EXPECT_NE(first->GetDigest(), factory->CreateHash()->GetDigest());
}
