/*
 * Tests the authenticated AES ciphers in the modes GCM, CCM and EAX for their message layout,
 * their failures and their agreement with known vectors. A message is a little-endian 32-bit IV
 * length, the IV, the ciphertext and a 16-byte tag. Tests that apply to all three modes run over
 * the table from Kinds(), which creates the ciphers through a factory, and failures are compared
 * as pairs of text and code. The vector tests decrypt a message put together by hand, then encrypt
 * with the IV fixed through KnownIV and expect the same bytes. The random source is shared by the
 * whole process, so the test that makes it fail has to reset it.
 */
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include "core/CException.h"
#include "support/CryptoFailure.h"
#include "support/HexBytes.h"

#include <cryptopp/aes.h>
#include <cryptopp/cmac.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;
using rdtest::CryptoFailureOf;
using rdtest::FromHex;
using Failure = rdtest::CryptoFailure;

namespace {

// Takes the length from the string and does not look for a terminator, so zero bytes inside the
// data are kept.
ByteBuffer AuthenticatedBuffer(const std::string& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

std::string AuthenticatedBytes(const ByteBuffer& buffer)
{
    const auto* p = reinterpret_cast<const char*>(buffer.GetData().get());
    // An empty buffer may have no data pointer, and a std::string must not be built from a null
    // one.
    return p ? std::string(p, buffer.GetLength()) : std::string();
}

// Lowest byte first: 12 becomes 0c 00 00 00. Building the word by shifts gives the same bytes on
// any platform.
std::string LengthWord(uint32_t value)
{
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

// An AES key object holding exactly these bytes, as it arrives packed.
std::shared_ptr<CryptoKey> AesKey(const std::string& keyBytes)
{
    // The third byte is the key length, so the same header serves keys of 16, 24 and 32 bytes.
    // Nothing is drawn at random here, which lets a test use the key while the random source
    // fails.
    const std::string header = {8, 0, char(keyBytes.size()), 0, CryptoKey::kFlagDecryptionPart, 0, KeyTypeAES, 0};
    return std::make_shared<CryptoKeyAES>(AuthenticatedBuffer(header + keyBytes));
}

std::shared_ptr<CryptoKey> RandomAesKey() { return std::make_shared<CryptoKeyAES>(false); }

// One of our ciphers with the IV of its next message given instead of drawn.
template <class Base>
class KnownIV : public Base {
public:
    // Passes the key on to the real cipher, so layout, encryption and tag are those of Base and
    // just the IV is replaced.
    KnownIV(std::shared_ptr<CryptoKey> key, std::string iv) : Base(std::move(key)), m_iv(std::move(iv)) {}

protected:
    // Called by the cipher when it encrypts. It hands out the same IV every time, so an object
    // should encrypt one message: these modes lose their protection when an IV is repeated under a
    // key.
    void DrawIV(uint8_t* iv, uint32_t length) const override
    {
        // Stops a vector whose IV does not have the cipher's own length. With a shorter one the
        // copy below would read past the end of m_iv.
        if (length != m_iv.size())
            throw std::logic_error("the test's IV has the wrong length");
        std::memcpy(iv, m_iv.data(), length);
    }

private:
    std::string m_iv;
};

// One cipher class as a row of the table, so that a test can loop over the modes without being a
// template.
struct Kind {
    // The cipher's own name, which is also how its error texts begin.
    std::string name;
    uint32_t ivLength;
    // Creates a new cipher for the given key and passes on the exception if the constructor
    // refuses that key.
    std::function<std::shared_ptr<Cipher>(std::shared_ptr<CryptoKey>)> make;
};

template <class C>
Kind KindOf(uint32_t ivLength)
{
    // An object is needed to ask for the name and the IV length, and the constructor insists on an
    // AES key, so a random one is drawn for it.
    C probe(RandomAesKey());
    // Runs when the table is built, so a mismatch is reported by the first test that calls
    // Kinds().
    EXPECT_EQ(probe.GetIVLength(), ivLength);
    return {probe.GetName(), ivLength, [](std::shared_ptr<CryptoKey> key) { return std::make_shared<C>(key); }};
}

const std::vector<Kind>& Kinds()
{
    // Built on the first call and not at program start, because building it needs random keys. The
    // order matters: LayoutIsLengthWordIvCiphertextAndTag has arrays that match it by index.
    static const std::vector<Kind> kinds = {KindOf<CipherAESGCM>(12), KindOf<CipherAESCCM>(13),
                                            KindOf<CipherAESEAX>(16)};
    return kinds;
}

// Drops the plaintext and returns just the failure, for input that is expected not to decrypt.
Failure Decrypting(Cipher& cipher, const std::string& ciphertext)
{
    return CryptoFailureOf([&] { cipher.Decrypt(AuthenticatedBuffer(ciphertext)); });
}

// The text of Crypto++ for a tag that does not match; the ciphers put it inside their own message.
const std::string kMacInvalid = "HashVerificationFilter: message hash or MAC not valid";

// The failure for input that ends before its IV does, found from the lengths alone.
Failure TooShort(const Kind& kind) { return {kind.name + ": Invalid Ciphertext, error: \"Ciphertext too short\"", 2}; }

// The failure for a complete layout whose tag is absent, cut short or wrong. The same text and
// code for each of these gives no hint as to which part was at fault.
Failure NotVerified(const Kind& kind)
{
    return {kind.name + ": Verification Failed!, error: \"" + kMacInvalid + "\"", 11};
}

// The text around the library's own message, which is not ours to fix.
std::string Framing(Failure failure)
{
    std::string& text = failure.first;
    // Eight characters is the length of the search text with its opening quote, and the ninth is
    // the closing quote. In `X, error: "abc"` the match is at 3 and the size is 15, so 15 - 3 - 9
    // = 3 characters are replaced. A text without this pattern stays as it is.
    const size_t open = text.find("error: \"");
    if (open != std::string::npos && text.back() == '"')
        text.replace(open + 8, text.size() - open - 9, "...");
    return text + " " + std::to_string(failure.second);
}

} // namespace

TEST(CipherAuthenticatedTest, LayoutIsLengthWordIvCiphertextAndTag)
{
    const std::vector<std::string> firstWords = {"0c 00 00 00", "0d 00 00 00", "10 00 00 00"};
    // Four bytes of length word, the IV, one byte of text and 16 of tag: 4 + 12 + 1 + 16 = 33 for
    // GCM, then 34 for CCM and 37 for EAX.
    const std::vector<uint32_t> oneByteSizes = {33, 34, 37};
    for (size_t k = 0; k < Kinds().size(); ++k) {
        const Kind& kind = Kinds()[k];
        SCOPED_TRACE(kind.name);
        const auto cipher = kind.make(RandomAesKey());
        const ByteBuffer one = cipher->Encrypt(AuthenticatedBuffer("x"));
        EXPECT_EQ(one.GetLength(), oneByteSizes[k]);
        EXPECT_EQ(rdtest::ToHex(AuthenticatedBytes(one).substr(0, 4)), firstWords[k]);

        // One byte, a full AES block, one byte more than a block, and many blocks.
        for (const uint32_t size : {1u, 16u, 17u, 1000u}) {
            const std::string plain(size, 'p');
            const ByteBuffer first = cipher->Encrypt(AuthenticatedBuffer(plain));
            const ByteBuffer second = cipher->Encrypt(AuthenticatedBuffer(plain));
            // The 20 are the length word and the tag. Nothing is padded: 17 bytes of text give a
            // message exactly one byte longer than 16 do.
            EXPECT_EQ(first.GetLength(), size + kind.ivLength + 20);
            // The IV starts after the length word. It must be new for each message, even for the
            // same text under the same key.
            EXPECT_NE(AuthenticatedBytes(first).substr(4, kind.ivLength), AuthenticatedBytes(second).substr(4, kind.ivLength));
            EXPECT_NE(first, second);
            EXPECT_EQ(AuthenticatedBytes(cipher->Decrypt(first)), plain);
            EXPECT_EQ(AuthenticatedBytes(cipher->Decrypt(second)), plain);
        }
    }
}

TEST(CipherAuthenticatedTest, EmptyBufferEncryptsAndDecryptsToEmpty)
{
    for (const Kind& kind : Kinds()) {
        const auto cipher = kind.make(RandomAesKey());
        // Empty input gives empty output, without a length word, an IV or a tag. Decrypt has to
        // accept that as the way back, although it is shorter than any layout.
        EXPECT_TRUE(cipher->Encrypt(ByteBuffer()).IsEmpty()) << kind.name;
        EXPECT_TRUE(cipher->Decrypt(ByteBuffer()).IsEmpty()) << kind.name;
    }
}

TEST(CipherAuthenticatedTest, InputShorterThanItsLayoutIsBadInput)
{
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const auto cipher = kind.make(RandomAesKey());
        // This and the next two inputs have fewer than four bytes, so not even the length word can
        // be read.
        EXPECT_EQ(Decrypting(*cipher, "\x0c"), TooShort(kind));
        EXPECT_EQ(Decrypting(*cipher, std::string(2, '\0')), TooShort(kind));
        EXPECT_EQ(Decrypting(*cipher, LengthWord(0).substr(0, 3)), TooShort(kind));
        // The word announces 17 bytes of IV and 16 follow, so one is missing.
        EXPECT_EQ(Decrypting(*cipher, LengthWord(17) + std::string(16, 'i')), TooShort(kind));
        // In 32 bits 0xFFFFFFFF + 4 wraps round to 3, which would seem to fit into these 68 bytes.
        // The length check has to hold without this overflow.
        EXPECT_EQ(Decrypting(*cipher, LengthWord(0xFFFFFFFF) + std::string(64, 'i')), TooShort(kind));
    }
}

TEST(CipherAuthenticatedTest, NothingIsReturnedWithoutAWholeTag)
{
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const auto cipher = kind.make(RandomAesKey());
        const std::string header = LengthWord(kind.ivLength) + std::string(kind.ivLength, 'v');
        // The IV is complete, so these are not "too short" but unverified, even with nothing at
        // all after the IV. Fifteen bytes are one less than a tag.
        for (const size_t body : {0u, 1u, 15u})
            EXPECT_EQ(Decrypting(*cipher, header + std::string(body, 't')), NotVerified(kind)) << body;
    }
}

