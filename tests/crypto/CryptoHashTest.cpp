#include "crypto/CryptoHash.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC.h"
#include "crypto/HashHandle.h"

#include "core/CException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

ByteBuffer Text(const std::string& text) { return ByteBuffer(text.data(), static_cast<uint32_t>(text.size())); }

ByteBuffer Repeat(uint8_t byte, uint32_t count)
{
    const std::vector<uint8_t> bytes(count, byte);
    return ByteBuffer(bytes.data(), count);
}

std::string Hex(const uint8_t* data, uint32_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string Hex(const ByteBuffer& buffer) { return Hex(buffer.GetData().get(), buffer.GetLength()); }

std::shared_ptr<CryptoKey> MacKey(const ByteBuffer& bytes) { return std::make_shared<CryptoKeyMAC>(bytes); }

// The MAC object's tag, checked against the one-call function's.
std::string Hmac(const ByteBuffer& key, const ByteBuffer& data)
{
    CryptoMAC_HMAC_SHA2_512 mac(MacKey(key));
    mac.Update(data);
    const std::string tag = Hex(mac.GetDigest());
    uint8_t oneCall[CryptoMAC_HMAC_SHA2_512::kTagLength];
    HmacSha512(key.GetData().get(), key.GetLength(), data.GetData().get(), data.GetLength(), oneCall);
    EXPECT_EQ(Hex(oneCall, sizeof oneCall), tag);
    return tag;
}

std::string Md5(const rdhelper::HashHandle& handle)
{
    uint32_t length = 0;
    const auto digest = rdhelper::HashFinal(handle, length);
    return Hex(digest.get(), length);
}

} // namespace