TEST(CipherAuthenticatedTest, AnyChangedBitOfIvCiphertextOrTagFailsVerification)
{
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const auto cipher = kind.make(RandomAesKey());
        const std::string good = AuthenticatedBytes(cipher->Encrypt(AuthenticatedBuffer("twenty bytes of text")));
        // Starts at bit 32, behind the length word: a change there moves the borders between the
        // parts and can lead to other failures. For GCM the message has 4 + 12 + 20 + 16 = 52
        // bytes, which makes bits 32 to 415.
        for (size_t bit = 8 * 4; bit < 8 * good.size(); ++bit) {
            std::string bad = good;
            // The remainder is taken before the shift. Bit 35 is thus in byte 4 with the mask 1 <<
            // 3 = 8.
            bad[bit / 8] ^= char(1 << bit % 8);
            // ASSERT ends the test at the first bit that gets through, where EXPECT could report
            // hundreds.
            ASSERT_EQ(Decrypting(*cipher, bad), NotVerified(kind)) << "bit " << bit;
        }
        // Another key of the same kind fails the same way.
        EXPECT_EQ(Decrypting(*kind.make(RandomAesKey()), good), NotVerified(kind));
    }
}

TEST(CipherAuthenticatedTest, CcmTakesAtMost65535BytesPerMessage)
{
    CipherAESCCM cipher(RandomAesKey());
    const std::string largest(65535, 'c');
    // In CCM the nonce and the length field share 15 bytes. A 13-byte nonce leaves two for the
    // length, so 65535 is the largest size that can be written.
    EXPECT_EQ(AuthenticatedBytes(cipher.Decrypt(cipher.Encrypt(AuthenticatedBuffer(largest)))), largest);
    // One byte over the limit must fail before anything is returned, and not be cut off or
    // encrypted with a length that wrapped round.
    const Failure tooLong = CryptoFailureOf([&] { cipher.Encrypt(AuthenticatedBuffer(largest + "c")); });
    EXPECT_EQ(Framing(tooLong), "CipherAESCCM: Error Encrypting plaintext, error: \"...\" 6");

    // The other modes have no such limit.
    CipherAESGCM gcm(RandomAesKey());
    EXPECT_EQ(AuthenticatedBytes(gcm.Decrypt(gcm.Encrypt(AuthenticatedBuffer(largest + "c")))), largest + "c");
}

TEST(CipherAuthenticatedTest, LengthWordIsUsedAsGivenAndTheModeJudgesIt)
{
    CipherAESCCM ccm(RandomAesKey());
    const std::string good = AuthenticatedBytes(ccm.Encrypt(AuthenticatedBuffer("some plaintext")));
    // CCM takes nonces of 7 to 13 bytes only.
    for (const uint32_t ivLength : {6u, 14u}) {
        // Just the word changes and the bytes after it stay. With 6, the remaining seven bytes of
        // the real IV would count as ciphertext, but the mode refuses the nonce length first,
        // hence code 6 and not the 11 of a failed verification.
        const std::string changed = LengthWord(ivLength) + good.substr(4);
        EXPECT_EQ(Framing(Decrypting(ccm, changed)), "CipherAESCCM: Error Decrypting ciphertext, error: \"...\" 6");
    }

    // GCM of another IV length made elsewhere decrypts: the cipher's own length is not required.
    const std::string key = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string iv(16, 'v');
    const std::string plain = "from another implementation";
    CryptoPP::GCM<CryptoPP::AES>::Encryption raw;
    raw.SetKeyWithIV(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                     reinterpret_cast<const uint8_t*>(iv.data()), iv.size());
    // Room for the ciphertext, which is as long as the text, and the tag: 27 + 16 = 43 bytes.
    std::string body(plain.size() + 16, '\0');
    auto* out = reinterpret_cast<uint8_t*>(body.data());
    // Crypto++ writes ciphertext and tag to separate places. Pointing the tag right behind the
    // ciphertext gives the order that our layout has.
    raw.EncryptAndAuthenticate(out, out + plain.size(), 16, reinterpret_cast<const uint8_t*>(iv.data()),
                               int(iv.size()), nullptr, 0, reinterpret_cast<const uint8_t*>(plain.data()),
                               plain.size());
    // The cipher draws 12-byte IVs for its own messages. The 16 in the length word of this one is
    // what it has to follow.
    CipherAESGCM gcm(AesKey(key));
    EXPECT_EQ(AuthenticatedBytes(gcm.Decrypt(AuthenticatedBuffer(LengthWord(16) + iv + body))), plain);
}