TEST(CryptoHashTest, DigestsOfKnownInputs)
{
    CryptoHashSHA2_256 sha256;
    EXPECT_EQ(Hex(sha256.GetDigest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    CryptoHashSHA2_512 sha512;
    EXPECT_EQ(Hex(sha512.GetDigest()),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");

    // Buffers and strings feed the same bytes; a string carries no terminator.
    CryptoHashSHA2_256 abc;
    abc.Update(Text("a"));
    abc.Update(std::string("bc"));
    EXPECT_EQ(Hex(abc.GetDigest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoHashTest, InputAfterTheDigestIsIgnored)
{
    CryptoHashSHA2_512 hash;
    hash.Update(std::string("abc"));
    const ByteBuffer first = hash.GetDigest();
    hash.Update(std::string("more"));
    const ByteBuffer second = hash.GetDigest();
    EXPECT_EQ(first, second);
    EXPECT_NE(first.GetData(), second.GetData()); // each call hands out its own copy
    EXPECT_EQ(Hex(first).substr(0, 16), "ddaf35a193617aba");
}

// RFC 4231, HMAC-SHA-512 of test cases 1 to 7 (case 5 compares the first 128 bits).
TEST(CryptoMACTest, Rfc4231Vectors)
{
    std::vector<uint8_t> key4;
    for (uint8_t i = 1; i <= 25; ++i)
        key4.push_back(i);
    const ByteBuffer bigKey = Repeat(0xaa, 131);
    EXPECT_EQ(Hmac(Repeat(0x0b, 20), Text("Hi There")),
              "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
              "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
    EXPECT_EQ(Hmac(Text("Jefe"), Text("what do ya want for nothing?")),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    EXPECT_EQ(Hmac(Repeat(0xaa, 20), Repeat(0xdd, 50)),
              "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
              "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb");
    EXPECT_EQ(Hmac(ByteBuffer(key4.data(), 25), Repeat(0xcd, 50)),
              "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
              "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd");
    EXPECT_EQ(Hmac(Repeat(0x0c, 20), Text("Test With Truncation")).substr(0, 32), "415fad6271580a531d4179bc891d87a6");
    EXPECT_EQ(Hmac(bigKey, Text("Test Using Larger Than Block-Size Key - Hash Key First")),
              "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
              "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
    EXPECT_EQ(Hmac(bigKey, Text("This is a test using a larger than block-size key and a larger than block-size data. "
                                "The key needs to be hashed before being used by the HMAC algorithm.")),
              "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
              "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58");
}

// Keys and messages at the edges of the block and of its padding.
TEST(CryptoMACTest, OneCallTagMatchesTheMacObjectAtBlockEdges)
{
    for (const uint32_t keyLength : {1u, 64u, 127u, 128u, 129u, 300u}) {
        for (const uint32_t dataLength : {0u, 111u, 112u, 128u, 1000u}) {
            std::vector<uint8_t> key(keyLength), data(dataLength);
            for (uint32_t i = 0; i < keyLength; ++i)
                key[i] = uint8_t(i * 7 + 1);
            for (uint32_t i = 0; i < dataLength; ++i)
                data[i] = uint8_t(i * 13 + 5);
            SCOPED_TRACE(std::to_string(keyLength) + " " + std::to_string(dataLength));
            Hmac(ByteBuffer(key.data(), keyLength), ByteBuffer(data.data(), dataLength));
        }
    }
}

TEST(CryptoMACTest, KeyFromPackedFormAndEmptyKey)
{
    // The RFC 4231 case 2 key as it arrives packed from another process.
    const CryptoKeyMAC raw(Text("Jefe"));
    CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<CryptoKeyMAC>(CryptoKeyMAC::PackedKey, raw.ExportFullKey()));
    mac.Update(Text("what do ya want "));
    mac.Update(rdhelper::ByteBuffer(Text("for nothing?")).GetTuple());
    EXPECT_EQ(Hex(mac.GetDigest()).substr(0, 16), "164b7a7bfcf819e2");

    // Computed with Python's hmac: HMAC-SHA-512 with an empty key over empty data.
    EXPECT_EQ(Hmac(ByteBuffer(), ByteBuffer()),
              "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
              "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47");
}

TEST(CryptoMACTest, VerifyComparesLengthAndBytesAndFinishesOnce)
{
    CryptoMAC_HMAC_SHA2_512 mac(MacKey(Text("Jefe")));
    mac.Update(Text("what do ya want for nothing?"));
    CryptoMAC_HMAC_SHA2_512 reference(MacKey(Text("Jefe")));
    reference.Update(Text("what do ya want for nothing?"));
    const ByteBuffer tag = reference.GetDigest();
    ASSERT_EQ(tag.GetLength(), 64u);

    EXPECT_FALSE(mac.Verify(ByteBuffer(tag.GetData().get(), 63)));
    EXPECT_TRUE(mac.Verify(tag));
    mac.Update(Text("late input"));
    EXPECT_TRUE(mac.Verify(tag));
    ByteBuffer flipped(tag, false);
    flipped.GetData()[63] ^= 1;
    EXPECT_FALSE(mac.Verify(flipped));
    EXPECT_FALSE(mac.Verify(ByteBuffer()));
}

TEST(CryptoMACTest, OnlyMacKeysAreAccepted)
{
    const auto failure = [](const std::shared_ptr<CryptoKey>& key) {
        try {
            CryptoMAC_HMAC_SHA2_512 mac(key);
        } catch (const CryptoException& error) {
            return std::to_string(error.Code()) + " " + error.what();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(failure(std::make_shared<CryptoKeyAES>(false)), "3 CryptoMAC::CryptoMAC: Key is of the wrong type");
    EXPECT_EQ(failure(nullptr), "3 CryptoMAC::CryptoMAC: Key is of the wrong type");
    EXPECT_EQ(failure(MacKey(ByteBuffer())), "accepted");
}

TEST(HashHandleTest, CloneContinuesFromTheSharedPrefix)
{
    const rdhelper::HashHandle kept = rdhelper::CreateMD5();
    EXPECT_TRUE(rdhelper::HashUpdate(kept, "abc", 3));
    const rdhelper::HashHandle clone = rdhelper::HashClone(kept);
    EXPECT_TRUE(rdhelper::HashUpdate(clone, "d", 1));
    EXPECT_EQ(Md5(clone), "e2fc714c4727ee9395f324cd2e7f331f");
    EXPECT_EQ(Md5(kept), "900150983cd24fb0d6963f7d28e17f72");
    // Finishing restarts the handle: the next digest is that of the empty input.
    EXPECT_EQ(Md5(kept), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashHandleTest, StringsAreFedAsUtf16AndEmptyInputIsRefused)
{
    const rdhelper::HashHandle handle = rdhelper::CreateMD5();
    EXPECT_FALSE(rdhelper::HashUpdate(handle, "x", 0));
    EXPECT_FALSE(rdhelper::HashUpdateString(handle, L""));
    EXPECT_TRUE(rdhelper::HashUpdateString(handle, L"A"));
    EXPECT_EQ(Md5(handle), "8214d1003f68a7d9b0356c0cbd7eee1a"); // MD5 of 0x41 0x00

    const rdhelper::HashHandle check = rdhelper::CreateMD5();
    rdhelper::HashUpdate(check, "abc", 3);
    const rdhelper::HashHandle wrong = rdhelper::HashClone(check);
    const std::vector<uint8_t> expected{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                        0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_TRUE(rdhelper::HashVerifyDigest(check, ByteBuffer(expected.data(), 16)));
    EXPECT_FALSE(rdhelper::HashVerifyDigest(wrong, ByteBuffer(expected.data(), 15)));
}