TEST(CipherAuthenticatedTest, OnlyAesKeysAreTaken)
{
    // The check is made in the shared base class, so the text names that class whichever mode is
    // created.
    const Failure nonAes = {"CipherSymetricAuthenticatedBase: Non AES key in AES crypto", 6};
    // With 32 bytes this key is as long as an AES-256 key, so it is refused for its type and not
    // for its length.
    const auto macKey = std::make_shared<CryptoKeyMAC>(AuthenticatedBuffer(std::string(32, 'k')));
    for (const Kind& kind : Kinds()) {
        // A null key is reported like a wrong one when the cipher is created, and not later when
        // it is first used.
        EXPECT_EQ(CryptoFailureOf([&] { kind.make(nullptr); }), nonAes) << kind.name;
        EXPECT_EQ(CryptoFailureOf([&] { kind.make(macKey); }), nonAes) << kind.name;
    }
}

TEST(CipherAuthenticatedTest, FailingRandomSourceIsNotACipherError)
{
    // The table draws keys when first built: build it before the source fails.
    const auto& kinds = Kinds();
    // Replaces the seed source for the whole process, not just for the ciphers of this test.
    rdhelper::RDAutoSeededRandomPool::SetSeedSourceForTesting(
        [](bool, uint8_t*, size_t) { throw CryptoPP::OS_RNG_Err("test source"); });
    const auto key = AesKey(std::string(16, 'k'));
    // OS_RNG_Err derives from the general Crypto++ exception, so a broad catch in Encrypt would
    // turn it into an encryption error. It has to come through with its own type.
    for (const Kind& kind : kinds)
        EXPECT_THROW(kind.make(key)->Encrypt(AuthenticatedBuffer("x")), CryptoPP::OS_RNG_Err) << kind.name;
    // Has to be reached, or later tests could draw no keys. EXPECT_THROW goes on after a failure,
    // which ensures that.
    rdhelper::RDAutoSeededRandomPool::SetSeedSourceForTesting({});
}

TEST(CipherAuthenticatedTest, OneCipherServesSeveralThreads)
{
    for (const Kind& kind : Kinds()) {
        const auto cipher = kind.make(RandomAesKey());
        std::vector<std::thread> threads;
        // One counter for each thread, and each thread writes to its own element, so no lock is
        // needed.
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t) {
            // The index is captured by value because the loop goes on changing t while the threads
            // run.
            threads.emplace_back([&, t] {
                // Length and letter differ from thread to thread, so state mixed up between two
                // calls would show as a wrong text.
                const std::string plain(100 + t, char('a' + t));
                for (int i = 0; i < 50; ++i)
                    failures[t] += AuthenticatedBytes(cipher->Decrypt(cipher->Encrypt(AuthenticatedBuffer(plain)))) != plain;
            });
        }
        // The counters may be read after every thread has ended, and a std::thread that is
        // destroyed without a join ends the program.
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(failures, std::vector<int>(4, 0)) << kind.name;
    }
}

namespace {

// All members are hex text. The encrypted part and the tag are kept apart because sources often
// list them separately.
struct Vector {
    std::string key, iv, plain, ciphertext, tag;
};

// Our layout of a vector, and our cipher's output with the vector's IV: equal unless the
// plaintext is empty, which we encrypt to nothing.
template <class C>
void CheckVector(const Vector& v)
{
    const std::string key = FromHex(v.key), iv = FromHex(v.iv), plain = FromHex(v.plain);
    // A complete message put together without our cipher, so decrypting it tests the layout
    // independently of Encrypt.
    const std::string layout = LengthWord(uint32_t(iv.size())) + iv + FromHex(v.ciphertext) + FromHex(v.tag);
    C cipher(AesKey(key));
    // Compared as hex so that a failure prints readable bytes. With an empty text the tag is still
    // verified here, since the message itself is not empty.
    EXPECT_EQ(rdtest::ToHex(AuthenticatedBytes(cipher.Decrypt(AuthenticatedBuffer(layout)))), rdtest::ToHex(plain));
    KnownIV<C> encrypting(AesKey(key), iv);
    // With the IV fixed, the output depends on key and text alone and can be compared byte by
    // byte.
    EXPECT_EQ(rdtest::ToHex(AuthenticatedBytes(encrypting.Encrypt(AuthenticatedBuffer(plain)))), plain.empty() ? "" : rdtest::ToHex(layout));
}

const char* const kGcmPlain = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                              "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const std::string kGcmKey = "feffe9928665731c6d6a8f9467308308";

template <class C>
void CheckVectors(const std::vector<Vector>& vectors)
{
    for (size_t i = 0; i < vectors.size(); ++i) {
        // Adds the position in the table, counted from 0, to a failure message.
        SCOPED_TRACE(i);
        CheckVector<C>(vectors[i]);
    }
}

} // namespace

// The test cases of the published GCM paper with a 96-bit IV and no additional data: 1 to 3 (AES-128),
// 7 to 9 (AES-192) and 13 to 15 (AES-256).
TEST(CipherAuthenticatedTest, GcmPublishedVectors)
{
    // The members are hex digits, two to a byte, so 32, 48 and 64 digits give the three AES key
    // sizes. The 192-bit key is kGcmKey followed by its own first 16 digits, and the 256-bit one
    // is kGcmKey twice.
    const std::vector<Vector> vectors = {
        {std::string(32, '0'), std::string(24, '0'), "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {std::string(32, '0'), std::string(24, '0'), std::string(32, '0'), "0388dace60b6a392f328c2b971b2fe78",
         "ab6e47d42cec13bdf53a67b21257bddf"},
        {kGcmKey, "cafebabefacedbaddecaf888", kGcmPlain,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
         "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {std::string(48, '0'), std::string(24, '0'), "", "", "cd33b28ac773f74ba00ed1f312572435"},
        {std::string(48, '0'), std::string(24, '0'), std::string(32, '0'), "98e7247c07f0fe411c267e4384b0f600",
         "2ff58d80033927ab8ef4d4587514f0fb"},
        {kGcmKey + kGcmKey.substr(0, 16), "cafebabefacedbaddecaf888", kGcmPlain,
         "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
         "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
         "9924a7c8587336bfb118024db8674a14"},
        {std::string(64, '0'), std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {kGcmKey + kGcmKey, "cafebabefacedbaddecaf888", kGcmPlain,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    CheckVectors<CipherAESGCM>(vectors);
}

// No published CCM vector has a 13-byte nonce, a 16-byte tag and no associated data. The encrypted
// part depends on key, nonce and plaintext only, so it is the published one: NIST SP 800-38C
// example 4 and RFC 3610 packet vector 1 (both 13-byte nonces). Their tags cover associated data
// and are shorter, so the tags here were computed by another implementation (Python's
// `cryptography`, AESCCM with a 16-byte tag), as was the whole of the AES-256 row.
TEST(CipherAuthenticatedTest, CcmPublishedCiphertextsWithIndependentTags)
{
    // The encrypted part is as long as the text in each row, also where that is no multiple of 16,
    // as with the 23 and 17 bytes of the last two.
    const std::vector<Vector> vectors = {
        {"404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b1c",
         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
         "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72", "f510404be7b10cde83298a4efa263230"},
        {"c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5",
         "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e", "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384",
         "5a486c6b45551f1657f32eafbc417cdc"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "a0a1a2a3a4a5a6a7a8a9aaabac",
         "526f6e64656c6d61726b2043434d203137", "01bf8c8161231a6b8cfe957eb3f52ffe4c",
         "b78646c13c32c9e01291607c1298868f"},
    };
    CheckVectors<CipherAESCCM>(vectors);
}

namespace {

// OMAC with the EAX tweak t, as the EAX paper defines it.
std::string Omac(const std::string& key, char t, const std::string& data)
{
    CryptoPP::CMAC<CryptoPP::AES> cmac(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    // The tweak is a whole 16-byte block with the number in its last byte, put before the data.
    // EAX uses 0 for the nonce, 1 for the header and 2 for the ciphertext, so equal data in two
    // roles gives different values.
    const std::string input = std::string(15, '\0') + t + data;
    std::string mac(16, '\0');
    cmac.CalculateDigest(reinterpret_cast<uint8_t*>(mac.data()), reinterpret_cast<const uint8_t*>(input.data()),
                         input.size());
    return mac;
}

std::string Xor(std::string a, const std::string& b)
{
    // Goes by the length of a, so b must be at least as long. The callers pass 16-byte values.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

// Members in the order of the published rows, with the text before the key. The last 16 bytes of
// the last member are the tag.
struct EaxVector {
    std::string plain, key, nonce, header, ciphertextAndTag;
};

} // namespace

// The EAX authors' vectors all carry an 8-byte header; we send none. The tag is the XOR of the
// nonce's, the header's and the ciphertext's OMAC, so the header's share is swapped for an empty
// header's; the encrypted part is the published one unchanged.
TEST(CipherAuthenticatedTest, EaxAuthorsVectorsWithoutTheirHeader)
{
    const std::vector<EaxVector> vectors = {
        {"", "233952DEE4D5ED5F9B9C6D6FF80FF478", "62EC67F9C3A4A407FCB2A8C49031A8B3", "6BFB914FD07EAE6B",
         "E037830E8389F27B025A2D6527E79D01"},
        {"F7FB", "91945D3F4DCBEE0BF45EF52255F095A4", "BECAF043B0A23D843194BA972C66DEBD", "FA3BFD4806EB53FA",
         "19DD5C4C9331049D0BDAB0277408F67967E5"},
        {"1A47CB4933", "01F74AD64077F2E704C0F60ADA3DD523", "70C3DB4F0D26368400A10ED05D2BFF5E", "234A3463C1264AC6",
         "D851D5BAE03A59F238A23E39199DC9266626C40F80"},
        {"481C9E39B1", "D07CF6CBB7F313BDDE66B727AFD3C5E8", "8408DFFF3C1A2B1292DC199E46B7D617", "33CCE2EABFF5A79D",
         "632A9D131AD4C168A4225D8E1FF755939974A7BEDE"},
        {"40D0C07DA5E4", "35B6D0580005BBC12B0587124557D2C2", "FDB6B06676EEDC5C61D74276E1F8E816", "AEB96EAEBE2970E9",
         "071DFE16C675CB0677E536F73AFE6A14B74EE49844DD"},
        {"4DE3B35C3FC039245BD1FB7D", "BD8E6E11475E60B268784C38C62FEB22", "6EAC5C93072D8E8513F750935E46DA1B",
         "D4482D1CA78DCE0F", "835BB4F15D743E350E728414ABB8644FD6CCB86947C5E10590210A4F"},
        {"8B0A79306C9CE7ED99DAE4F87F8DD61636", "7C77D6E813BED5AC98BAA417477A2E7D", "1A8C98DCD73D38393B2BF1569DEEFC19",
         "65D2017990D62528", "02083E3979DA014812F59F11D52630DA30137327D10649B0AA6E1C181DB617D7F2"},
        {"1BDA122BCE8A8DBAF1877D962B8592DD2D56", "5FFF20CAFAB119CA2FC73549E20F5B0D", "DDE59B97D722156D4D9AFF2BC7559826",
         "54B9F04E6A09189A", "2EC47B2C4954A489AFC7BA4897EDCDAE8CC33B60450599BD02C96382902AEF7F832A"},
        {"6CF36720872B8513F6EAB1A8A44438D5EF11", "A4A4782BCFFD3EC5E7EF6D8C34A56123", "B781FCF2F75FA5A8DE97A9CA48E522EC",
         "899A175897561D7E", "0DE18FD0FDD91E7AF19F1D8EE8733938B1E8E7F6D2231618102FDB7FE55FF1991700"},
        {"CA40D7446E545FFAED3BD12A740A659FFBBB3CEAB7", "8395FCF1E95BEBD697BD010BC766AAC3",
         "22E7ADD93CFC6393C57EC0B3C17D6B44", "126735FCC320D25A",
         "CB8920F87A6C75CFF39627B56E3ED197C552D295A7CFC46AFC253B4652B1AF3795B124AB6E"},
    };
    for (size_t i = 0; i < vectors.size(); ++i) {
        SCOPED_TRACE(i);
        const EaxVector& v = vectors[i];
        const std::string key = FromHex(v.key), published = FromHex(v.ciphertextAndTag);
        // The first row has no text, so its 16 bytes are all tag and the body is empty. The second
        // has 18 bytes, two of them ciphertext.
        const std::string body = published.substr(0, published.size() - 16);
        // The share of the published header XORed with that of an empty one. An empty header still
        // has a share, the OMAC of the tweak block alone, so it is not enough to take the old one
        // out.
        const std::string headerShare = Xor(Omac(key, 1, FromHex(v.header)), Omac(key, 1, ""));
        // With the tag as N ^ H ^ C, XORing H ^ H0 cancels H and leaves N ^ H0 ^ C, the tag for
        // the same message without a header.
        const std::string tag = Xor(published.substr(body.size()), headerShare);
        // Vector starts with the key and the IV, so the members are passed in another order than
        // EaxVector has them. ToHex separates the bytes with spaces, which FromHex has to accept
        // here.
        CheckVector<CipherAESEAX>({v.key, v.nonce, v.plain, rdtest::ToHex(body), rdtest::ToHex(tag)});
    }
}
